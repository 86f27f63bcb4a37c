// Inside the strokes library: the two span routines as small painters that look up
// the stroke's target, mip levels and paint once and then paint pixel after pixel.
// PaintSpanNearest and PaintSpanTrilinear build one per call; the scan converter
// builds one per triangle and calls it inline, which keeps a function call and the
// context reads out of the per-pixel work. Both paths paint the same bytes.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/KyImage.h"
#include "imagefile/ImageList.h"
#include "strokes/StrokeRenderer.h"

namespace vellicor::span {

inline constexpr std::array<float, 256> MakeCoverageTable() {
  std::array<float, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<float>(i) / 255.0f;
  return table;
}

// Entry i is i / 255 in single precision.
inline constexpr std::array<float, 256> kCoverage = MakeCoverageTable();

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

// A pixel widened to double lanes, (alpha, red) and (green, blue), so that a span can
// blend a pixel in four lanes at once. The lanes do the very operations of Mix (the
// difference of two bytes and the sums are exact in double; the one rounding is the
// product's), so they give Blend's bytes. Coverage 0 gives t = 0 and 255 gives t = 1,
// which reproduce Blend's early returns without a branch.
struct Lanes {
  __m128d low;
  __m128d high;
};

inline Lanes LoadLanes(const uint8_t* pixel) {
  int32_t bytes;
  std::memcpy(&bytes, pixel, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
  const __m128i ints = _mm_unpacklo_epi16(words, zero);
  return {_mm_cvtepi32_pd(ints), _mm_cvtepi32_pd(_mm_shuffle_epi32(ints, 0xee))};
}

// An opaque paint colour in the same lanes: alpha moves toward 255.
inline Lanes PaintLanes(const uint8_t* colour) {
  return {_mm_set_pd(colour[0], 255.0), _mm_set_pd(colour[2], colour[1])};
}

// old + (paint - old) x t in every lane, not yet truncated.
inline void MixLanes(Lanes& pixel, const Lanes& paint, double t) {
  const __m128d factor = _mm_set1_pd(t);
  pixel.low = _mm_add_pd(pixel.low, _mm_mul_pd(_mm_sub_pd(paint.low, pixel.low), factor));
  pixel.high = _mm_add_pd(pixel.high, _mm_mul_pd(_mm_sub_pd(paint.high, pixel.high), factor));
}

// The truncation of Mix, kept in double lanes for a second blend.
inline void TruncateLanes(Lanes& pixel) {
  pixel.low = _mm_cvtepi32_pd(_mm_cvttpd_epi32(pixel.low));
  pixel.high = _mm_cvtepi32_pd(_mm_cvttpd_epi32(pixel.high));
}

// Truncates and stores; every lane lies in 0 .. 255, so the packs never saturate.
inline void StoreLanes(uint8_t* pixel, const Lanes& lanes) {
  const __m128i ints =
      _mm_unpacklo_epi64(_mm_cvttpd_epi32(lanes.low), _mm_cvttpd_epi32(lanes.high));
  const __m128i words = _mm_packs_epi32(ints, ints);
  const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
  std::memcpy(pixel, &bytes, 4);
}

// What a texel byte b paints with at one opacity: coverage[b] = Coverage(b x opacity)
// and factor[b] its coverage table entry. The strokes of a pass mostly share one
// opacity, so the table of the last opacity is kept (per thread) and rebuilt only when
// the opacity changes.
struct TexelFactors {
  uint32_t opacityBits = 0;
  bool built = false;
  uint8_t coverage[256] = {};
  double factor[256] = {};
};

inline const TexelFactors& TexelFactorsFor(float opacity) {
  thread_local TexelFactors table;
  uint32_t bits;
  std::memcpy(&bits, &opacity, sizeof bits);
  if (!table.built || table.opacityBits != bits) {
    for (int b = 0; b < 256; ++b) {
      const int a = Coverage(static_cast<float>(b) * opacity);
      table.coverage[b] = static_cast<uint8_t>(a);
      table.factor[b] = kCoverage[a];
    }
    table.opacityBits = bits;
    table.built = true;
  }
  return table;
}

// Texel index trunc(f) for f = u x last, kept inside 0 .. last: u leaves 0 .. 1 only
// by rounding, but an index one off would read outside the brush.
inline int NearestIndex(float f, int last) {
  if (!(f > 0.0f)) return 0;
  if (f >= static_cast<float>(last)) return last;
  return static_cast<int>(f);
}

// The bilinear cell along one axis: first index and weight of the second sample.
// Positions at or past the last texel use the last cell with weight 1; positions a
// little below 0 extrapolate from the first cell. A level one texel wide has the
// single cell [0, 0] (its step to the second sample is 0, see Level).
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

// Where the pixels of an image are: pixel (x, y) at origin + x * 4 + y * rowStep.
struct Pixels {
  Pixels() = default;
  explicit Pixels(const KyImage& image)
      : origin(image.PixelAddress(0, 0)), rowStep(image.rowStep), width(image.width),
        height(image.height) {}
  uint8_t* At(int x, int y) const {
    return origin + static_cast<std::ptrdiff_t>(x) * 4 + static_cast<std::ptrdiff_t>(y) * rowStep;
  }
  uint8_t* origin = nullptr;
  std::ptrdiff_t rowStep = 0;
  int width = 0;
  int height = 0;
};

// One brush level as the samplers read it.
struct Level {
  Level() = default;
  explicit Level(const KyImage& image)
      : pixels(image), lastColumn(image.lastColumn), lastRow(image.lastRow),
        columnScale(static_cast<float>(image.lastColumn)),
        rowScale(static_cast<float>(image.lastRow)),
        right(image.lastColumn > 0 ? 4 : 0), down(image.lastRow > 0 ? image.rowStep : 0) {}

  const uint8_t* Nearest(float u, float v) const {
    return pixels.At(NearestIndex(u * columnScale, lastColumn),
                     NearestIndex(v * rowScale, lastRow));
  }

  // Bilinear samples of coverage bytes 1 and, when `both`, 2.
  void Bilinear(float u, float v, bool both, float* s1, float* s2) const {
    int ix, iy;
    float wx, wy;
    Cell(u * columnScale, lastColumn, &ix, &wx);
    Cell(v * rowScale, lastRow, &iy, &wy);
    const uint8_t* p00 = pixels.At(ix, iy);
    const uint8_t* p10 = p00 + right;
    const uint8_t* p01 = p00 + down;
    const uint8_t* p11 = p01 + right;
    *s1 = vellicor::Bilinear(wy, wx, p00[1], p10[1], p01[1], p11[1]);
    if (both) *s2 = vellicor::Bilinear(wy, wx, p00[2], p10[2], p01[2], p11[2]);
  }

  Pixels pixels;
  int lastColumn = 0;
  int lastRow = 0;
  float columnScale = 0;
  float rowScale = 0;
  std::ptrdiff_t right = 0;
  std::ptrdiff_t down = 0;
};

// What both painters share: the target, the paint and the mip levels to read.
struct Stroke {
  explicit Stroke(const PaintContext& context)
      : target(*context.target), opacity(context.opacity),
        twoColour((context.flags & kTwoColour) != 0) {
    for (int c = 0; c < 3; ++c) {
      colourA[c] = context.colourA[c];
      colourB[c] = context.colourB[c];
    }
    const ImageList& brush = *context.brush;
    const int last = brush.count - 1;
    const float level = context.brushLevel;
    if (!(level > 0.0f)) {
      first = 0;
    } else if (level >= static_cast<float>(last)) {
      first = last;
    } else {
      first = static_cast<int>(level);
      fraction = level - static_cast<float>(first);
      between = true;
    }
    images = brush.images;
    paintA = PaintLanes(colourA);
    paintB = PaintLanes(colourB);
  }

  // The columns x .. end of row y that lie in the target: false when none do.
  bool ClipSpan(int y, int* x, int* end) const {
    if (y < 0 || y >= target.height) return false;
    if (*x < 0) *x = 0;  // never, from the scan converter; cheap to be sure
    if (*end >= target.width) *end = target.width - 1;
    if (*x > *end) return false;
    PrefetchBelow(y, *x, *end);
    return true;
  }

  // Asks for the pixels under this span on the next row, which the scan converter
  // paints next: strokes land all over a large frame, so their rows are rarely cached.
  void PrefetchBelow(int y, int x, int end) const {
    if (y + 1 >= target.height) return;
    const uint8_t* from = target.At(x, y + 1);
    const uint8_t* to = target.At(end, y + 1);
    for (const uint8_t* p = from; p < to; p += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
    }
    _mm_prefetch(reinterpret_cast<const char*>(to), _MM_HINT_T0);
  }

  // Paint's blends with factor t1 (colourA) and, when TwoColour, t2 (colourB): the
  // coverage table's entries for the two coverages.
  template <bool TwoColour>
  void PaintFactors(uint8_t* pixel, double t1, double t2) const {
    Lanes lanes = LoadLanes(pixel);
    MixLanes(lanes, paintA, t1);
    if (TwoColour) {
      TruncateLanes(lanes);
      MixLanes(lanes, paintB, t2);
    }
    StoreLanes(pixel, lanes);
  }

  bool Outside(int x, int y) const {
    return x < 0 || y < 0 || x >= target.width || y >= target.height;
  }

  void Paint(int x, int y, float s1, float s2) const {
    uint8_t* pixel = target.At(x, y);
    Blend(pixel, colourA, Coverage(s1 * opacity));
    if (twoColour) Blend(pixel, colourB, Coverage(s2 * opacity));
  }

  Pixels target;
  float opacity;
  bool twoColour;
  uint8_t colourA[3];
  uint8_t colourB[3];
  KyImage* const* images = nullptr;
  int first = 0;           // the level read (the lower one between two)
  float fraction = 0;      // toward level first + 1
  bool between = false;    // the level lies strictly between first and first + 1
  Lanes paintA;
  Lanes paintB;
};

// The nearest texel of level trunc(brushLevel).
struct NearestPainter {
  explicit NearestPainter(const PaintContext& context)
      : stroke(context), level(*stroke.images[stroke.first]) {}
  void operator()(int x, int y, float u, float v) const {
    if (stroke.Outside(x, y)) return;
    const uint8_t* texel = level.Nearest(u, v);
    stroke.Paint(x, y, texel[1], texel[2]);
  }

  // Columns x .. end of row y, u and v stepped per column as the scan converter steps
  // them: the same bytes as a call of operator() per column.
  void Span(int y, int x, int end, float u, float v, float du, float dv) const {
    if (stroke.twoColour) {
      SpanOf<true>(y, x, end, u, v, du, dv);
    } else {
      SpanOf<false>(y, x, end, u, v, du, dv);
    }
  }

  template <bool TwoColour>
  void SpanOf(int y, int x, int end, float u, float v, float du, float dv) const {
    const int first = x;
    if (!stroke.ClipSpan(y, &x, &end)) return;
    for (int skipped = first; skipped < x; ++skipped) {
      u += du;
      v += dv;
    }
    uint8_t* pixel = stroke.target.At(x, y);
    const TexelFactors& factors = TexelFactorsFor(stroke.opacity);
    for (; x <= end; ++x, pixel += 4) {
      const uint8_t* texel = level.Nearest(u, v);
      const int b1 = texel[1];
      const int b2 = TwoColour ? texel[2] : 0;
      if ((factors.coverage[b1] | factors.coverage[b2]) != 0) {
        stroke.PaintFactors<TwoColour>(pixel, factors.factor[b1], factors.factor[b2]);
      }
      u += du;
      v += dv;
    }
  }

  Stroke stroke;
  Level level;
};

// Bilinear in the level(s) around brushLevel, mixed by its fraction.
struct TrilinearPainter {
  explicit TrilinearPainter(const PaintContext& context)
      : stroke(context), lower(*stroke.images[stroke.first]) {
    if (stroke.between) upper = Level(*stroke.images[stroke.first + 1]);
  }
  void operator()(int x, int y, float u, float v) const {
    if (stroke.Outside(x, y)) return;
    float s1 = 0.0f;
    float s2 = 0.0f;
    lower.Bilinear(u, v, stroke.twoColour, &s1, &s2);
    if (stroke.between) {
      float t1 = 0.0f;
      float t2 = 0.0f;
      upper.Bilinear(u, v, stroke.twoColour, &t1, &t2);
      s1 = s1 + (t1 - s1) * stroke.fraction;
      s2 = s2 + (t2 - s2) * stroke.fraction;
    }
    stroke.Paint(x, y, s1, s2);
  }

  // As NearestPainter::Span.
  void Span(int y, int x, int end, float u, float v, float du, float dv) const {
    if (stroke.twoColour) {
      SpanOf<true>(y, x, end, u, v, du, dv);
    } else {
      SpanOf<false>(y, x, end, u, v, du, dv);
    }
  }

  template <bool TwoColour>
  void SpanOf(int y, int x, int end, float u, float v, float du, float dv) const {
    const int first = x;
    if (!stroke.ClipSpan(y, &x, &end)) return;
    for (int skipped = first; skipped < x; ++skipped) {
      u += du;
      v += dv;
    }
    uint8_t* pixel = stroke.target.At(x, y);
    const float opacity = stroke.opacity;
    const float fraction = stroke.fraction;
    for (; x <= end; ++x, pixel += 4) {
      float s1 = 0.0f;
      float s2 = 0.0f;
      lower.Bilinear(u, v, TwoColour, &s1, &s2);
      if (stroke.between) {
        float t1 = 0.0f;
        float t2 = 0.0f;
        upper.Bilinear(u, v, TwoColour, &t1, &t2);
        s1 = s1 + (t1 - s1) * fraction;
        s2 = s2 + (t2 - s2) * fraction;
      }
      const int a1 = Coverage(s1 * opacity);
      const int a2 = TwoColour ? Coverage(s2 * opacity) : 0;
      if ((a1 | a2) != 0) stroke.PaintFactors<TwoColour>(pixel, kCoverage[a1], kCoverage[a2]);
      u += du;
      v += dv;
    }
  }

  Stroke stroke;
  Level lower;
  Level upper;
};

}  // namespace vellicor::span
