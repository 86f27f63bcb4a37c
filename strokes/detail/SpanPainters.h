// Inside the strokes library: the two span routines as small painters that look up
// the stroke's target, mip levels and paint once and then paint pixel after pixel.
// PaintSpanNearest and PaintSpanTrilinear build one per call and paint one pixel
// (operator()); the scan converter builds one per triangle and has it paint whole
// spans (Span), which hoist the clip and the per-stroke set-up out of the pixels,
// sample and blend in SSE2 lanes and skip blank brush texels early. Every lane does
// the scalar code's operations in its order, so both paths paint the same bytes.
//
// Vector forms: SSE2 intrinsics and GCC vector types, compiled for the baseline; the
// eight-pixel forms of the spans are WideSpans.h (AVX-512) and WideSpansAvx2.h. Oracle:
// operator() per pixel against Span in strokes/tests/span_paths_test.cpp, on every
// vector path.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/KyImage.h"
#include "imagefile/ImageList.h"
#include "strokes/StrokeRenderer.h"

namespace vellicor::strokes_detail {

inline constexpr std::array<float, 256> MakeCoverageTable() {
  std::array<float, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<float>(i) / 255.0f;
  return table;
}

// Entry i is i / 255 in single precision.
inline constexpr std::array<float, 256> kCoverage = MakeCoverageTable();

// The same factors widened to double, as the blend uses them.
inline constexpr std::array<double, 256> MakeFactorTable() {
  std::array<double, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = kCoverage[i];
  return table;
}
inline constexpr std::array<double, 256> kFactor = MakeFactorTable();

// One channel of the blend, in double precision before the truncation. The result
// lies between the old value and the paint, so it always fits a byte.
inline uint8_t Mix(uint8_t old, int paint, double t) {
  return static_cast<uint8_t>(static_cast<int>(old + (paint - old) * t));
}

// Mix in integers, for loops that blend in 16-bit lanes (WideSpans.h). With d = paint
// - old and t = kFactor[c], Mix is old + floor(d x t): the product and the sum are
// exact in double and lie between old and paint. floor(d x t) = floor(d x K / 65536)
// for K = 257 c + 1 (K = 0 for c = 0, 65536 for c = 255), because c / 255 in binary is
// the eight bits of c over and over, so its rounding to 24 bits always rounds up: t
// lies above c / 255 by less than 2^-25, and K / 65536 above it by (255 - c) / (255 x
// 65536). Where d x c / 255 is a whole number n both floors are n for d > 0 and n - 1
// for d < 0; elsewhere it is at least 1 / 255 from a whole number, further than either
// moves it for |d| <= 255. The span tests check every (old, paint, c).
//
// FactorWord(c) holds K in its low 16 bits and, above them, a number of 128 or more
// exactly when K >= 32768: a signed 16-bit multiply of d by the low word is then short
// by d x 65536, which adding d once more after the shift by 16 makes up.
inline constexpr int32_t FactorWord(int coverage) {
  return coverage * 65793 + (coverage > 0 ? 1 : 0);
}

inline uint8_t ExactMix(uint8_t old, int paint, int coverage) {
  const int32_t word = FactorWord(coverage);
  const int d = paint - old;
  int product = (d * static_cast<int16_t>(word & 0xffff)) >> 16;
  if ((word >> 16) >= 128) product += d;
  return static_cast<uint8_t>(old + product);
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

// A pixel widened to four double lanes (alpha, red, green, blue), so that a span can
// blend a pixel in lanes. The lanes do the very operations of Mix (the difference of
// two bytes and the sums are exact in double; the one rounding is the product's), so
// they give Blend's bytes. Coverage 0 gives t = 0 and 255 gives t = 1, which reproduce
// Blend's early returns without a branch. Plain vector types: two SSE2 registers.
using Int4 = int32_t __attribute__((vector_size(16)));
using Double4 = double __attribute__((vector_size(32)));

struct Lanes {
  Double4 value;
};

#define VELLICOR_LANES [[gnu::always_inline]] inline

VELLICOR_LANES Lanes LoadLanes(const uint8_t* pixel) {
  int32_t bytes;
  std::memcpy(&bytes, pixel, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
  const Int4 ints = reinterpret_cast<Int4>(_mm_unpacklo_epi16(words, zero));
  return {__builtin_convertvector(ints, Double4)};
}

// An opaque paint colour in the same lanes: alpha moves toward 255.
VELLICOR_LANES Lanes PaintLanes(const uint8_t* colour) {
  return {Double4{255.0, static_cast<double>(colour[0]), static_cast<double>(colour[1]),
                  static_cast<double>(colour[2])}};
}

// old + (paint - old) x t in every lane, not yet truncated.
VELLICOR_LANES void MixLanes(Lanes& pixel, const Lanes& paint, double t) {
  pixel.value = pixel.value + (paint.value - pixel.value) * t;
}

// The truncation of Mix, kept in double lanes for a second blend.
VELLICOR_LANES void TruncateLanes(Lanes& pixel) {
  pixel.value = __builtin_convertvector(__builtin_convertvector(pixel.value, Int4), Double4);
}

// Truncates and stores; every lane lies in 0 .. 255, so the packs never saturate.
VELLICOR_LANES void StoreLanes(uint8_t* pixel, const Lanes& lanes) {
  const __m128i ints = reinterpret_cast<__m128i>(__builtin_convertvector(lanes.value, Int4));
  const __m128i words = _mm_packs_epi32(ints, ints);
  const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
  std::memcpy(pixel, &bytes, 4);
}

// What a texel byte b paints with at one opacity: factor[b] is the blend factor of
// Coverage(b x opacity). The strokes of a pass mostly share one opacity, so the table
// of the last opacity is kept (per thread) and rebuilt only when the opacity changes.
struct TexelFactors {
  uint32_t opacityBits = 0;
  bool built = false;
  double factor[256] = {};
};

// The table for `opacity`, kept per thread (PaintSpan.cpp). Out of line, so that a
// span holds a plain pointer to it.
const TexelFactors* TexelFactorsFor(float opacity);

// Paint's blends of paintA with factor t1 and, when TwoColour, paintB with t2 over
// it: t1 and t2 are the coverage table's entries for the two coverages.
template <bool TwoColour>
VELLICOR_LANES void PaintFactors(uint8_t* pixel, const Lanes& paintA, const Lanes& paintB, double t1,
                         double t2) {
  Lanes lanes = LoadLanes(pixel);
  MixLanes(lanes, paintA, t1);
  if (TwoColour) {
    TruncateLanes(lanes);
    MixLanes(lanes, paintB, t2);
  }
  StoreLanes(pixel, lanes);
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

// The bilinear samples of both coverage bytes in two levels at once, in the four
// float lanes (lower byte 1, lower byte 2, upper byte 1, upper byte 2). Every lane
// does Level::Bilinear's operations in its order, so the samples are the same floats.
struct TwoLevels {
  TwoLevels(const Level& lower, const Level& upper) {
    const Level* levels[2] = {&lower, &upper};
    float scales[4], lasts[4];
    int32_t lastLess[4], usable[4];
    for (int i = 0; i < 2; ++i) {
      const Level& level = *levels[i];
      origin[i] = level.pixels.origin;
      rowStep[i] = level.pixels.rowStep;
      right[i] = level.right;
      down[i] = level.down;
      const int last[2] = {level.lastColumn, level.lastRow};
      for (int axis = 0; axis < 2; ++axis) {
        const int lane = i * 2 + axis;
        scales[lane] = axis == 0 ? level.columnScale : level.rowScale;
        lasts[lane] = static_cast<float>(last[axis]);
        lastLess[lane] = last[axis] - 1;
        usable[lane] = last[axis] > 0 ? -1 : 0;
      }
    }
    scale = _mm_loadu_ps(scales);
    lastPosition = _mm_loadu_ps(lasts);
    lastCell = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lastLess));
    wide = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(usable)));
    paired = right[0] == 4 && right[1] == 4;
  }

