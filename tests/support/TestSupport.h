// Small helpers for the unit tests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "image/KyImage.h"
#include "image/Progress.h"
#include "image/VectorPath.h"
#if VELLICOR_TEST_PICTURES
#include "tools/pictures/Pictures.h"
#endif
#if VELLICOR_TEST_THREAD_POOL
#include <oneapi/tbb/global_control.h>
#endif

namespace vellicor::test {

// Pictures for eyes: the same writer the tools use. A cross build has none and its tests
// draw nothing; what they check besides does not hang on a file nobody looks at.
#if VELLICOR_TEST_PICTURES
using vellicor::WritePng;
#else
inline bool WritePng(const std::string&, const KyImage&, unsigned = 0xffffff) { return true; }
#endif

// Holds the worker pool to at most `threads` threads while it lives. A build without
// oneTBB paints on the calling thread alone, which no limit changes.
class ThreadLimit {
 public:
#if VELLICOR_TEST_THREAD_POOL
  explicit ThreadLimit(size_t threads)
      : control_(oneapi::tbb::global_control::max_allowed_parallelism, threads) {}

 private:
  oneapi::tbb::global_control control_;
#else
  explicit ThreadLimit(size_t) {}
#endif
};

// Names for parameterised cases, which GoogleTest takes in letters, digits and '_'
// alone and which must not change from one build to the next (its default prints a
// case's bytes, padding and pointers included): CaseName("a jump back, at 25 fps") is
// "AJumpBackAt25Fps", NumberName(-1.25) is "Minus1p25" (and CaseName's 29.97 is 29p97).
std::string CaseName(std::string_view words);
std::string NumberName(double value);

// Sets an environment variable, or removes it when value is null.
void SetEnvironment(const char* name, const char* value);

// Where tests put pictures meant for eyes: $VELLICOR_TEST_OUTPUT or the working directory.
std::string OutputPath(const std::string& fileName);

// Collects the progress fractions a pass reports, in order.
class ProgressRecorder : public ProgressReporter {
 public:
  void Report(float fraction) override { fractions.push_back(fraction); }
  std::vector<float> fractions;
};

// Fills every sample with uniform random values in [0, range), whole numbers except in
// Float images, the same for the same seed.
void FillRandom(KyImage& image, unsigned seed, float range);

// Whether two images of the same shape hold the same bytes, pixel row by pixel row.
bool SameBytes(const KyImage& a, const KyImage& b);

// Sends what is written to stderr (the file descriptor, so C and C++ streams alike) to
// a temporary file from construction until Finish, or the end of the scope.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture() { Finish(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Puts stderr back where it went before; returns what was written to it meanwhile.
  std::string Finish();

 private:
  std::FILE* file_ = nullptr;
  std::string path_;  // the file's name where it has to be removed by hand
  int saved_ = -1;    // where stderr went before
};

// Runs `body` and returns what it wrote to stderr.
template <typename Body>
std::string CaptureStderr(Body body) {
  StderrCapture capture;
  body();
  return capture.Finish();
}

// Runs `body` once on every compiled form of the vector loops: capped at each
// VectorPath in turn (a form the processor lacks falls back to the next narrower one),
// with the form named in any failure. The cap in place before is restored.
template <typename Body>
void ForEachVectorPath(const Body& body);

}  // namespace vellicor::test

#include <gtest/gtest.h>

template <typename Body>
void vellicor::test::ForEachVectorPath(const Body& body) {
  for (const VectorPath path : {VectorPath::Avx512, VectorPath::Avx2, VectorPath::Baseline}) {
    SCOPED_TRACE(path == VectorPath::Avx512 ? "AVX-512 loops where the processor has them"
                 : path == VectorPath::Avx2 ? "AVX2 loops where the processor has them"
                                            : "baseline (SSE2) loops");
    const ScopedVectorPath cap(path);
    body();
  }
}
