// frei0r frames are RGBA8888: the bytes R, G, B, A of each pixel in memory, straight
// (not premultiplied) alpha, rows packed. The plug-in works on alpha-first pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellicor::frei0r {

// R, G, B, A to A, R, G, B for `pixels` pixels; source and destination may be the
// same buffer.
void RgbaToArgb(const uint8_t* source, uint8_t* destination, size_t pixels);
// A, R, G, B back to R, G, B, A; in place allowed.
void ArgbToRgba(const uint8_t* source, uint8_t* destination, size_t pixels);

}  // namespace vellicor::frei0r
