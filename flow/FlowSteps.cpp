// Vector forms: WarpMismatch and UpdateFlow have AVX2 intrinsic loops, eight pixels at
// a time, and UpsampleFlow one of four, taken when UseAvx2(); the scalar loops are the
// baseline and finish each row. Oracle: SampleBilinear and the scalar solve in
// flow/tests/flow_steps_test.cpp (WarpMatchesSampleBilinearBitForBit,
// UpdateSolvesOnlyWellConditionedSystems, UpsamplingMatchesSampleBilinearBitForBit) and
// the literal flow in flow/tests/optical_flow_test.cpp, on every vector path.
//
// Threads: every step hands out pieces of its rows (image/Parallel.h), each row
// computed as before. flow_bench BM_OpticalFlow/960/540: 31.7 -> 15.7 ms with the
// blurs split too, on a 15-core machine shared with other work.
#include "flow/detail/FlowSteps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <immintrin.h>

#include "analysis/Smoothing.h"
#include "image/FloatRow.h"
#include "image/Parallel.h"
#include "image/Scratch.h"
#include "image/VectorPath.h"

namespace vellicor::flow_detail {

namespace {

// Every level image is Float; rows are reached through PixelAddress so the row order of
// the caller's images does not matter, and within a row the samples are contiguous.
inline FloatRow Row(KyImage& image, int y) { return FloatRow(image, y); }
inline ConstFloatRow Row(const KyImage& image, int y) { return ConstFloatRow(image, y); }

// Eight floats at p into a register and back.
[[gnu::target(VELLICOR_AVX2_TARGET)]] [[gnu::always_inline]] inline __m256 Load8(const uint8_t* p) {
  __m256 v;
  LoadVector(v, p);
  return v;
}
[[gnu::target(VELLICOR_AVX2_TARGET)]] [[gnu::always_inline]] inline void Store8(uint8_t* p,
                                                                                __m256 v) {
  StoreVector(p, v);
}

// Rows of a piece of the per-pixel steps: a quarter of the library's usual piece. At
// the usual size the finest level of a 1080p frame's flow has 32 pieces a step (three
// waves on 15 threads, the last of two pieces) and the next level only 8.
// flow_bench BM_OpticalFlow/w:960/h:540/threads:15: 16.9 -> 16.6 ms, threads:4 15.4 ->
// 15.1 ms, the minimum of twelve runs on a machine loaded 40-50.
inline int StepRows(int w) { return RowsPerPiece(4 * w); }

// Below this the pooled system is too close to singular (too little texture, or texture
// in one direction only) to be solved; the flow smoothing fills such pixels instead.
constexpr float kMinDeterminant = 100.0f;

}  // namespace

void ReduceLevel(KyImage& coarse, KyImage& scratch, const KyImage& fine) {
  BinomialBlur(scratch, fine);
  // Four at a time where eight fine samples can be read: the odd ones of two registers.
  const int wide = scratch.width >= 8 ? std::min(coarse.width - 3, (scratch.width - 8) / 2 + 1) : 0;
  ParallelFor(coarse.height, RowsPerPiece(coarse.width), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const ConstFloatRow s = Row(static_cast<const KyImage&>(scratch), 2 * y + 1);
      const FloatRow c = Row(coarse, y);
      int x = 0;
      for (; x < wide; x += 4) {
        __m128 a, b;
        LoadVector(a, s.At(2 * x));
        LoadVector(b, s.At(2 * x + 4));
        StoreVector(c.At(x), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
      }
      for (; x < coarse.width; ++x) c.Set(x, s[2 * x + 1]);
    }
  });
}

void RemoveLowPass(KyImage& level, KyImage& scratch) {
  BinomialBlur(scratch, level);
  SubtractSmoothed(level, scratch);
}

void SubtractSmoothed(KyImage& level, const KyImage& smoothed) {
  SubtractSmoothed(level, level, smoothed);
}

