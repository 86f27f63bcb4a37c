#include "apps/frei0r/Background.h"

namespace vellicor::frei0r {

void PaintOverInput(const uint8_t* paint, const uint8_t* input, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, paint += 4, input += 4, out += 4) {
    const unsigned a = paint[3], b = input[3];
    if (a == 255 || b == 0) {  // nothing shows through, or nothing to show
      if (out != paint) for (int c = 0; c < 4; ++c) out[c] = paint[c];
      continue;
    }
    if (a == 0) {
      for (int c = 0; c < 4; ++c) out[c] = input[c];
      continue;
    }
    if (b == 255) {  // video frames: the tool's rounding
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<uint8_t>((paint[c] * a + input[c] * (255 - a) + 127) / 255);
      out[3] = 255;
      continue;
    }
    // Weights in 1/255^2: the paint's a x 255, the input's b x (255 - a).
    const unsigned below = b * (255 - a);
    const unsigned total = a * 255 + below;
    for (int c = 0; c < 3; ++c)
      out[c] = static_cast<uint8_t>((paint[c] * a * 255 + input[c] * below + total / 2) / total);
    out[3] = static_cast<uint8_t>((total + 127) / 255);
  }
}

}  // namespace vellicor::frei0r
