// Small synthetic brushes and targets for the stroke tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/KyImage.h"
#include "imagefile/ImageList.h"

namespace vellicor::test {

using Pixel = std::array<uint8_t, 4>;  // alpha, red, green, blue

inline Pixel PixelAt(const KyImage& image, int x, int y) {
  const uint8_t* p = image.PixelAddress(x, y);
  return {p[0], p[1], p[2], p[3]};
}

inline void SetPixelAt(KyImage& image, int x, int y, Pixel value) {
  uint8_t* p = image.PixelAddress(x, y);
  for (int c = 0; c < 4; ++c) p[c] = value[c];
}

// A 4-channel UChar image filled with one pixel.
inline std::unique_ptr<KyImage> FilledImage(int width, int height, Pixel value,
                                            int bottomUp = 0) {
  auto image = std::make_unique<KyImage>(width, height, 4, UChar, bottomUp);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) SetPixelAt(*image, x, y, value);
  }
  return image;
}

// A brush: level images owned here, and the list of them the renderer reads.
// Coverage(level, x, y) gives the two coverage bytes (red, green) of a texel.
struct TestBrush {
  using Coverage = std::function<std::array<uint8_t, 2>(int level, int x, int y)>;

  TestBrush(std::vector<std::array<int, 2>> sizes, const Coverage& coverage,
            int bottomUp = 0) {
    std::vector<KyImage*> raw;
    for (int l = 0; l < static_cast<int>(sizes.size()); ++l) {
      auto image = FilledImage(sizes[l][0], sizes[l][1], {255, 0, 0, 0}, bottomUp);
      for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
          const auto c = coverage(l, x, y);
          SetPixelAt(*image, x, y, {255, c[0], c[1], 7});
        }
      }
      raw.push_back(image.get());
      levels.push_back(std::move(image));
    }
    list = std::make_unique<ImageList>(static_cast<int>(raw.size()), raw.data());
  }

  // Level 0 of width x height and each further level halved, `count` levels in all.
  static std::vector<std::array<int, 2>> Halving(int width, int height, int count) {
    std::vector<std::array<int, 2>> sizes;
    for (int l = 0; l < count; ++l, width /= 2, height /= 2) sizes.push_back({width, height});
    return sizes;
  }

  std::vector<std::unique_ptr<KyImage>> levels;
  std::unique_ptr<ImageList> list;
};

}  // namespace vellicor::test