void SubtractSmoothed(KyImage& level, const KyImage& from, const KyImage& smoothed) {
  // On Float rows directly: through the library's per-sample converters it took 8% of
  // flow_bench BM_OpticalFlow/960/540, several times the arithmetic.
  ParallelFor(level.height, RowsPerPiece(level.width), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const FloatRow l = Row(level, y);
      const ConstFloatRow f = Row(from, y);
      const ConstFloatRow s = Row(smoothed, y);
      int x = 0;
      for (; x + 8 <= level.width; x += 8) {
        __m128 a0, a1, b0, b1;
        LoadVector(a0, f.At(x));
        LoadVector(a1, f.At(x + 4));
        LoadVector(b0, s.At(x));
        LoadVector(b1, s.At(x + 4));
        StoreVector(l.At(x), _mm_sub_ps(a0, b0));
        StoreVector(l.At(x + 4), _mm_sub_ps(a1, b1));
      }
      for (; x < level.width; ++x) l.Set(x, f[x] - s[x]);
    }
  });
}

void ReferenceDerivatives(KyImage& dx, KyImage& dy, const KyImage& reference) {
  const int w = reference.width;
  const int h = reference.height;
  ParallelFor(h, StepRows(w), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const ConstFloatRow r = Row(reference, y);
      const ConstFloatRow above = Row(reference, y > 0 ? y - 1 : 0);
      const ConstFloatRow below = Row(reference, y + 1 < h ? y + 1 : h - 1);
      const FloatRow gx = Row(dx, y);
      const FloatRow gy = Row(dy, y);
      if (w == 1) {
        gx.Set(0, 0.0f);
      } else {
        gx.Set(0, (r[1] - r[0]) * 0.5f);
        for (int x = 1; x < w - 1; ++x) gx.Set(x, (r[x + 1] - r[x - 1]) * 0.5f);
        gx.Set(w - 1, (r[w - 1] - r[w - 2]) * 0.5f);
      }
      for (int x = 0; x < w; ++x) gy.Set(x, (below[x] - above[x]) * 0.5f);
    }
  });
}

int StructureTensor(KyImage& tensor, const KyImage& dx, const KyImage& dy) {
  std::atomic<int> steepCount{0};
  ParallelFor(tensor.height, StepRows(tensor.width), [&](int y0, int y1) {
    int steep = 0;
    for (int y = y0; y < y1; ++y) {
      const ConstFloatRow gx = Row(dx, y);
      const ConstFloatRow gy = Row(dy, y);
      const FloatRow t = Row(tensor, y);
      for (int x = 0; x < tensor.width; ++x) {
        const float yy = gy[x] * gy[x];
        t.Set(3 * x, gx[x] * gx[x]);
        t.Set(3 * x + 1, gx[x] * gy[x]);
        t.Set(3 * x + 2, yy);
        steep += yy > 65025.0f;
      }
    }
    steepCount += steep;
  });
  const int steep = steepCount.load();
  // A derivative above 255 cannot come from 8-bit luminance: say so, and carry on.
  for (int i = 0; i < steep; ++i) std::fputs("what? \n", stderr);
  return steep;
}