  // The cells of (u, v) in both levels: the first texel of each and the weights
  // (lower x, lower y, upper x, upper y). `uv` holds (u, v, u, v).
  [[gnu::always_inline]] void Cells(__m128 uv, const uint8_t** lower, const uint8_t** upper, __m128* weight) const {
    const __m128 f = _mm_mul_ps(uv, scale);
    const __m128 high = _mm_and_ps(_mm_cmpge_ps(f, lastPosition), wide);
    const __m128 inside = _mm_andnot_ps(
        high, _mm_and_ps(_mm_cmpgt_ps(f, _mm_set1_ps(-1.0f)), wide));
    const __m128i whole = _mm_cvttps_epi32(f);
    const __m128 fraction = _mm_sub_ps(f, _mm_cvtepi32_ps(whole));
    const __m128i index =
        _mm_or_si128(_mm_and_si128(whole, _mm_castps_si128(inside)),
                     _mm_and_si128(lastCell, _mm_castps_si128(high)));
    *weight = _mm_or_ps(_mm_and_ps(fraction, inside), _mm_and_ps(_mm_set1_ps(1.0f), high));
    const int column0 = _mm_cvtsi128_si32(index);
    const int row0 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(1, 1, 1, 1)));
    const int column1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(2, 2, 2, 2)));
    const int row1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(3, 3, 3, 3)));
    *lower = origin[0] + static_cast<std::ptrdiff_t>(column0) * 4 +
             static_cast<std::ptrdiff_t>(row0) * rowStep[0];
    *upper = origin[1] + static_cast<std::ptrdiff_t>(column1) * 4 +
             static_cast<std::ptrdiff_t>(row1) * rowStep[1];
  }

  // (lower byte 1, lower byte 2, upper byte 1, upper byte 2) at (u, v, u, v).
  [[gnu::always_inline]] __m128 Sample(__m128 uv) const {
    const uint8_t* lower;
    const uint8_t* upper;
    __m128 weight;
    Cells(uv, &lower, &upper, &weight);
    const __m128 p00 = Corner(lower, upper);
    const __m128 p10 = Corner(lower + right[0], upper + right[1]);
    const __m128 p01 = Corner(lower + down[0], upper + down[1]);
    const __m128 p11 = Corner(lower + down[0] + right[0], upper + down[1] + right[1]);

    const __m128 wx = _mm_shuffle_ps(weight, weight, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 wy = _mm_shuffle_ps(weight, weight, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 top = _mm_add_ps(p00, _mm_mul_ps(_mm_sub_ps(p10, p00), wx));
    const __m128 bottom = _mm_add_ps(p01, _mm_mul_ps(_mm_sub_ps(p11, p01), wx));
    return _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), wy));
  }

  // The same samples in the lanes (lower byte 1, upper byte 1, lower byte 2, upper
  // byte 2), the last two only when TwoColour, for levels more than one texel wide
  // (`paired`): the two texels of a cell's row then lie side by side and come in one
  // load, and the two rows of both levels mix in one vector.
  //
  // False, leaving `samples` alone, when every coverage byte read is 0: the samples
  // are then exactly 0 and paint nothing. Brushes are blank over much of their
  // rectangle, and this skips the arithmetic there.
  template <bool TwoColour>
  [[gnu::always_inline]] bool SamplePairs(__m128 uv, __m128* samples) const {
    const uint8_t* lower;
    const uint8_t* upper;
    __m128 weight;
    Cells(uv, &lower, &upper, &weight);
    // (lower 00, lower 10, upper 00, upper 10) and the same one row down.
    const __m128i top = _mm_unpacklo_epi64(LoadPair(lower), LoadPair(upper));
    const __m128i bottom = _mm_unpacklo_epi64(LoadPair(lower + down[0]), LoadPair(upper + down[1]));
    const __m128i read = _mm_and_si128(_mm_or_si128(top, bottom),
                                       _mm_set1_epi32(TwoColour ? 0x00ffff00 : 0x0000ff00));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(read, _mm_setzero_si128())) == 0xffff) return false;
    const __m128 wx = _mm_shuffle_ps(weight, weight, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 wy = _mm_shuffle_ps(weight, weight, _MM_SHUFFLE(3, 1, 3, 1));
    // (lower top, upper top, lower bottom, upper bottom) of one coverage byte.
    const __m128 rows1 = AlongRows(Byte<8>(top), Byte<8>(bottom), wx);
    if (!TwoColour) {
      const __m128 under = _mm_movehl_ps(rows1, rows1);
      *samples = _mm_add_ps(rows1, _mm_mul_ps(_mm_sub_ps(under, rows1), wy));
      return true;
    }
    const __m128 rows2 = AlongRows(Byte<16>(top), Byte<16>(bottom), wx);
    const __m128 topRows = _mm_shuffle_ps(rows1, rows2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128 bottomRows = _mm_shuffle_ps(rows1, rows2, _MM_SHUFFLE(3, 2, 3, 2));
    *samples = _mm_add_ps(topRows, _mm_mul_ps(_mm_sub_ps(bottomRows, topRows), wy));
    return true;
  }

  [[gnu::always_inline]] static __m128i LoadPair(const uint8_t* texel) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(texel));
  }

  // The byte at bit Shift of every texel, as floats.
  template <int Shift>
  [[gnu::always_inline]] static __m128 Byte(__m128i texels) {
    return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(texels, Shift), _mm_set1_epi32(0xff)));
  }

  // first + (second - first) x wx along the rows: `top` and `bottom` hold (lower 00,
  // lower 10, upper 00, upper 10) and the same one row down.
  [[gnu::always_inline]] static __m128 AlongRows(__m128 top, __m128 bottom, __m128 wx) {
    const __m128 first = _mm_shuffle_ps(top, bottom, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 second = _mm_shuffle_ps(top, bottom, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm_add_ps(first, _mm_mul_ps(_mm_sub_ps(second, first), wx));
  }

  // Bytes 1 and 2 of a lower and an upper texel as floats: masked in place and scaled
  // down by powers of two, which is exact.
  [[gnu::always_inline]] static __m128 Corner(const uint8_t* lower, const uint8_t* upper) {
    int32_t a, b;
    std::memcpy(&a, lower, 4);
    std::memcpy(&b, upper, 4);
    const __m128i pair = _mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
    const __m128i spread = _mm_shuffle_epi32(pair, _MM_SHUFFLE(1, 1, 0, 0));
    const __m128i bytes = _mm_and_si128(spread, _mm_set_epi32(0xff0000, 0xff00, 0xff0000, 0xff00));
    return _mm_mul_ps(_mm_cvtepi32_ps(bytes),
                      _mm_set_ps(1.0f / 65536, 1.0f / 256, 1.0f / 65536, 1.0f / 256));
  }

  const uint8_t* origin[2];
  std::ptrdiff_t rowStep[2];
  std::ptrdiff_t right[2];
  std::ptrdiff_t down[2];
  __m128 scale;
  __m128 lastPosition;
  __m128i lastCell;
  __m128 wide;  // lanes whose level is more than one texel along that axis
  bool paired;  // both levels more than one texel wide: SamplePairs may be used
};

// Coverage of lanes 0 and 1, as Coverage does it.
VELLICOR_LANES __m128i CoverageLanes(__m128 s) {
  const __m128i rounded = _mm_cvttps_epi32(_mm_add_ps(s, _mm_set1_ps(0.5f)));
  const __m128i full = _mm_castps_si128(_mm_cmpge_ps(s, _mm_set1_ps(255.0f)));
  const __m128i some = _mm_castps_si128(_mm_cmpgt_ps(s, _mm_setzero_ps()));
  const __m128i capped = _mm_or_si128(_mm_andnot_si128(full, rounded),
                                      _mm_and_si128(full, _mm_set1_epi32(255)));
  return _mm_and_si128(capped, some);
}

// What both painters share: the target, the paint and the mip levels to read.
struct PaintSetup {
  explicit PaintSetup(const PaintContext& context)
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

  // The columns x .. end of row y that lie in the target: false when none do. The
  // pixels under them `ahead` rows further down are asked for.
  [[gnu::always_inline]] bool ClipSpan(int y, int* x, int* end, int ahead = 1) const {
    if (y < 0 || y >= target.height) return false;
    if (*x < 0) *x = 0;  // never, from the scan converter; cheap to be sure
    if (*end >= target.width) *end = target.width - 1;
    if (*x > *end) return false;
    PrefetchBelow(y + ahead, *x, *end);
    return true;
  }

  // Asks for the pixels of columns x .. end of a row the scan converter paints soon:
  // strokes land all over a large frame, so their rows are rarely cached. The wide
  // loops ask for the row one group further down (WideSpans.h): BM_PaintFrame 1080p
  // draft, one thread, painting_ms 0.98x of asking for the next row, which they paint
  // in the same group.
  [[gnu::always_inline]] void PrefetchBelow(int row, int x, int end) const {
    if (row >= target.height) return;
    const uint8_t* from = target.At(x, row);
    const uint8_t* to = target.At(end, row);
    for (const uint8_t* p = from; p < to; p += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
    }
    _mm_prefetch(reinterpret_cast<const char*>(to), _MM_HINT_T0);
  }

  // Paint's blends with factor t1 (colourA) and, when TwoColour, t2 (colourB): the
  // coverage table's entries for the two coverages.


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

// A span as the scan converter hands it on: columns x .. end of row y, with u and v at
// column x and their steps per column.
struct SpanArgs {
  int y;
  int x;
  int end;
  float u;
  float v;
  float du;
  float dv;
};

// The plain painter's loop for `n` spans: where a wide form cannot take the level.
template <typename Painter>
inline void PlainSpans(const Painter& painter, const SpanArgs* spans, int n) {
  for (int i = 0; i < n; ++i) {
    const SpanArgs& s = spans[i];
    painter.Span(s.y, s.x, s.end, s.u, s.v, s.du, s.dv);
  }
}

// A painter's span loop for the stroke's one or two colours, chosen once per span.
template <typename Painter>
VELLICOR_LANES void SpanInColours(const Painter& painter, int y, int x, int end, float u, float v,
                                  float du, float dv) {
  if (painter.setup.twoColour) {
    painter.template SpanOf<true>(y, x, end, u, v, du, dv);
  } else {
    painter.template SpanOf<false>(y, x, end, u, v, du, dv);
  }
}

// The nearest texel of level trunc(brushLevel).
struct NearestPainter {
  // `spans`: the painter will paint whole spans (Span), which read the factor table.
  explicit NearestPainter(const PaintContext& context, bool spans = false)
      : setup(context), level(*setup.images[setup.first]),
        factors(spans ? TexelFactorsFor(setup.opacity) : nullptr) {}
  void operator()(int x, int y, float u, float v) const {
    if (setup.Outside(x, y)) return;
    const uint8_t* texel = level.Nearest(u, v);
    setup.Paint(x, y, texel[1], texel[2]);
  }

  // Columns x .. end of row y, u and v stepped per column as the scan converter steps
  // them: the same bytes as a call of operator() per column.
  [[gnu::always_inline]] void Span(int y, int x, int end, float u, float v, float du, float dv) const {
    SpanInColours(*this, y, x, end, u, v, du, dv);
  }

  template <bool TwoColour>
  [[gnu::always_inline]] void SpanOf(int y, int x, int end, float u, float v, float du, float dv) const {
    const int first = x;
    if (!setup.ClipSpan(y, &x, &end)) return;
    for (int skipped = first; skipped < x; ++skipped) {
      u += du;
      v += dv;
    }
    const double* factor = factors->factor;
    // NearestIndex of (u x columns, v x rows) in two lanes; u and v step in lanes too,
    // each lane adding as the scalars would.
    __m128 uv = _mm_set_ps(0.0f, 0.0f, v, u);
    const __m128 step = _mm_set_ps(0.0f, 0.0f, dv, du);
    const __m128 scale = _mm_set_ps(0.0f, 0.0f, level.rowScale, level.columnScale);
    const __m128 lastPosition = _mm_set_ps(1.0f, 1.0f, static_cast<float>(level.lastRow),
                                           static_cast<float>(level.lastColumn));
    const __m128i lastIndex = _mm_set_epi32(0, 0, level.lastRow, level.lastColumn);
    const uint8_t* origin = level.pixels.origin;
    const std::ptrdiff_t rowStep = level.pixels.rowStep;
    const Lanes paintA = setup.paintA;
    const Lanes paintB = setup.paintB;
    uint8_t* pixel = setup.target.At(x, y);
    for (; x <= end; ++x, pixel += 4) {
      const __m128 f = _mm_mul_ps(uv, scale);
      const __m128i whole = _mm_cvttps_epi32(f);
      const __m128i high = _mm_castps_si128(_mm_cmpge_ps(f, lastPosition));
      const __m128i some = _mm_castps_si128(_mm_cmpgt_ps(f, _mm_setzero_ps()));
      const __m128i index = _mm_and_si128(
          _mm_or_si128(_mm_andnot_si128(high, whole), _mm_and_si128(high, lastIndex)), some);
      const int column = _mm_cvtsi128_si32(index);
      const int row = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, _MM_SHUFFLE(1, 1, 1, 1)));
      const uint8_t* texel =
          origin + static_cast<std::ptrdiff_t>(column) * 4 + static_cast<std::ptrdiff_t>(row) * rowStep;
      const int b1 = texel[1];
      const int b2 = TwoColour ? texel[2] : 0;
      // No test for zero coverage: t = 0 rewrites the pixel unchanged, and a branch
      // here mispredicts along every brush edge.
      PaintFactors<TwoColour>(pixel, paintA, paintB, factor[b1], factor[b2]);
      uv = _mm_add_ps(uv, step);
    }
  }

  PaintSetup setup;
  Level level;
  const TexelFactors* factors;  // null unless built for spans
};

