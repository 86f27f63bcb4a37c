// Small helpers for the unit tests.
#pragma once

#include <string>

#include "image/KyImage.h"

namespace vellicor::testing {

// Writes an image to PNG for a person to look at. Four-channel UChar images are taken
// as alpha-first and composited over `background` (0xRRGGBB); one- and three-channel
// images of any type are written as grey or colour, values clamped to 0..255.
// Returns false when the file cannot be written.
bool WritePng(const std::string& path, const KyImage& image, unsigned background = 0xffffff);

// Where tests put pictures meant for eyes: $VELLICOR_TEST_OUTPUT or the working directory.
std::string OutputPath(const std::string& fileName);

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