namespace {

// Pixel x of one row of DerivativesAndTensor, as the two separate steps make it;
// returns 1 when it is steep.
inline int DerivativeAndTensorPixel(ConstFloatRow r, ConstFloatRow above, ConstFloatRow below,
                                    FloatRow gx, FloatRow gy, FloatRow t, int w, int x) {
  const float ddx = w == 1       ? 0.0f
                    : x == 0     ? (r[1] - r[0]) * 0.5f
                    : x == w - 1 ? (r[w - 1] - r[w - 2]) * 0.5f
                                 : (r[x + 1] - r[x - 1]) * 0.5f;
  const float ddy = (below[x] - above[x]) * 0.5f;
  gx.Set(x, ddx);
  gy.Set(x, ddy);
  const float yy = ddy * ddy;
  t.Set(3 * x, ddx * ddx);
  t.Set(3 * x + 1, ddx * ddy);
  t.Set(3 * x + 2, yy);
  return yy > 65025.0f;
}

// Row y of DerivativesAndTensor, the tensor's into t; returns its steep pixels. Four
// pixels a register (SSE2, on every x86-64), the tensor's three members interleaved by
// shuffles; with the derivatives kept for the tensor instead of read back, the two steps
// were a tenth of the flow's instructions, scalar (callgrind, flow_bench
// BM_OpticalFlow/w:960/h:540/threads:1: 26 -> 9 million a call).
int DerivativesAndTensorRow(KyImage& dx, KyImage& dy, const KyImage& reference, int y,
                            FloatRow t) {
  const int w = reference.width;
  const int h = reference.height;
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 limit = _mm_set1_ps(65025.0f);
  const ConstFloatRow r = Row(reference, y);
  const ConstFloatRow above = Row(reference, y > 0 ? y - 1 : 0);
  const ConstFloatRow below = Row(reference, y + 1 < h ? y + 1 : h - 1);
  const FloatRow gx = Row(dx, y);
  const FloatRow gy = Row(dy, y);
  int steep = 0;
  int x = 0;
  if (w > 0) steep += DerivativeAndTensorPixel(r, above, below, gx, gy, t, w, x++);
  // The central difference reaches x + 1, so the wide loop ends before the last pixel.
  for (; x + 4 <= w - 1; x += 4) {
    __m128 left, right, up, down;
    LoadVector(left, r.At(x - 1));
    LoadVector(right, r.At(x + 1));
    LoadVector(up, above.At(x));
    LoadVector(down, below.At(x));
    const __m128 ddx = _mm_mul_ps(_mm_sub_ps(right, left), half);
    const __m128 ddy = _mm_mul_ps(_mm_sub_ps(down, up), half);
    StoreVector(gx.At(x), ddx);
    StoreVector(gy.At(x), ddy);
    const __m128 xx = _mm_mul_ps(ddx, ddx);
    const __m128 xy = _mm_mul_ps(ddx, ddy);
    const __m128 yy = _mm_mul_ps(ddy, ddy);
    // The number of set bits of the four-bit mask, from a table of nibbles: the
    // baseline has no popcnt instruction.
    const int mask = _mm_movemask_ps(_mm_cmpgt_ps(yy, limit));
    steep += static_cast<int>((0x4332322132212110ULL >> (4 * mask)) & 0xF);
    // (xx, xy, yy) of four pixels into three registers of interleaved triples.
    const __m128 lo = _mm_unpacklo_ps(xx, xy);  // xx0 xy0 xx1 xy1
    const __m128 hi = _mm_unpackhi_ps(xx, xy);  // xx2 xy2 xx3 xy3
    const __m128 u = _mm_shuffle_ps(yy, lo, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 v = _mm_shuffle_ps(lo, yy, _MM_SHUFFLE(1, 1, 3, 3));
    const __m128 p = _mm_shuffle_ps(yy, hi, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128 q = _mm_shuffle_ps(hi, yy, _MM_SHUFFLE(3, 3, 3, 3));
    StoreVector(t.At(3 * x), _mm_shuffle_ps(lo, u, _MM_SHUFFLE(2, 0, 1, 0)));
    StoreVector(t.At(3 * x + 4), _mm_shuffle_ps(v, hi, _MM_SHUFFLE(1, 0, 2, 0)));
    StoreVector(t.At(3 * x + 8), _mm_shuffle_ps(p, q, _MM_SHUFFLE(2, 0, 2, 0)));
  }
  for (; x < w; ++x) steep += DerivativeAndTensorPixel(r, above, below, gx, gy, t, w, x);
  return steep;
}

// A derivative above 255 cannot come from 8-bit luminance: say so, and carry on.
int Complain(int steep) {
  for (int i = 0; i < steep; ++i) std::fputs("what? \n", stderr);
  return steep;
}

}  // namespace

int DerivativesAndTensor(KyImage& dx, KyImage& dy, KyImage& tensor, const KyImage& reference) {
  std::atomic<int> steepCount{0};
  ParallelFor(reference.height, StepRows(reference.width), [&](int y0, int y1) {
    int steep = 0;
    for (int y = y0; y < y1; ++y) {
      steep += DerivativesAndTensorRow(dx, dy, reference, y, Row(tensor, y));
    }
    steepCount += steep;
  });
  return Complain(steepCount.load());
}

int BlurredTensor(KyImage& tensor, KyImage& dx, KyImage& dy, const KyImage& reference,
                  float width) {
  std::atomic<int> steepCount{0};
  GaussianBlurMade(tensor, width, [&](int y, float* out) {
    steepCount += DerivativesAndTensorRow(dx, dy, reference, y, FloatRow(out));
  });
  return Complain(steepCount.load());
}

namespace {

// The pixels x0 .. x1-1 of one row of WarpMismatch, one at a time.
struct WarpRow {
  ConstFloatRow f;   // flow row
  ConstFloatRow r;   // reference row
  ConstFloatRow gx;  // derivative rows
  ConstFloatRow gy;
  FloatRow m;        // mismatch row
  float y;          // the row's index
};

struct WarpLevel {
  const uint8_t* origin;  // warped (0, 0)
  std::ptrdiff_t step;    // bytes from a warped row to the next
  int w, h;
  float lastX, lastY;
};

inline void WarpPixels(const WarpLevel& l, const WarpRow& row, int x0, int x1) {
  for (int x = x0; x < x1; ++x) {
    const float sx = static_cast<float>(x) - row.f[2 * x];
    const float sy = row.y - row.f[2 * x + 1];
    // Written so that NaN fails too.
    if (!(sx >= 0.0f && sx <= l.lastX && sy >= 0.0f && sy <= l.lastY)) {
      row.m.Set(2 * x, 0.0f);
      row.m.Set(2 * x + 1, 0.0f);
      continue;
    }
    // The cell of SampleBilinear, inline and without branches: this runs for every
    // pixel of every iteration. Inside the level only the last column (row) itself
    // has its cell moved back one, to w-2, and there w-1 - (w-2) gives its fraction of
    // 1 exactly. A seventh fewer instructions than with SampleBilinear's branches.
    const int cx = std::min(static_cast<int>(sx), l.w - 2);
    const int cy = std::min(static_cast<int>(sy), l.h - 2);
    const float fx = sx - static_cast<float>(cx);
    const float fy = sy - static_cast<float>(cy);
    const ConstFloatRow top(l.origin + cy * l.step + 4 * cx);
    const ConstFloatRow bottom(l.origin + (cy + 1) * l.step + 4 * cx);
    const float sample = Bilinear(fy, fx, top[0], top[1], bottom[0], bottom[1]);
    const float e = sample - row.r[x];
    row.m.Set(2 * x, e * row.gx[x]);
    row.m.Set(2 * x + 1, e * row.gy[x]);
  }
}

// The float pairs at p + 4 i[j] bytes for j = 0 .. 3, by plain 64-bit loads: on this
// machine's processors four loads and their inserts issue faster than one gather of
// four lanes (see WarpPixelsAvx2).
[[gnu::target(VELLICOR_AVX2_TARGET)]] [[gnu::always_inline]] inline __m256 LoadPairs(
    const uint8_t* p, const int* i) {
  auto pair = [p](int j) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * static_cast<std::ptrdiff_t>(j)));
  };
  const __m128i lo = _mm_unpacklo_epi64(pair(i[0]), pair(i[1]));
  const __m128i hi = _mm_unpacklo_epi64(pair(i[2]), pair(i[3]));
  return _mm256_castsi256_ps(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1));
}

