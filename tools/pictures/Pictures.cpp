/*
 * Flattens an image into a tightly packed 8-bit grey or RGB buffer, one pixel at a time, then
 * hands the whole buffer to libpng's simplified write call.
 */
#include "tools/pictures/Pictures.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vellicor {

namespace {
// Clamps before the cast, since converting an out-of-range float to a byte is undefined; the cast
// drops the fraction, so callers wanting rounding add 0.5 first.
uint8_t ClampByte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)); }
}  // namespace

bool WritePng(const std::string& path, const KyImage& image, unsigned background) {
  if (image.width <= 0 || image.height <= 0 || image.data == nullptr) return false;
  const int outChannels = image.channels == 1 ? 1 : 3;
  std::vector<uint8_t> pixels(static_cast<size_t>(image.width) * image.height * outChannels);
  std::vector<float> v(static_cast<size_t>(std::max(image.channels, 4)));
  const float bg[3] = {static_cast<float>((background >> 16) & 255),
                       static_cast<float>((background >> 8) & 255),
                       static_cast<float>(background & 255)};
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      image.GetPixel(x, y, v.data());
      uint8_t* out = &pixels[(static_cast<size_t>(y) * image.width + x) * outChannels];
      if (image.channels == 1) {
        out[0] = ClampByte(v[0]);
      } else if (image.channels == 4 && image.pixelType == UChar) {
        const float a = v[0] / 255.0f;
        // Colour is weighted by alpha here, so it must not arrive premultiplied: alpha 128, colour
        // 200 over 255 gives about 227.4, stored as 227.
        for (int c = 0; c < 3; ++c) out[c] = ClampByte(v[c + 1] * a + bg[c] * (1 - a) + 0.5f);
      } else {
        // A two-channel image gets 0 for blue.
        for (int c = 0; c < 3; ++c) out[c] = ClampByte(c < image.channels ? v[c] : 0);
      }
    }
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = outChannels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  // Row stride 0 tells libpng the rows follow each other without padding.
  return png_image_write_to_file(&png, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

}  // namespace vellicor