// Bilinear in the level(s) around brushLevel, mixed by its fraction.
struct TrilinearPainter {
  explicit TrilinearPainter(const PaintContext& context)
      : setup(context), lower(*setup.images[setup.first]),
        upper(setup.between ? Level(*setup.images[setup.first + 1]) : Level()),
        levels(lower, setup.between ? upper : lower) {}
  void operator()(int x, int y, float u, float v) const {
    if (setup.Outside(x, y)) return;
    float s1 = 0.0f;
    float s2 = 0.0f;
    lower.Bilinear(u, v, setup.twoColour, &s1, &s2);
    if (setup.between) {
      float t1 = 0.0f;
      float t2 = 0.0f;
      upper.Bilinear(u, v, setup.twoColour, &t1, &t2);
      s1 = s1 + (t1 - s1) * setup.fraction;
      s2 = s2 + (t2 - s2) * setup.fraction;
    }
    setup.Paint(x, y, s1, s2);
  }

  // As NearestPainter::Span.
  [[gnu::always_inline]] void Span(int y, int x, int end, float u, float v, float du, float dv) const {
    SpanInColours(*this, y, x, end, u, v, du, dv);
  }

  template <bool TwoColour>
  [[gnu::always_inline]] void SpanOf(int y, int x, int end, float u, float v, float du, float dv) const {
    if (levels.paired) {
      if (setup.between) {
        SpanOf<TwoColour, true, true>(y, x, end, u, v, du, dv);
      } else {
        SpanOf<TwoColour, false, true>(y, x, end, u, v, du, dv);
      }
    } else if (setup.between) {
      SpanOf<TwoColour, true, false>(y, x, end, u, v, du, dv);
    } else {
      SpanOf<TwoColour, false, false>(y, x, end, u, v, du, dv);
    }
  }