// The first and second members of the eight pairs in p0 and p1, in order.
[[gnu::target(VELLICOR_AVX2_TARGET)]] [[gnu::always_inline]] inline void SplitPairs(
    __m256 p0, __m256 p1, __m256* first, __m256* second) {
  const __m256 a = _mm256_permute2f128_ps(p0, p1, 0x20);
  const __m256 b = _mm256_permute2f128_ps(p0, p1, 0x31);
  *first = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
  *second = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

// Eight pixels at a time, lane by lane the operations of WarpPixels in its order.
// Positions outside the level are moved to (0, 0) before they become addresses and
// give (0, 0). Returns the first pixel it left to the caller.
[[gnu::target(VELLICOR_AVX2_TARGET)]] int WarpPixelsAvx2(const WarpLevel& l, const WarpRow& row,
                                                         int strideFloats) {
  const uint8_t* const below = l.origin + l.step;  // the cells' second rows
  const __m256 zero = _mm256_setzero_ps();
  const __m256 lastX = _mm256_set1_ps(l.lastX);
  const __m256 lastY = _mm256_set1_ps(l.lastY);
  const __m256 rowY = _mm256_set1_ps(row.y);
  const __m256i maxX = _mm256_set1_epi32(l.w - 2);
  const __m256i maxY = _mm256_set1_epi32(l.h - 2);
  const __m256i stride = _mm256_set1_epi32(strideFloats);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  int x = 0;
  for (; x + 8 <= l.w; x += 8) {
    // (u, v) of the eight pixels, split out of their pairs.
    const __m256 f0 = Load8(row.f.At(2 * x));
    const __m256 f1 = Load8(row.f.At(2 * x + 8));
    const __m256 a = _mm256_permute2f128_ps(f0, f1, 0x20);
    const __m256 b = _mm256_permute2f128_ps(f0, f1, 0x31);
    const __m256 u = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 v = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 column = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), lanes));
    __m256 sx = _mm256_sub_ps(column, u);
    __m256 sy = _mm256_sub_ps(rowY, v);
    const __m256 inside = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(sx, zero, _CMP_GE_OQ), _mm256_cmp_ps(sx, lastX, _CMP_LE_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(sy, zero, _CMP_GE_OQ), _mm256_cmp_ps(sy, lastY, _CMP_LE_OQ)));
    sx = _mm256_and_ps(sx, inside);
    sy = _mm256_and_ps(sy, inside);
    const __m256i cx = _mm256_min_epi32(_mm256_cvttps_epi32(sx), maxX);
    const __m256i cy = _mm256_min_epi32(_mm256_cvttps_epi32(sy), maxY);
    const __m256 fx = _mm256_sub_ps(sx, _mm256_cvtepi32_ps(cx));
    const __m256 fy = _mm256_sub_ps(sy, _mm256_cvtepi32_ps(cy));
    const __m256i top = _mm256_add_epi32(_mm256_mullo_epi32(cy, stride), cx);
    // A cell's two samples of a row sit side by side: one 64-bit load fetches both, and
    // the pairs are split apart after. Sixteen plain loads from the stored offsets, not
    // four gathers: the gathers were half the warp's time on this machine's processors.
    // flow_bench BM_OpticalFlow/w:960/h:540/threads:1, with the upsampling's loads too,
    // median of 15 alternated rounds at load 11-12: 0.83x the time.
    alignas(32) int offsets[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(offsets), top);
    __m256 k, kl, m, mn;
    SplitPairs(LoadPairs(l.origin, offsets), LoadPairs(l.origin, offsets + 4), &k, &kl);
    SplitPairs(LoadPairs(below, offsets), LoadPairs(below, offsets + 4), &m, &mn);
    const __m256 first = _mm256_add_ps(k, _mm256_mul_ps(_mm256_sub_ps(kl, k), fx));
    const __m256 second = _mm256_add_ps(m, _mm256_mul_ps(_mm256_sub_ps(mn, m), fx));
    const __m256 sample = _mm256_add_ps(first, _mm256_mul_ps(_mm256_sub_ps(second, first), fy));
    const __m256 e = _mm256_sub_ps(sample, Load8(row.r.At(x)));
    const __m256 ex = _mm256_and_ps(_mm256_mul_ps(e, Load8(row.gx.At(x))), inside);
    const __m256 ey = _mm256_and_ps(_mm256_mul_ps(e, Load8(row.gy.At(x))), inside);
    // Back into (x, y) pairs.
    const __m256 lo = _mm256_unpacklo_ps(ex, ey);
    const __m256 hi = _mm256_unpackhi_ps(ex, ey);
    Store8(row.m.At(2 * x), _mm256_permute2f128_ps(lo, hi, 0x20));
    Store8(row.m.At(2 * x + 8), _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  return x;
}

