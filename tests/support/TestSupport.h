// Small helpers for the unit tests.
#pragma once

#include <string>
#include <vector>

#include "image/KyImage.h"
#include "image/Progress.h"
#include "tools/pictures/Pictures.h"

namespace vellicor::testing {

// Pictures for eyes: the same writer the tools use.
using vellicor::WritePng;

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

// Runs `body` and returns what it wrote to stderr.
template <typename Body>
std::string CaptureStderr(Body body);

}  // namespace vellicor::testing

#include <gtest/gtest.h>

template <typename Body>
std::string vellicor::testing::CaptureStderr(Body body) {
  ::testing::internal::CaptureStderr();
  body();
  return ::testing::internal::GetCapturedStderr();
}
