// Pictures for a person to look at.
#pragma once

#include <string>

#include "image/KyImage.h"

namespace vellicor {

// Writes an image as an 8-bit PNG. Four-channel UChar images are taken as alpha-first
// paint and composited over `background` (0xRRGGBB); one-channel images are written as
// grey and others as colour from their first three channels, values clamped to 0..255.
// Returns false when the file cannot be written.
bool WritePng(const std::string& path, const KyImage& image, unsigned background = 0xffffff);

}  // namespace vellicor