  template <bool TwoColour, bool Between, bool Paired>
  [[gnu::always_inline]] void SpanOf(int y, int x, int end, float u, float v, float du, float dv) const {
    const int first = x;
    if (!setup.ClipSpan(y, &x, &end)) return;
    for (int skipped = first; skipped < x; ++skipped) {
      u += du;
      v += dv;
    }
    // u and v step in lanes (u, v, u, v), each lane adding as the scalars would.
    __m128 uv = _mm_set_ps(v, u, v, u);
    const __m128 step = _mm_set_ps(dv, du, dv, du);
    const __m128 fraction = _mm_set1_ps(setup.fraction);
    const __m128 opacity = _mm_set1_ps(setup.opacity);
    // Local copies: the pixel stores could alias the members and force reloads.
    const TwoLevels sampler = levels;
    const Lanes paintA = setup.paintA;
    const Lanes paintB = setup.paintB;
    uint8_t* pixel = setup.target.At(x, y);
    for (; x <= end; ++x, pixel += 4) {
      // The two samples end up in lanes 0 and 1, or 0 and 2 when Paired.
      __m128 s;
      if (Paired) {
        if (!sampler.SamplePairs<TwoColour>(uv, &s)) {
          uv = _mm_add_ps(uv, step);
          continue;
        }
        if (Between) {
          const __m128 t = _mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 3, 1, 1));
          s = _mm_add_ps(s, _mm_mul_ps(_mm_sub_ps(t, s), fraction));
        }
      } else {
        s = sampler.Sample(uv);
        if (Between) {
          const __m128 t = _mm_movehl_ps(s, s);
          s = _mm_add_ps(s, _mm_mul_ps(_mm_sub_ps(t, s), fraction));
        }
      }
      const __m128i a = CoverageLanes(_mm_mul_ps(s, opacity));
      const int a1 = _mm_cvtsi128_si32(a);
      const int a2 = TwoColour ? _mm_extract_epi16(a, Paired ? 4 : 2) : 0;
      // No test for zero coverage: t = 0 rewrites the pixel unchanged, and a branch
      // here mispredicts along every brush edge.
      PaintFactors<TwoColour>(pixel, paintA, paintB, kFactor[a1], kFactor[a2]);
      uv = _mm_add_ps(uv, step);
    }
  }

  PaintSetup setup;
  Level lower;
  Level upper;
  TwoLevels levels;  // the upper lanes read the lower level again when not between
};

}  // namespace vellicor::strokes_detail

#undef VELLICOR_LANES