// WarpMismatch, then GaussianBlur with *width of it unless width is null.
void Warp(KyImage& mismatch, const KyImage& warped, const KyImage& reference,
          const KyImage& dx, const KyImage& dy, const KyImage& flow, const float* width) {
  const int w = reference.width;
  const int h = reference.height;
  const WarpLevel level{warped.PixelAddress(0, 0), warped.rowStep, w, h,
                        static_cast<float>(w - 1), static_cast<float>(h - 1)};
  // The wide loop addresses the warped level in 32-bit float offsets from its first row.
  const std::ptrdiff_t strideFloats = level.step / static_cast<std::ptrdiff_t>(sizeof(float));
  const bool wide =
      UseAvx2() && h >= 2 && level.step % static_cast<std::ptrdiff_t>(sizeof(float)) == 0 &&
      (strideFloats < 0 ? -strideFloats : strideFloats) * (static_cast<std::ptrdiff_t>(h) + 1) <
          (std::ptrdiff_t{1} << 31);
  auto rowInto = [&](int y, FloatRow m) {
    const WarpRow row{Row(flow, y), Row(reference, y), Row(dx, y), Row(dy, y), m,
                      static_cast<float>(y)};
    const int done = wide ? WarpPixelsAvx2(level, row, static_cast<int>(strideFloats)) : 0;
    WarpPixels(level, row, done, w);
  };
  if (width == nullptr) {
    ParallelFor(h, StepRows(w), [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) rowInto(y, Row(mismatch, y));
    });
  } else {
    GaussianBlurMade(mismatch, *width, [&](int y, float* out) { rowInto(y, FloatRow(out)); });
  }
}

}  // namespace

