#include "tests/support/TestSupport.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace vellicor::testing {

namespace {
uint8_t ClampByte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)); }
}  // namespace

bool WritePng(const std::string& path, const KyImage& image, unsigned background) {
  if (image.width <= 0 || image.height <= 0) return false;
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
        // Alpha-first paint over the background.
        const float a = v[0] / 255.0f;
        for (int c = 0; c < 3; ++c) out[c] = ClampByte(v[c + 1] * a + bg[c] * (1 - a) + 0.5f);
      } else {
        for (int c = 0; c < 3; ++c) out[c] = ClampByte(c < image.channels ? v[c] : 0);
      }
    }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, image.width, image.height, 8,
               outChannels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, &pixels[static_cast<size_t>(y) * image.width * outChannels]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

void FillRandom(KyImage& image, unsigned seed, float range) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(0.0f, range);
  std::vector<float> v(static_cast<size_t>(image.channels));
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      for (float& s : v) s = image.pixelType == Float ? dist(rng) : std::floor(dist(rng));
      image.SetPixel(x, y, v.data());
    }
}

bool SameBytes(const KyImage& a, const KyImage& b) {
  for (int y = 0; y < a.height; ++y) {
    if (std::memcmp(a.PixelAddress(0, y), b.PixelAddress(0, y),
                    static_cast<size_t>(a.bytesPerPixel) * static_cast<size_t>(a.width)) != 0) {
      return false;
    }
  }
  return true;
}

std::string OutputPath(const std::string& fileName) {
  const char* dir = std::getenv("VELLICOR_TEST_OUTPUT");
  return dir != nullptr && *dir != '\0' ? std::string(dir) + "/" + fileName : fileName;
}

}  // namespace vellicor::testing
