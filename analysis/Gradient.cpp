// Vector forms: SSE2 (baseline) in EncodeRow, four pixels at a time, and for byte
// directions AVX2, eight, when UseAvx2(); the scalar loop for the rest. Oracle: the per-pixel form in analysis/tests/gradient_test.cpp
// (MatchesPerPixelFormForEverySupportedPair).
#include "analysis/Gradient.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include <immintrin.h>

#include "analysis/detail/SampleRuns.h"
#include "image/FloatRow.h"
#include "image/Parallel.h"
#include "image/Progress.h"
#include "image/Scratch.h"
#include "image/VectorPath.h"

namespace vellicor {

namespace {

using analysis_detail::TruncFast;

// ------------------------------------------------------------------ Gradient

template <typename T>
inline float LoadSample(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return static_cast<float>(v);
}

// One component stored the way the destination type holds it.
template <int DstType>
inline void StoreComponent(uint8_t* p, float u) {
  if constexpr (DstType == Float) {
    std::memcpy(p, &u, 4);
  } else if constexpr (DstType == UShort) {
    const uint16_t v =
        static_cast<uint16_t>(static_cast<uint32_t>(TruncFast(32768.0f + 32767.5f * u)));
    std::memcpy(p, &v, 2);
  } else {
    *p = static_cast<uint8_t>(static_cast<uint32_t>(TruncFast(128.0f + 127.5f * u)));
  }
}

// A gradient vector made unit length (where it is longer than 1e-6) and stored.
template <int DstType>
inline void NormaliseAndStore(uint8_t* out, int sampleBytes, float gx, float gy) {
  const float m = std::sqrt(gx * gx + gy * gy);
  if (m > 1e-6f) {
    gx /= m;
    gy /= m;
  }
  StoreComponent<DstType>(out, gx);
  StoreComponent<DstType>(out + sampleBytes, gy);
}

// The Sobel vector of a 3x3 neighbourhood (a: row above, b: this row, c: row below;
// 0, 1, 2 from left to right), normalised and stored.
template <int DstType>
inline void SobelStore(uint8_t* out, int sampleBytes, float a0, float a1, float a2, float b0,
                       float b2, float c0, float c1, float c2) {
  NormaliseAndStore<DstType>(out, sampleBytes, (2.0f * (b2 - b0) + a2 - a0 + c2 - c0) * 0.25f,
                             (2.0f * (c1 - a1) + c0 - a0 + c2 - a2) * 0.25f);
}

// Normalises n gradient vectors (where their length exceeds 1e-6) and stores them
// into consecutive destination pixels.
// EncodeRow's byte form eight pixels at a time, for the first n - n % 8: lane by lane the
// SSE2 form's operations. The square root and the two divisions were most of the
// gradient's time four at a time (analysis_bench BM_Gradient/w:960/h:540 on one core,
// median of 8 alternated rounds at load 23: 0.71x the time).
[[gnu::target(VELLICOR_AVX2_TARGET)]] int EncodeBytesAvx2(const float* gxs, const float* gys, int n,
                                                          uint8_t* out) {
  const __m256 tiny = _mm256_set1_ps(1e-6f);
  const __m256 scale = _mm256_set1_ps(127.5f);
  const __m256 offset = _mm256_set1_ps(128.0f);
  const __m256i low = _mm256_set1_epi32(0xff);
  int i = 0;
  for (; i + 8 <= n; i += 8, out += 16) {
    __m256 gx, gy;
    LoadVector(gx, gxs + i);
    LoadVector(gy, gys + i);
    const __m256 m = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(gx, gx), _mm256_mul_ps(gy, gy)));
    const __m256 longer = _mm256_cmp_ps(m, tiny, _CMP_GT_OQ);
    const __m256 ux = _mm256_blendv_ps(gx, _mm256_div_ps(gx, m), longer);
    const __m256 uy = _mm256_blendv_ps(gy, _mm256_div_ps(gy, m), longer);
    const __m256i ix = _mm256_cvttps_epi32(_mm256_add_ps(offset, _mm256_mul_ps(scale, ux)));
    const __m256i iy = _mm256_cvttps_epi32(_mm256_add_ps(offset, _mm256_mul_ps(scale, uy)));
    // Each pixel's two bytes in the low half of its lane, never above 0xffff: the
    // unsigned pack keeps them, and the permutation joins the two halves' results.
    const __m256i xy =
        _mm256_or_si256(_mm256_and_si256(ix, low), _mm256_slli_epi32(_mm256_and_si256(iy, low), 8));
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(xy, xy), 0x08);
    StoreVector(out, _mm256_castsi256_si128(packed));
  }
  return i;
}