void WarpMismatch(KyImage& mismatch, const KyImage& warped, const KyImage& reference,
                  const KyImage& dx, const KyImage& dy, const KyImage& flow) {
  Warp(mismatch, warped, reference, dx, dy, flow, nullptr);
}

void BlurredMismatch(KyImage& mismatch, const KyImage& warped, const KyImage& reference,
                     const KyImage& dx, const KyImage& dy, const KyImage& flow, float width) {
  Warp(mismatch, warped, reference, dx, dy, flow, &width);
}

namespace {

// Pixels x0 .. x1-1 of one row of UpdateFlow.
inline void UpdatePixels(ConstFloatRow t, ConstFloatRow m, ConstFloatRow in, FloatRow f,
                         int x0, int x1) {
  for (int x = x0; x < x1; ++x) {
    const float sxx = t[3 * x];
    const float sxy = t[3 * x + 1];
    const float syy = t[3 * x + 2];
    const float p = m[2 * x];
    const float q = m[2 * x + 1];
    const float d = sxy * sxy - sxx * syy;
    // A nearly singular system divides by 1 and its result is thrown away.
    const bool solvable = std::fabs(d) > kMinDeterminant;
    const float divisor = solvable ? d : 1.0f;
    const float du = (sxy * q - syy * p) / divisor;
    const float dv = (sxy * p - sxx * q) / divisor;
    f.Set(2 * x, solvable ? in[2 * x] + du : in[2 * x]);
    f.Set(2 * x + 1, solvable ? in[2 * x + 1] + dv : in[2 * x + 1]);
  }
}

// Splits eight interleaved pairs at p into their first and second members.
[[gnu::target(VELLICOR_AVX2_TARGET)]] [[gnu::always_inline]] inline void SplitPairs(
    const uint8_t* p, __m256* first, __m256* second) {
  SplitPairs(Load8(p), Load8(p + 32), first, second);
}

// Eight pixels at a time, lane by lane the operations of UpdatePixels in its order: the
// two divisions of a pixel are most of its time, and eight of them cost about one.
// Returns the first pixel it left to the caller.
[[gnu::target(VELLICOR_AVX2_TARGET)]] int UpdatePixelsAvx2(ConstFloatRow t, ConstFloatRow m,
                                                           ConstFloatRow in, FloatRow f, int w) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 limit = _mm256_set1_ps(kMinDeterminant);
  const __m256 one = _mm256_set1_ps(1.0f);
  // Eight (sxx, sxy, syy) triples are three registers; each member sits in lanes no
  // other member of its kind shares, so two blends and one permutation gather it.
  const __m256i orderXX = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
  const __m256i orderXY = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
  const __m256i orderYY = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256 t0 = Load8(t.At(3 * x));
    const __m256 t1 = Load8(t.At(3 * x + 8));
    const __m256 t2 = Load8(t.At(3 * x + 16));
    const __m256 sxx = _mm256_permutevar8x32_ps(
        _mm256_blend_ps(_mm256_blend_ps(t0, t1, 0x92), t2, 0x24), orderXX);
    const __m256 sxy = _mm256_permutevar8x32_ps(
        _mm256_blend_ps(_mm256_blend_ps(t0, t1, 0x24), t2, 0x49), orderXY);
    const __m256 syy = _mm256_permutevar8x32_ps(
        _mm256_blend_ps(_mm256_blend_ps(t0, t1, 0x49), t2, 0x92), orderYY);
    __m256 p, q, u, v;
    SplitPairs(m.At(2 * x), &p, &q);
    SplitPairs(in.At(2 * x), &u, &v);
    const __m256 d = _mm256_sub_ps(_mm256_mul_ps(sxy, sxy), _mm256_mul_ps(sxx, syy));
    const __m256 solvable = _mm256_cmp_ps(_mm256_and_ps(d, magnitude), limit, _CMP_GT_OQ);
    const __m256 divisor = _mm256_blendv_ps(one, d, solvable);
    const __m256 du =
        _mm256_div_ps(_mm256_sub_ps(_mm256_mul_ps(sxy, q), _mm256_mul_ps(syy, p)), divisor);
    const __m256 dv =
        _mm256_div_ps(_mm256_sub_ps(_mm256_mul_ps(sxy, p), _mm256_mul_ps(sxx, q)), divisor);
    const __m256 nu = _mm256_blendv_ps(u, _mm256_add_ps(u, du), solvable);
    const __m256 nv = _mm256_blendv_ps(v, _mm256_add_ps(v, dv), solvable);
    const __m256 lo = _mm256_unpacklo_ps(nu, nv);
    const __m256 hi = _mm256_unpackhi_ps(nu, nv);
    Store8(f.At(2 * x), _mm256_permute2f128_ps(lo, hi, 0x20));
    Store8(f.At(2 * x + 8), _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  return x;
}

// Row y of UpdateFlow, from the flow's row into f (which may be that row).
inline void UpdateRow(const KyImage& flow, const KyImage& tensor, const KyImage& mismatch,
                      bool wide, int y, FloatRow f) {
  const ConstFloatRow t = Row(tensor, y);
  const ConstFloatRow m = Row(mismatch, y);
  const ConstFloatRow in = Row(flow, y);
  const int done = wide ? UpdatePixelsAvx2(t, m, in, f, flow.width) : 0;
  UpdatePixels(t, m, in, f, done, flow.width);
}

}  // namespace

