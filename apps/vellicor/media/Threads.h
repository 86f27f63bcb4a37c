// One thread budget for the whole process: --threads N (default: the machine's cores) is
// shared out between the painter's pool and the threads FFmpeg starts for decoding,
// encoding, the pixel conversions and the denoising filters, so that a run told to use N
// cores (a --jobs child among others) starts threads for N, not for every core of the
// machine. Each stage also has its own thread in the pipeline (reading, cut finding,
// denoising, writing); a share of 1 means the stage works on that thread alone.
#pragma once

#include <string>

namespace vellicor::cli {

struct ThreadBudget {
  int total = 1;      // what --threads said, or the cores
  int painter = 1;    // the painter's pool, the calling thread included
  int decoder = 1;    // FFmpeg's decoder threads
  int encoder = 1;    // the encoder's threads (frame or slice threads, as it has)
  int heavyEncoder = 1;  // for the slow lossless ones, FFV1 and PNG
  int scaler = 1;     // each pixel conversion's bands
  int filters = 1;    // each denoising graph's threads
};

// The shares of `total` threads (at least 1). The painter may use them all: it is the
// stage that scales, and it waits while the others work on the frames around it. The
// others get what keeps them ahead of it, measured at 1080p (bench/tool/formats.sh):
// about a quarter each, within what each can use.
ThreadBudget ShareThreads(int total);

// The budget of this process: set once in main, before any stage starts; the machine's
// cores until then.
const ThreadBudget& Threads();
void SetThreads(const ThreadBudget& budget);

// "threads: painting 15, decoding 4, ...", for --stats.
std::string DescribeThreads(const ThreadBudget& budget);

}  // namespace vellicor::cli