template <int DstType>
void EncodeRow(const float* gxs, const float* gys, int n, uint8_t* out, int pixelBytes,
               int sampleBytes, bool wide) {
  int i = 0;
  if constexpr (DstType == UChar) {
    if (wide) {
      i = EncodeBytesAvx2(gxs, gys, n, out);
      out += static_cast<std::ptrdiff_t>(i) * pixelBytes;
    }
  }
#if defined(__SSE2__)
  // sqrtps and divps round exactly as their scalar forms do. Four pixels of exactly
  // two channels each: one 8-, 16- or 32-byte store.
  const __m128 tiny = _mm_set1_ps(1e-6f);
  for (; i + 4 <= n; i += 4, out += 4 * pixelBytes) {
    const __m128 gx = _mm_loadu_ps(gxs + i);
    const __m128 gy = _mm_loadu_ps(gys + i);
    const __m128 m = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(gx, gx), _mm_mul_ps(gy, gy)));
    const __m128 longer = _mm_cmpgt_ps(m, tiny);
    const __m128 ux = _mm_or_ps(_mm_and_ps(longer, _mm_div_ps(gx, m)), _mm_andnot_ps(longer, gx));
    const __m128 uy = _mm_or_ps(_mm_and_ps(longer, _mm_div_ps(gy, m)), _mm_andnot_ps(longer, gy));
    if constexpr (DstType == Float) {
      StoreVector(out, _mm_unpacklo_ps(ux, uy));
      StoreVector(out + 16, _mm_unpackhi_ps(ux, uy));
    } else {
      // cvttps2dq truncates as TruncFast does, out-of-range and NaN included; the low
      // bits are then packed through a bias so that signed saturation never applies.
      const float scale = DstType == UShort ? 32767.5f : 127.5f;
      const float offset = DstType == UShort ? 32768.0f : 128.0f;
      const __m128i ix = _mm_cvttps_epi32(
          _mm_add_ps(_mm_set1_ps(offset), _mm_mul_ps(_mm_set1_ps(scale), ux)));
      const __m128i iy = _mm_cvttps_epi32(
          _mm_add_ps(_mm_set1_ps(offset), _mm_mul_ps(_mm_set1_ps(scale), uy)));
      const __m128i bias = _mm_set1_epi32(32768);
      const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
      if constexpr (DstType == UShort) {
        const __m128i low = _mm_set1_epi32(0xffff);
        const __m128i px = _mm_packs_epi32(_mm_sub_epi32(_mm_and_si128(ix, low), bias), bias);
        const __m128i py = _mm_packs_epi32(_mm_sub_epi32(_mm_and_si128(iy, low), bias), bias);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_xor_si128(_mm_unpacklo_epi16(px, py), flip));
      } else {
        const __m128i low = _mm_set1_epi32(0xff);
        const __m128i xy =
            _mm_or_si128(_mm_and_si128(ix, low), _mm_slli_epi32(_mm_and_si128(iy, low), 8));
        const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(xy, bias), bias);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_xor_si128(packed, flip));
      }
    }
  }
#endif
  for (; i < n; ++i, out += pixelBytes) {
    NormaliseAndStore<DstType>(out, sampleBytes, gxs[i], gys[i]);
  }
}