void UpdateFlow(KyImage& flow, const KyImage& tensor, const KyImage& mismatch) {
  const bool wide = UseAvx2();
  ParallelFor(flow.height, StepRows(flow.width), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) UpdateRow(flow, tensor, mismatch, wide, y, Row(flow, y));
  });
}

void BlurredUpdate(KyImage& flow, const KyImage& tensor, const KyImage& mismatch, float width) {
  // The row pass makes row y into its buffer before it writes row y, and no other row
  // reads it: the flow can be read in place.
  const bool wide = UseAvx2();
  GaussianBlurMade(flow, width, [&](int y, float* out) {
    UpdateRow(flow, tensor, mismatch, wide, y, FloatRow(out));
  });
}

namespace {

// Fine pixels x0 .. x1-1 of one row of UpsampleFlow.
inline void UpsamplePixels(ConstFloatRow top, ConstFloatRow bottom, FloatRow f, float fy,
                           const float* fractions, const float* firstColumns, int x0, int x1) {
  for (int x = x0; x < x1; ++x) {
    const int c = 2 * static_cast<int>(firstColumns[x]);
    const ConstFloatRow k(top.At(c));
    const ConstFloatRow m(bottom.At(c));
    const float fx = fractions[x];
    f.Set(2 * x, 2.0f * Bilinear(fy, fx, k[0], k[2], m[0], m[2]));
    f.Set(2 * x + 1, 2.0f * Bilinear(fy, fx, k[1], k[3], m[1], m[3]));
  }
}

// The corners of four coarse cells of one row: the pairs at p[i] in `left`, those at
// p[i + 1] in `right`, for four pair indices i. A cell's two pairs are 16 contiguous
// bytes, so one plain load fetches both; four loads and two shuffles are faster here
// than the two gathers of four lanes they replace (see UpsamplePixelsAvx2).
[[gnu::target(VELLICOR_AVX2_TARGET)]] [[gnu::always_inline]] inline void LoadCells(
    const uint8_t* p, const int* i, __m256* left, __m256* right) {
  auto cell = [p](int j) {
    return _mm_loadu_pd(reinterpret_cast<const double*>(p + 8 * static_cast<std::ptrdiff_t>(j)));
  };
  const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(cell(i[0])), cell(i[2]), 1);
  const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(cell(i[1])), cell(i[3]), 1);
  *left = _mm256_castpd_ps(_mm256_unpacklo_pd(a, b));
  *right = _mm256_castpd_ps(_mm256_unpackhi_pd(a, b));
}

