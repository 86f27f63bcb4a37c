#include "strokes/PaintSpan.h"

#include <array>

#include "imagefile/ImageList.h"

namespace vellicor {
namespace {

constexpr std::array<float, 256> MakeCoverageTable() {
  std::array<float, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<float>(i) / 255.0f;
  return table;
}

constexpr std::array<float, 256> kCoverage = MakeCoverageTable();

// One channel of the blend, in double precision before the truncation. The result
// lies between the old value and the paint, so it always fits a byte.
inline uint8_t Mix(uint8_t old, int paint, double t) {
  return static_cast<uint8_t>(static_cast<int>(old + (paint - old) * t));
}

inline void Blend(uint8_t* pixel, const uint8_t* colour, int coverage) {
  if (coverage == 0) return;
  if (coverage == 255) {
    pixel[0] = 255;
    pixel[1] = colour[0];
    pixel[2] = colour[1];
    pixel[3] = colour[2];
    return;
  }
  const double t = kCoverage[coverage];
  pixel[1] = Mix(pixel[1], colour[0], t);
  pixel[2] = Mix(pixel[2], colour[1], t);
  pixel[3] = Mix(pixel[3], colour[2], t);
  pixel[0] = Mix(pixel[0], 255, t);
}

// trunc(s + 0.5) for a sample scaled by the opacity. Samples stay within 0 .. 255 up
// to rounding; the clamp keeps a sample a hair beyond either end (or a NaN) from
// wrapping round the byte and painting the opposite of what the brush says.
inline int Coverage(float s) {
  if (!(s > 0.0f)) return 0;
  if (s >= 255.0f) return 255;
  return static_cast<int>(s + 0.5f);
}

// Paints the pixel from the samples s1 (and s2 in two-colour painting), 0 .. 255.
inline void Paint(const PaintContext& context, uint8_t* pixel, float s1, float s2) {
  if (context.flags & kTwoColour) {
    Blend(pixel, context.colourA, Coverage(s1 * context.opacity));
    Blend(pixel, context.colourB, Coverage(s2 * context.opacity));
  } else {
    Blend(pixel, context.colourA, Coverage(s1 * context.opacity));
  }
}

inline bool Outside(const KyImage& target, int x, int y) {
  return x < 0 || y < 0 || x >= target.width || y >= target.height;
}

// Texel index trunc(f) for f = u x last, kept inside 0 .. last: u leaves 0 .. 1 only
// by rounding, but an index one off would read outside the brush.
inline int NearestIndex(float f, int last) {
  if (!(f > 0.0f)) return 0;
  if (f >= static_cast<float>(last)) return last;
  return static_cast<int>(f);
}

// The sampling cell along one axis: first index and weight of the second sample.
// Positions at or past the last texel use the last cell with weight 1; positions a
// little below 0 extrapolate from the first cell. A level one texel wide has a single
// cell, [0, 0], so its step is 0 (see Bilinear below).
inline void Cell(float f, int last, int* index, float* weight) {
  if (last <= 0) {
    *index = 0;
    *weight = 0.0f;
  } else if (f >= static_cast<float>(last)) {
    *index = last - 1;
    *weight = 1.0f;
  } else if (f > -1.0f) {
    *index = static_cast<int>(f);
    *weight = f - static_cast<float>(*index);
  } else {  // far below the first texel, or NaN
    *index = 0;
    *weight = 0.0f;
  }
}

// Bilinear samples of coverage bytes 1 and 2 of one level image at (u, v); the second
// only when `both`.
inline void SampleBilinear(const KyImage& image, float u, float v, bool both, float* s1,
                           float* s2) {
  int ix, iy;
  float wx, wy;
  Cell(u * static_cast<float>(image.lastColumn), image.lastColumn, &ix, &wx);
  Cell(v * static_cast<float>(image.lastRow), image.lastRow, &iy, &wy);
  const std::ptrdiff_t right = image.lastColumn > 0 ? image.bytesPerPixel : 0;
  const std::ptrdiff_t down = image.lastRow > 0 ? image.rowStep : 0;
  const uint8_t* p00 = image.PixelAddress(ix, iy);
  const uint8_t* p10 = p00 + right;
  const uint8_t* p01 = p00 + down;
  const uint8_t* p11 = p01 + right;
  *s1 = Bilinear(wy, wx, p00[1], p10[1], p01[1], p11[1]);
  if (both) *s2 = Bilinear(wy, wx, p00[2], p10[2], p01[2], p11[2]);
}

}  // namespace

const float* CoverageTable() { return kCoverage.data(); }

void BlendPixel(KyImage& image, int x, int y, uint8_t red, uint8_t green, uint8_t blue,
                uint8_t coverage) {
  const uint8_t colour[3] = {red, green, blue};
  Blend(image.PixelAddress(x, y), colour, coverage);
}

void PaintSpanNearest(PaintContext* context, int16_t x, int16_t y, float u, float v) {
  KyImage& target = *context->target;
  if (Outside(target, x, y)) return;
  const ImageList& brush = *context->brush;
  const int last = brush.count - 1;
  const float level = context->brushLevel;
  int l = 0;
  if (!(level > 0.0f)) {
    l = 0;
  } else if (level >= static_cast<float>(last)) {
    l = last;
  } else {
    l = static_cast<int>(level);
  }
  const KyImage& image = *brush.images[l];
  const int column = NearestIndex(u * static_cast<float>(image.lastColumn), image.lastColumn);
  const int row = NearestIndex(v * static_cast<float>(image.lastRow), image.lastRow);
  const uint8_t* texel = image.PixelAddress(column, row);
  Paint(*context, target.PixelAddress(x, y), texel[1], texel[2]);
}

void PaintSpanTrilinear(PaintContext* context, int16_t x, int16_t y, float u, float v) {
  KyImage& target = *context->target;
  if (Outside(target, x, y)) return;
  const ImageList& brush = *context->brush;
  const int last = brush.count - 1;
  const float level = context->brushLevel;
  const bool both = (context->flags & kTwoColour) != 0;
  float s1 = 0.0f;
  float s2 = 0.0f;
  if (!(level > 0.0f)) {
    SampleBilinear(*brush.images[0], u, v, both, &s1, &s2);
  } else if (level >= static_cast<float>(last)) {
    SampleBilinear(*brush.images[last], u, v, both, &s1, &s2);
  } else {
    const int l = static_cast<int>(level);
    const float f = level - static_cast<float>(l);
    float t1 = 0.0f;
    float t2 = 0.0f;
    SampleBilinear(*brush.images[l], u, v, both, &s1, &s2);
    SampleBilinear(*brush.images[l + 1], u, v, both, &t1, &t2);
    s1 = s1 + (t1 - s1) * f;
    s2 = s2 + (t2 - s2) * f;
  }
  Paint(*context, target.PixelAddress(x, y), s1, s2);
}

}  // namespace vellicor