template <int DstType, typename Src>
void GradientTyped(KyImage& dst, const KyImage& src) {
  const int w = src.width, h = src.height;
  const int step = src.bytesPerPixel;
  const int sampleBytes = dst.bytesPerSample;
  auto at = [&](int x, int y) {
    x = x < 0 ? 0 : (x > w - 1 ? w - 1 : x);
    y = y < 0 ? 0 : (y > h - 1 ? h - 1 : y);
    return LoadSample<Src>(src.PixelAddress(x, y));
  };
  auto clamped = [&](int x, int y) {
    SobelStore<DstType>(dst.PixelAddress(x, y), sampleBytes, at(x - 1, y - 1), at(x, y - 1),
                        at(x + 1, y - 1), at(x - 1, y), at(x + 1, y), at(x - 1, y + 1),
                        at(x, y + 1), at(x + 1, y + 1));
  };
  for (int y = 0; y < h; ++y) {
    clamped(0, y);
    clamped(w - 1, y);
  }
  for (int x = 1; x < w - 1; ++x) {
    clamped(x, 0);
    clamped(x, h - 1);
  }
  if (h < 3) return;
  // Interior rows, in three steps over contiguous float rows so that the compiler (or
  // SSE2 for the square root and the division) can work on four pixels at once: the
  // source rows as floats, the Sobel sums, then normalisation and encoding. Rows at
  // once, each piece loading its own first two rows; the hooks hear of every row from
  // the calling thread, a run of rows ahead of the pieces.
  const int inner = w - 2;
  const std::size_t innerFloats = static_cast<std::size_t>(inner > 0 ? inner : 0);
  const SlotBuffers buffers(static_cast<std::size_t>(w) * 3 + innerFloats * 2 + 8);
  const bool wide = UseAvx2();
  auto loadRow = [&](int y, float* out) {
    const uint8_t* p = src.PixelAddress(0, y);
    for (int x = 0; x < w; ++x) out[x] = LoadSample<Src>(p + static_cast<std::ptrdiff_t>(x) * step);
  };
  ParallelForInRuns(
      h - 2, RowsPerPiece(w), ProgressWanted() ? 4 : 1,
      [&](int i0, int i1) {
        for (int y = i0 + 1; y < i1 + 1; ++y) {
          ReportProgress(static_cast<float>(y) / static_cast<float>(h - 2));
        }
      },
      [&](int i0, int i1) {
        if (inner <= 0) return;  // no interior columns
        float* const buffer = buffers.Mine();
        float* rows[3] = {buffer, buffer + w, buffer + 2 * static_cast<std::size_t>(w)};
        float* gxs = rows[2] + w;
        float* gys = gxs + innerFloats;
        loadRow(i0, rows[0]);
        loadRow(i0 + 1, rows[1]);
        for (int y = i0 + 1; y < i1 + 1; ++y) {
          loadRow(y + 1, rows[2]);
          const float* a = rows[0];
          const float* b = rows[1];
          const float* c = rows[2];
          for (int i = 0; i < inner; ++i) {
            // Pixel x = i + 1: columns i, i + 1, i + 2 of the three rows.
            gxs[i] = (2.0f * (b[i + 2] - b[i]) + a[i + 2] - a[i] + c[i + 2] - c[i]) * 0.25f;
            gys[i] = (2.0f * (c[i + 1] - a[i + 1]) + c[i] - a[i] + c[i + 2] - a[i + 2]) * 0.25f;
          }
          EncodeRow<DstType>(gxs, gys, inner, dst.PixelAddress(1, y), dst.bytesPerPixel,
                             sampleBytes, wide);
          float* oldest = rows[0];
          rows[0] = rows[1];
          rows[1] = rows[2];
          rows[2] = oldest;
        }
      });
}

// ------------------------------------------------------------------ FillFlatDirections

// Neighbour order wherever a first neighbour is chosen.
constexpr int kNeighbourDx[8] = {0, 0, 1, -1, -1, -1, 1, 1};
constexpr int kNeighbourDy[8] = {1, -1, 0, 0, -1, 1, -1, 1};

constexpr uint8_t kNonNull = 0xff;

struct NullBand {
  float low, high, offset;
};

NullBand BandOf(int type) {
  switch (type) {
    case UChar:
      return {127.0f, 129.0f, 0.5f};
    case UShort:
      return {32760.0f, 32770.0f, 0.5f};
    default:
      return {-0.03f, 0.03f, 0.0f};
  }
}

// The null pixels of each count of non-null neighbours (1..8), each set a three-level
// bitmap over the pixel index, so that the first member of a set is found in a few
// word scans and membership changes cost a few bit operations.
class CountBuckets {
 public:
  CountBuckets(uint64_t* words, std::size_t pixels) {
    size0_ = (pixels + 63) / 64;
    size1_ = (size0_ + 63) / 64;
    size2_ = (size1_ + 63) / 64;
    const std::size_t perSet = size0_ + size1_ + size2_;
    std::memset(words, 0, perSet * 8 * sizeof(uint64_t));
    for (int c = 0; c < 8; ++c) {
      uint64_t* base = words + perSet * static_cast<std::size_t>(c);
      level0_[c] = base;
      level1_[c] = base + size0_;
      level2_[c] = base + size0_ + size1_;
    }
  }
  static std::size_t WordsFor(std::size_t pixels) {
    const std::size_t s0 = (pixels + 63) / 64, s1 = (s0 + 63) / 64, s2 = (s1 + 63) / 64;
    return (s0 + s1 + s2) * 8;
  }

