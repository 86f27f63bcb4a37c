// The layout of the built-in brush pixels: two families of mip-mapped brush images,
// packed one after another (family "oily" first, then "chalk"; per brush its levels
// from the largest down), four bytes per pixel in the order red, green, blue, alpha.
// Each level is the one above halved in both directions with integer division.
//
// The bytes come from tools/brushgen, which the build runs to emit gBrushPixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellicor::brushdata {

struct BrushShape {
  int width;   // level 0: columns, along the stroke
  int height;  // level 0: rows, across the stroke
  int levels;
};

inline constexpr int kFamilyCount = 2;
inline constexpr int kOilyCount = 2;
inline constexpr int kChalkCount = 8;
inline constexpr BrushShape kOily[kOilyCount] = {{250, 177, 7}, {250, 160, 7}};
inline constexpr BrushShape kChalk[kChalkCount] = {
    {126, 57, 4}, {209, 57, 4}, {181, 65, 4}, {157, 57, 4},
    {177, 72, 4}, {192, 68, 4}, {152, 56, 4}, {131, 57, 4}};

inline constexpr int kBrushCount = kOilyCount + kChalkCount;
// Brush b of the whole set: the oily ones, then the chalk ones.
constexpr BrushShape Shape(int b) { return b < kOilyCount ? kOily[b] : kChalk[b - kOilyCount]; }

constexpr std::size_t BrushBytes(const BrushShape& shape) {
  std::size_t bytes = 0;
  int w = shape.width, h = shape.height;
  for (int l = 0; l < shape.levels; ++l, w /= 2, h /= 2) {
    bytes += static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  }
  return bytes;
}

constexpr std::size_t TotalBytes() {
  std::size_t bytes = 0;
  for (int b = 0; b < kBrushCount; ++b) bytes += BrushBytes(Shape(b));
  return bytes;
}

constexpr int TotalImages() {
  int images = 0;
  for (int b = 0; b < kBrushCount; ++b) images += Shape(b).levels;
  return images;
}

inline constexpr std::size_t kTotalBytes = TotalBytes();
static_assert(kTotalBytes == 880448);
static_assert(TotalImages() == 46);

// Written by the generated source; rotated in place to alpha-first on first use.
extern uint8_t gBrushPixels[kTotalBytes];

}  // namespace vellicor::brushdata
