#include "apps/vellicor/media/Threads.h"

#include <algorithm>
#include <thread>

namespace vellicor::cli {

namespace {

int Share(int total, int divisor, int most) { return std::clamp(total / divisor, 1, most); }

ThreadBudget& Budget() {
  static ThreadBudget budget =
      ShareThreads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  return budget;
}

}  // namespace

ThreadBudget ShareThreads(int total) {
  ThreadBudget b;
  b.total = std::max(1, total);
  b.painter = b.total;
  // Frame threads beyond 4 gain a decoder or an encoder little at 1080p and each holds a
  // frame of its own.
  b.decoder = Share(b.total, 4, 4);
  b.encoder = Share(b.total, 4, 4);
  // FFV1 (about 90 ms of CPU a 1080p frame) and PNG (about 150) need more to keep up with
  // the painter: PNG pictures went from 22.9 to 17.1 frames a second with 3 threads beside
  // 4 at 15. A third: each PNG thread holds a frame, and at 7 the peak reached 198 to 212
  // bytes a pixel against 170 to 188 at 5, for no measurable gain. At most 12, FFV1's slices.
  b.heavyEncoder = Share(b.total, 3, 12);
  b.scaler = Share(b.total, 4, 8);
  b.filters = Share(b.total, 5, 3);
  return b;
}

const ThreadBudget& Threads() { return Budget(); }

void SetThreads(const ThreadBudget& budget) { Budget() = budget; }

std::string DescribeThreads(const ThreadBudget& b) {
  return "threads: " + std::to_string(b.total) + " in all; painting " + std::to_string(b.painter) +
         ", decoding " + std::to_string(b.decoder) + ", encoding " + std::to_string(b.encoder) +
         " (FFV1 and PNG " + std::to_string(b.heavyEncoder) + "), each conversion " +
         std::to_string(b.scaler) + ", denoising " + std::to_string(b.filters) +
         ", and one each for reading, cut finding, denoising and writing";
}

}  // namespace vellicor::cli