  void Insert(int count, std::size_t i) {
    const int c = count - 1;
    uint64_t& word = level0_[c][i >> 6];
    if (word == 0) {  // the word's summary bits are set exactly while it holds any
      level1_[c][i >> 12] |= Bit(i >> 6);
      level2_[c][i >> 18] |= Bit(i >> 12);
    }
    word |= Bit(i);
    ++sizes_[c];
  }
  void Remove(int count, std::size_t i) {
    const int c = count - 1;
    if ((level0_[c][i >> 6] &= ~Bit(i)) == 0 && (level1_[c][i >> 12] &= ~Bit(i >> 6)) == 0) {
      level2_[c][i >> 18] &= ~Bit(i >> 12);
    }
    --sizes_[c];
  }
  // The first pixel of the highest non-empty count, or -1.
  long long FirstOfHighest() const {
    for (int c = 7; c >= 0; --c) {
      if (sizes_[c] == 0) continue;
      for (std::size_t k = 0; k < size2_; ++k) {
        if (level2_[c][k] == 0) continue;
        const std::size_t i1 = k * 64 + Lowest(level2_[c][k]);
        const std::size_t i0 = i1 * 64 + Lowest(level1_[c][i1]);
        return static_cast<long long>(i0 * 64 + Lowest(level0_[c][i0]));
      }
    }
    return -1;
  }

 private:
  static uint64_t Bit(std::size_t i) { return uint64_t{1} << (i & 63); }
  static std::size_t Lowest(uint64_t w) { return static_cast<std::size_t>(__builtin_ctzll(w)); }

  uint64_t* level0_[8];
  uint64_t* level1_[8];
  uint64_t* level2_[8];
  std::size_t sizes_[8] = {};
  std::size_t size0_ = 0, size1_ = 0, size2_ = 0;
};

template <typename T>
inline T LoadValue(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
inline void StoreValue(uint8_t* p, float v) {
  if constexpr (std::is_same_v<T, float>) {
    std::memcpy(p, &v, sizeof v);
  } else {
    const T t = static_cast<T>(static_cast<uint32_t>(TruncFast(v)));
    std::memcpy(p, &t, sizeof t);
  }
}

template <typename T>
inline bool IsNullPixel(const uint8_t* p, const NullBand& band) {
  const float a = static_cast<float>(LoadValue<T>(p));
  const float b = static_cast<float>(LoadValue<T>(p + sizeof(T)));
  return a >= band.low && a <= band.high && b >= band.low && b <= band.high;
}

// Pixel states, in an array with a one-pixel margin so that neighbours need no bounds
// tests: kNonNull, kOutside for the margin, or a null pixel's count of non-null
// neighbours. Margin indices keep row-major order, so the buckets can use them as
// they are.
constexpr uint8_t kOutside = 0xfe;

// Every pixel's state in the array with its margin (stride w + 2): 0 for a null pixel,
// kNonNull for any other. The margin keeps what it holds.
template <typename T>
[[gnu::always_inline]] inline void MarkNullPixels(const KyImage& image, const NullBand& band,
                                                  uint8_t* state, std::ptrdiff_t stride) {
  const int w = image.width, h = image.height;
  // The pixel step in a local: read through `image` it was loaded again after every
  // store to the state bytes, which might have moved it.
  const std::ptrdiff_t pixelBytes = image.bytesPerPixel;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = image.PixelAddress(0, y);
    uint8_t* s = state + (y + 1) * stride + 1;
    if constexpr (std::is_same_v<T, float>) {
      for (int x = 0; x < w; ++x, p += pixelBytes) {
        s[x] = IsNullPixel<T>(p, band) ? 0 : kNonNull;
      }
    } else {
      // Integer samples: the band test as one unsigned comparison per channel.
      const uint32_t low = static_cast<uint32_t>(band.low);
      const uint32_t span = static_cast<uint32_t>(band.high) - low;
      int x = 0;
#if defined(__SSE2__)
      // Byte directions: sixteen pixels a step, the same unsigned comparison in byte lanes
      // (v - low wraps below low as in 32 bits, far above the span), the two channels'
      // answers then joined in each pixel's 16-bit lane. The scalar test was most of the
      // fill's time on a real frame (analysis_bench BM_FillFlatDirections_Frame on one
      // core, median of 8 alternated rounds at load 18-23: 0.36x the time).
      if constexpr (std::is_same_v<T, uint8_t>) {
        if (pixelBytes == 2) {
          const __m128i lowBytes = _mm_set1_epi8(static_cast<char>(low));
          const __m128i spanBytes = _mm_set1_epi8(static_cast<char>(span));
          auto nullLanes = [&](const uint8_t* q) {  // 0x00ff in the lane of a null pixel
            __m128i v;
            LoadVector(v, q);
            const __m128i d = _mm_sub_epi8(v, lowBytes);
            const __m128i in = _mm_cmpeq_epi8(_mm_min_epu8(d, spanBytes), d);
            return _mm_and_si128(in, _mm_srli_epi16(in, 8));
          };
          for (; x + 16 <= w; x += 16, p += 32) {
            const __m128i nulls = _mm_packus_epi16(nullLanes(p), nullLanes(p + 16));
            StoreVector(s + x, _mm_xor_si128(nulls, _mm_set1_epi8(-1)));
          }
        }
      }
#endif
      for (; x < w; ++x, p += pixelBytes) {
        const uint32_t a = static_cast<uint32_t>(LoadValue<T>(p)) - low;
        const uint32_t b = static_cast<uint32_t>(LoadValue<T>(p + sizeof(T))) - low;
        s[x] = (a <= span) & (b <= span) ? 0 : kNonNull;
      }
    }
  }
}