// Four fine pixels at a time, lane by lane the operations of UpsamplePixels in its
// order: each (u, v) pair of the coarse cell's corners is one 64-bit lane, so the four
// pixels' pairs come out already interleaved as the fine row stores them. The
// scalar row was an eighth of the flow's instructions (callgrind, flow_bench
// BM_OpticalFlow/w:960/h:540/threads:1: 34 -> 4.5 million a call, AVX2).
// Returns the first pixel it left to the caller.
[[gnu::target(VELLICOR_AVX2_TARGET)]] int UpsamplePixelsAvx2(ConstFloatRow top,
                                                             ConstFloatRow bottom, FloatRow f,
                                                             float fy, const float* fractions,
                                                             const float* firstColumns, int w) {
  const uint8_t* const t = top.At(0);
  const uint8_t* const b = bottom.At(0);
  const __m256 vy = _mm256_set1_ps(fy);
  const __m256 two = _mm256_set1_ps(2.0f);
  const __m256i pairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  int x = 0;
  for (; x + 4 <= w; x += 4) {
    __m128 columns, fractions4;
    LoadVector(columns, firstColumns + x);
    LoadVector(fractions4, fractions + x);
    alignas(16) int cells[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(cells), _mm_cvttps_epi32(columns));
    const __m256 vx = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(fractions4), pairs);
    __m256 k, l, m, n;
    LoadCells(t, cells, &k, &l);
    LoadCells(b, cells, &m, &n);
    const __m256 first = _mm256_add_ps(k, _mm256_mul_ps(_mm256_sub_ps(l, k), vx));
    const __m256 second = _mm256_add_ps(m, _mm256_mul_ps(_mm256_sub_ps(n, m), vx));
    const __m256 sample = _mm256_add_ps(first, _mm256_mul_ps(_mm256_sub_ps(second, first), vy));
    Store8(f.At(2 * x), _mm256_mul_ps(two, sample));
  }
  return x;
}

}  // namespace

void UpsampleFlow(KyImage& fine, const KyImage& coarse) {
  const int wc = coarse.width;
  const int hc = coarse.height;
  const int wf = fine.width;
  const int hf = fine.height;
  // The sampling columns are the same on every row: work them out once. Float products
  // are exact for every real frame size and cannot overflow for huge ones.
  ScratchBuffer columns(2 * static_cast<std::size_t>(wf));
  float* fractions = columns.get();
  float* firstColumns = fractions + wf;  // whole numbers, exact in a float
  for (int x = 0; x < wf; ++x) {
    const float cx =
        static_cast<float>(x) * static_cast<float>(wc - 1) / static_cast<float>(wf - 1);
    int x0 = static_cast<int>(cx);
    float fx = cx - static_cast<float>(x0);
    if (x0 >= coarse.lastColumn) {
      x0 = wc - 2;
      fx = 1.0f;
    }
    firstColumns[x] = static_cast<float>(x0);
    fractions[x] = fx;
  }
  const bool wide = UseAvx2();
  ParallelFor(hf, StepRows(wf), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float cy =
          static_cast<float>(y) * static_cast<float>(hc - 1) / static_cast<float>(hf - 1);
      int y0 = static_cast<int>(cy);
      float fy = cy - static_cast<float>(y0);
      if (y0 >= coarse.lastRow) {
        y0 = hc - 2;
        fy = 1.0f;
      }
      const ConstFloatRow top = Row(coarse, y0);
      const ConstFloatRow bottom = Row(coarse, y0 + 1);
      const FloatRow f = Row(fine, y);
      const int done =
          wide ? UpsamplePixelsAvx2(top, bottom, f, fy, fractions, firstColumns, wf) : 0;
      UpsamplePixels(top, bottom, f, fy, fractions, firstColumns, done, wf);
    }
  });
}

}  // namespace vellicor::flow_detail
