#include "apps/frei0r/PixelOrder.h"

namespace vellicor::frei0r {

// Byte by byte rather than by rotating 32-bit words: the same on either byte order,
// and the compiler vectorises it just as well.
void RgbaToArgb(const uint8_t* source, uint8_t* destination, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, source += 4, destination += 4) {
    const uint8_t r = source[0], g = source[1], b = source[2], a = source[3];
    destination[0] = a;
    destination[1] = r;
    destination[2] = g;
    destination[3] = b;
  }
}

void ArgbToRgba(const uint8_t* source, uint8_t* destination, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, source += 4, destination += 4) {
    const uint8_t a = source[0], r = source[1], g = source[2], b = source[3];
    destination[0] = r;
    destination[1] = g;
    destination[2] = b;
    destination[3] = a;
  }
}

}  // namespace vellicor::frei0r