// Every null pixel's count of non-null neighbours, those with any in their buckets.
[[gnu::always_inline]] inline void CountNonNullNeighbours(uint8_t* state, int w, int h,
                                                          std::ptrdiff_t stride,
                                                          const std::ptrdiff_t* stateStep,
                                                          CountBuckets& buckets) {
  // Null pixels are few in a real frame: eight state bytes at a time are passed over
  // while all are non-null. With the step above, on one core, median of 8 alternated
  // rounds at load 23-37: analysis_bench BM_FillFlatDirections_Frame 0.59x the time,
  // BM_FillFlatDirections_FlatBand 0.89x.
  constexpr uint64_t kAllNonNull = ~uint64_t{0};
  static_assert(kNonNull == 0xff);
  for (int y = 0; y < h; ++y) {
    CheckAbort();
    uint8_t* row = state + (y + 1) * stride + 1;
    for (int x = 0; x < w; ++x) {
      uint8_t* s = row + x;
      if (x + 8 <= w) {
        uint64_t eight;
        std::memcpy(&eight, s, 8);
        if (eight == kAllNonNull) {
          x += 7;
          continue;
        }
      }
      if (*s == kNonNull) continue;
      uint8_t count = 0;
      for (int k = 0; k < 8; ++k) count += s[stateStep[k]] == kNonNull;
      *s = count;
      if (count > 0) buckets.Insert(count, static_cast<std::size_t>(s - state));
    }
  }
}

// Fills chain after chain, each from the first pixel of the highest count and on to
// the neighbour that then has the most non-null neighbours, until no null pixel with a
// non-null neighbour is left.
template <typename T>
[[gnu::always_inline]] inline void FillChains(KyImage& image, const NullBand& band,
                                              uint8_t* state, std::ptrdiff_t stride,
                                              const std::ptrdiff_t* stateStep,
                                              const std::ptrdiff_t* pixelStep,
                                              CountBuckets& buckets) {
  const int h = image.height;
  long long filled = 0;
  for (bool firstScan = true;; firstScan = false) {
    // Every later scan would check for an abort once per row as well; the buckets
    // stand in for the scan, the checks are still made.
    if (!firstScan) {
      for (int y = 0; y < h; ++y) CheckAbort();
    }
    const long long start = buckets.FirstOfHighest();
    if (start < 0) break;
    std::ptrdiff_t pi = static_cast<std::ptrdiff_t>(start);
    uint8_t* p = image.PixelAddress(static_cast<int>(pi % stride) - 1,
                                    static_cast<int>(pi / stride) - 1);
    for (;;) {
      // Fill p with the mean of its non-null neighbours, channel by channel.
      float sum0 = 0.0f, sum1 = 0.0f;
      const uint8_t* first = nullptr;
      int count = 0;
      for (int k = 0; k < 8; ++k) {
        if (state[pi + stateStep[k]] != kNonNull) continue;
        const uint8_t* q = p + pixelStep[k];
        if (first == nullptr) first = q;
        sum0 += static_cast<float>(LoadValue<T>(q));
        sum1 += static_cast<float>(LoadValue<T>(q + sizeof(T)));
        ++count;
      }
      const float divisor = static_cast<float>(count);
      StoreValue<T>(p, sum0 / divisor + band.offset);
      StoreValue<T>(p + sizeof(T), sum1 / divisor + band.offset);
      // Opposite directions can average to nothing: then p takes its first non-null
      // neighbour's direction instead.
      if (IsNullPixel<T>(p, band)) std::memcpy(p, first, 2 * sizeof(T));

      // p is no longer null: its null neighbours each gain one non-null neighbour.
      buckets.Remove(state[pi], static_cast<std::size_t>(pi));
      state[pi] = kNonNull;
      int next = -1, bestCount = 0;
      for (int k = 0; k < 8; ++k) {
        const std::ptrdiff_t qi = pi + stateStep[k];
        const uint8_t s = state[qi];
        if (s >= kOutside) continue;
        if (s > 0) buckets.Remove(s, static_cast<std::size_t>(qi));
        state[qi] = static_cast<uint8_t>(s + 1);
        buckets.Insert(s + 1, static_cast<std::size_t>(qi));
        if (s + 1 > bestCount) bestCount = s + 1, next = k;
      }
      if (++filled % 1000 == 0) CheckAbort();
      if (next < 0) break;
      pi += stateStep[next];
      p += pixelStep[next];
    }
  }
}

