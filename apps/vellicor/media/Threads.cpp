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
  // FFV1 codes only while the writer waits for it: its slices need more threads to keep
  // a 1080p frame near the painter's time (12 slices, so at most 12).
  b.sliceEncoder = Share(b.total, 2, 12);
  b.scaler = Share(b.total, 4, 8);
  b.filters = Share(b.total, 5, 3);
  return b;
}

const ThreadBudget& Threads() { return Budget(); }

void SetThreads(const ThreadBudget& budget) { Budget() = budget; }

std::string DescribeThreads(const ThreadBudget& b) {
  return "threads: " + std::to_string(b.total) + " in all; painting " + std::to_string(b.painter) +
         ", decoding " + std::to_string(b.decoder) + ", encoding " + std::to_string(b.encoder) +
         " (sliced " + std::to_string(b.sliceEncoder) + "), each conversion " +
         std::to_string(b.scaler) + ", denoising " + std::to_string(b.filters) +
         ", and one each for reading, cut finding, denoising and writing";
}

}  // namespace vellicor::cli