// Visits every chain the scan-and-chain procedure would, in the same order, with the
// same choices: every null pixel's count of non-null neighbours is kept up to date as
// pixels are filled, and the scan's choice (the first pixel, in row-major order, of the
// highest count) is read from the buckets instead of from a rescan of the image.
template <typename T>
void FillFlat(KyImage& image) {
  const int w = image.width, h = image.height;
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(w) + 2;
  const std::size_t n = static_cast<std::size_t>(stride) * (static_cast<std::size_t>(h) + 2);
  const NullBand band = BandOf(image.pixelType);
  const std::size_t bucketWords = CountBuckets::WordsFor(n);
  ScratchBuffer stateBuffer((n + 3) / 4);
  ScratchBuffer bucketBuffer(bucketWords * 2);
  uint8_t* state = reinterpret_cast<uint8_t*>(stateBuffer.get());
  CountBuckets buckets(reinterpret_cast<uint64_t*>(bucketBuffer.get()), n);

  // Neighbour steps in the state array and in the image, in the neighbour order.
  std::ptrdiff_t stateStep[8], pixelStep[8];
  for (int k = 0; k < 8; ++k) {
    stateStep[k] = kNeighbourDy[k] * stride + kNeighbourDx[k];
    pixelStep[k] = kNeighbourDy[k] * static_cast<std::ptrdiff_t>(image.rowStep) +
                   kNeighbourDx[k] * static_cast<std::ptrdiff_t>(image.bytesPerPixel);
  }

  std::memset(state, kOutside, n);
  MarkNullPixels<T>(image, band, state, stride);
  CountNonNullNeighbours(state, w, h, stride, stateStep, buckets);
  FillChains<T>(image, band, state, stride, stateStep, pixelStep, buckets);
}

}  // namespace

void Gradient(KyImage& dst, const KyImage& src) {
  using Routine = void (*)(KyImage&, const KyImage&);
  Routine routine = nullptr;
  if (dst.pixelType == Float && src.pixelType == Float) {
    routine = GradientTyped<Float, float>;
  } else if (dst.pixelType == UShort && src.pixelType == UChar) {
    routine = GradientTyped<UShort, uint8_t>;
  } else if (dst.pixelType == UChar && src.pixelType == UShort) {
    routine = GradientTyped<UChar, uint16_t>;
  } else if (dst.pixelType == UChar && src.pixelType == UChar) {
    routine = GradientTyped<UChar, uint8_t>;
  }
  if (routine == nullptr) {
    std::fputs("Gradient for these data types not implemented!\n", stderr);
    return;
  }
  if (dst.channels != 2 || src.channels < 1 || dst.width != src.width ||
      dst.height != src.height || dst.data == nullptr || src.data == nullptr) {
    std::fputs("Gradient needs a two-channel destination of the source's size\n", stderr);
    return;
  }
  if (src.width <= 0 || src.height <= 0) return;
  routine(dst, src);
}

void FillFlatDirections(KyImage& directions) {
  const int type = directions.pixelType;
  if ((type != UChar && type != UShort && type != Float) || directions.channels != 2 ||
      directions.width <= 0 || directions.height <= 0 || directions.data == nullptr) {
    return;
  }
  if (type == UChar) {
    FillFlat<uint8_t>(directions);
  } else if (type == UShort) {
    FillFlat<uint16_t>(directions);
  } else {
    FillFlat<float>(directions);
  }
}

}  // namespace vellicor
