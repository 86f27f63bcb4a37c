// Vector forms: the weighted sums of both passes are written once on GCC vector types
// and compiled for the baseline (four floats a register), AVX2 (eight) and AVX-512
// (sixteen), chosen once per call; each lane adds its products in the list's order from
// +0, as the scalar sum does. SSE2 also moves floats (4 x 4 transposes between row and
// column order). Oracle: the literal form in analysis/tests/resample_test.cpp
// (MatchesLiteralFormBitForBit) on every vector path.
//
// Threads: both passes hand out their blocks (rows, then columns), each with work
// buffers of its own thread; a block's sums are the same whoever makes them.
// painter_bench resampling_ms at 1920 x 1080: 18.3 ms on one thread, 6 to 8 ms on 15.
#include "analysis/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "analysis/detail/SampleRuns.h"
#include "image/FloatRow.h"
#include "image/Parallel.h"
#include "image/Progress.h"
#include "image/Scratch.h"
#include "image/VectorPath.h"

namespace vellicor {

namespace {

using analysis_detail::ReadSamples;
using analysis_detail::WriteSamples;

float CubicBSpline(float t) {
  const double x = t;
  if (x < 1.0) return static_cast<float>(0.5 * x * x * x - x * x + 2.0 / 3.0);
  if (x < 2.0) return static_cast<float>((2.0 - x) * (2.0 - x) * (2.0 - x) / 6.0);
  return 0.0f;
}

[[maybe_unused]] const bool gBSplineBuilt = (BSplineTable(), true);

struct Entry {
  int32_t index;
  float weight;
};

struct ListHeader {
  int32_t count;
  int32_t first;  // index of the first entry in the entry buffer
};

struct Lists {
  const ListHeader* headers;
  const Entry* entries;
};

// The contribution lists of one axis: scale s, source length n, output length m.
// Entries that still fall outside the source after the reflection are left out (they
// would be skipped by the sums anyway).
Lists BuildLists(ResampleWork& work, float s, int n, int m, ResampleFilter filter,
                 float support) {
  const float inverse = 1.0f / s;
  const bool reducing = s < 1.0f;
  const float reach = reducing ? support * inverse : support;
  // Each position owns a slice of floor(2 (reach + 1)) entries; the float rounding of
  // a window's ends can never make it hold more, but the slice is sized from the
  // windows themselves as well so that no list can overrun its neighbour.
  double sliceSize = std::floor(2.0 * (static_cast<double>(reach) + 1.0));
  for (int i = 0; i < m; ++i) {
    const float centre = static_cast<float>(i) * inverse;
    const double count = std::floor(static_cast<double>(centre + reach)) -
                         std::ceil(static_cast<double>(centre - reach)) + 1.0;
    sliceSize = std::max(sliceSize, count);
  }
  const double totalEntries = sliceSize * m;
  if (!(totalEntries < static_cast<double>(std::numeric_limits<int32_t>::max()))) {
    throw KyErrMemory;
  }
  const int slice = static_cast<int>(sliceSize);
  auto* headers = static_cast<ListHeader*>(
      work.Reserve(ResampleWork::kHeaders, sizeof(ListHeader) * static_cast<std::size_t>(m)));
  auto* entries = static_cast<Entry*>(work.Reserve(
      ResampleWork::kEntries, sizeof(Entry) * static_cast<std::size_t>(totalEntries)));
  for (int i = 0; i < m; ++i) {
    const float centre = static_cast<float>(i) * inverse;
    const int left = static_cast<int>(std::ceil(centre - reach));
    const int right = static_cast<int>(std::floor(centre + reach));
    ListHeader& header = headers[i];
    header.first = i * slice;
    header.count = 0;
    for (int j = left; j <= right; ++j) {
      const float distance = centre - static_cast<float>(j);
      const float weight = reducing ? filter(distance * s) * s : filter(distance);
      const int index = j < 0 ? -j : (j >= n ? 2 * n - j - 1 : j);
      if (index < 0 || index >= n) continue;
      entries[header.first + header.count++] = Entry{index, weight};
    }
  }
  return Lists{headers, entries};
}

// Written as selects so that the loops over it vectorise (maxps / minps keep v when it
// is NaN, as these comparisons do).
inline float Clamp255(float v) {
  v = 0.0f > v ? 0.0f : v;
  return 255.0f < v ? 255.0f : v;
}

using Floats4 = float __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));
using Floats16 = float __attribute__((vector_size(64)));

// Clamp255 lane by lane, stored at p. Vectors pass only by reference, whose calling
// convention does not depend on the instruction set.
template <typename V>
[[gnu::always_inline]] inline void StoreClamped(float* p, V& v) {
  const V zero = {};
  const V top = zero + 255.0f;
  v = zero > v ? zero : v;
  v = top < v ? top : v;
  StoreVector(p, v);
}

// The outputs of positions p0 .. p1-1 of one axis, `stride` contiguous floats each, at
// out + (p - p0) * outStep: every float is the clamped sum, from +0 and in the list's
// order, of weight x the float at the same offset of source line `index` (in + index x
// stride). The sums stay in registers over the whole list: summed in place in memory
// they were four fifths of the resampling's instructions (callgrind, analysis_bench
// BM_Resample_1080UCharToHalfFloat: 67 -> 28 million with AVX2).
template <typename V>
[[gnu::always_inline]] inline void SumLists(float* out, std::size_t outStep, const float* in,
                                            std::size_t stride, const Lists& lists, int p0,
                                            int p1) {
  constexpr std::size_t n = sizeof(V) / sizeof(float);
  for (int p = p0; p < p1; ++p, out += outStep) {
    const ListHeader& header = lists.headers[p];
    const Entry* e = lists.entries + header.first;
    std::size_t i = 0;
    for (; i + 4 * n <= stride; i += 4 * n) {
      V a0 = {}, a1 = {}, a2 = {}, a3 = {};
      for (int k = 0; k < header.count; ++k) {
        const float w = e[k].weight;
        const float* s = in + static_cast<std::size_t>(e[k].index) * stride + i;
        V v0, v1, v2, v3;
        LoadVector(v0, s);
        LoadVector(v1, s + n);
        LoadVector(v2, s + 2 * n);
        LoadVector(v3, s + 3 * n);
        a0 += w * v0;
        a1 += w * v1;
        a2 += w * v2;
        a3 += w * v3;
      }
      StoreClamped(out + i, a0);
      StoreClamped(out + i + n, a1);
      StoreClamped(out + i + 2 * n, a2);
      StoreClamped(out + i + 3 * n, a3);
    }
    // Two where four do not fit: the 32 floats of a block of rows are two AVX-512
    // registers, which summed one at a time wait on each addition (analysis_bench
    // BM_Resample_1080UCharToHalfFloat, AVX-512, one core at load 16: 4.0 -> 3.7 ms).
    for (; i + 2 * n <= stride; i += 2 * n) {
      V a0 = {}, a1 = {};
      for (int k = 0; k < header.count; ++k) {
        const float w = e[k].weight;
        const float* s = in + static_cast<std::size_t>(e[k].index) * stride + i;
        V v0, v1;
        LoadVector(v0, s);
        LoadVector(v1, s + n);
        a0 += w * v0;
        a1 += w * v1;
      }
      StoreClamped(out + i, a0);
      StoreClamped(out + i + n, a1);
    }
    for (; i + n <= stride; i += n) {
      V a = {};
      for (int k = 0; k < header.count; ++k) {
        V v;
        LoadVector(v, in + static_cast<std::size_t>(e[k].index) * stride + i);
        a += e[k].weight * v;
      }
      StoreClamped(out + i, a);
    }
    for (; i < stride; ++i) {
      float a = 0.0f;
      for (int k = 0; k < header.count; ++k) {
        a += e[k].weight * in[static_cast<std::size_t>(e[k].index) * stride + i];
      }
      out[i] = Clamp255(a);
    }
  }
}

using SumListsFn = void (*)(float*, std::size_t, const float*, std::size_t, const Lists&, int,
                            int);

void SumListsSse2(float* out, std::size_t outStep, const float* in, std::size_t stride,
                  const Lists& lists, int p0, int p1) {
  SumLists<Floats4>(out, outStep, in, stride, lists, p0, p1);
}
[[gnu::target(VELLICOR_AVX2_TARGET)]] void SumListsAvx2(float* out, std::size_t outStep,
                                                        const float* in, std::size_t stride,
                                                        const Lists& lists, int p0, int p1) {
  SumLists<Floats8>(out, outStep, in, stride, lists, p0, p1);
}
[[gnu::target(VELLICOR_AVX512_TARGET)]] void SumListsAvx512(float* out, std::size_t outStep,
                                                            const float* in, std::size_t stride,
                                                            const Lists& lists, int p0, int p1) {
  SumLists<Floats16>(out, outStep, in, stride, lists, p0, p1);
}

SumListsFn ChooseSums() {
  return UseAvx512() ? SumListsAvx512 : UseAvx2() ? SumListsAvx2 : SumListsSse2;
}

bool Compatible(const KyImage& dst, const KyImage& src, float support) {
  return dst.channels == src.channels && dst.channels > 0 && dst.width > 0 &&
         dst.height > 0 && src.width > 0 && src.height > 0 && dst.data != nullptr &&
         src.data != nullptr && support >= 0.0f && std::isfinite(support);
}

// The passes work on blocks of neighbouring columns (rows), this many floats wide.
constexpr int kBlockFloats = 64;
constexpr int kRowBlockFloats = 32;

// Source rows y0 .. y0 + rows - 1 turned column-major into `in`: each source column's
// samples of all the rows side by side (stride rows x channels floats a column). `row`
// holds four rows of samples.
void ReadBlockColumns(const KyImage& src, int y0, int rows, float* row, float* in, bool wide) {
  const int channels = src.channels;
  const int srcW = src.width;
  const std::size_t stride = static_cast<std::size_t>(rows) * channels;
  int b = 0;
#if defined(__SSE2__)
  // One channel: four rows at a time, turned column-major by 4 x 4 transposes.
  if (channels == 1) {
    for (; b + 4 <= rows; b += 4) {
      float* r[4] = {row, row + srcW, row + 2 * static_cast<std::size_t>(srcW),
                     row + 3 * static_cast<std::size_t>(srcW)};
      for (int q = 0; q < 4; ++q)
        ReadSamples(src.PixelAddress(0, y0 + b + q), srcW, src.pixelType, r[q], wide);
      int j = 0;
      for (; j + 4 <= srcW; j += 4) {
        __m128 v0 = _mm_loadu_ps(r[0] + j), v1 = _mm_loadu_ps(r[1] + j);
        __m128 v2 = _mm_loadu_ps(r[2] + j), v3 = _mm_loadu_ps(r[3] + j);
        _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
        _mm_storeu_ps(in + (j + 0) * stride + b, v0);
        _mm_storeu_ps(in + (j + 1) * stride + b, v1);
        _mm_storeu_ps(in + (j + 2) * stride + b, v2);
        _mm_storeu_ps(in + (j + 3) * stride + b, v3);
      }
      for (; j < srcW; ++j)
        for (int q = 0; q < 4; ++q) in[j * stride + b + q] = r[q][j];
    }
  }
#endif
  for (; b < rows; ++b) {
    ReadSamples(src.PixelAddress(0, y0 + b), srcW * channels, src.pixelType, row, wide);
    for (int j = 0; j < srcW; ++j)
      for (int c = 0; c < channels; ++c)
        in[j * stride + b * channels + c] = row[j * channels + c];
  }
}

// The column-major sums `out` of a block of rows back to rows y0 .. y0 + rows - 1 of
// `mid`, through `row` (room for four rows).
void WriteBlockRows(KyImage& mid, int y0, int rows, const float* out, float* row, bool wide) {
  const int channels = mid.channels;
  const int dstW = mid.width;
  const std::size_t stride = static_cast<std::size_t>(rows) * channels;
  int b = 0;
#if defined(__SSE2__)
  if (channels == 1) {
    for (; b + 4 <= rows; b += 4) {
      float* r[4] = {row, row + dstW, row + 2 * static_cast<std::size_t>(dstW),
                     row + 3 * static_cast<std::size_t>(dstW)};
      int x = 0;
      for (; x + 4 <= dstW; x += 4) {
        __m128 v0 = _mm_loadu_ps(out + (x + 0) * stride + b);
        __m128 v1 = _mm_loadu_ps(out + (x + 1) * stride + b);
        __m128 v2 = _mm_loadu_ps(out + (x + 2) * stride + b);
        __m128 v3 = _mm_loadu_ps(out + (x + 3) * stride + b);
        _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
        _mm_storeu_ps(r[0] + x, v0);
        _mm_storeu_ps(r[1] + x, v1);
        _mm_storeu_ps(r[2] + x, v2);
        _mm_storeu_ps(r[3] + x, v3);
      }
      for (; x < dstW; ++x)
        for (int q = 0; q < 4; ++q) r[q][x] = out[x * stride + b + q];
      for (int q = 0; q < 4; ++q)
        WriteSamples(mid.PixelAddress(0, y0 + b + q), dstW, mid.pixelType, r[q], 0.0f, wide);
    }
  }
#endif
  for (; b < rows; ++b) {
    for (int x = 0; x < dstW; ++x)
      for (int c = 0; c < channels; ++c)
        row[x * channels + c] = out[x * stride + b * channels + c];
    WriteSamples(mid.PixelAddress(0, y0 + b), dstW * channels, mid.pixelType, row, 0.0f, wide);
  }
}

// Pass 1, along rows, a block of neighbouring rows at a time: the block is held
// column-major (each source column's samples of all the block's rows side by side),
// so every output column of the block is a sum of whole source columns and the
// multiply-adds run over contiguous floats instead of one gathered sample each.
// Progress: row y of the source is (y + 1) / total.
void ResampleRows(KyImage& mid, const KyImage& src, const Lists& lists, SumListsFn sums,
                  bool wide, float total) {
  const int channels = src.channels;
  const int srcW = src.width, srcH = src.height;
  const int dstW = mid.width;
  const int block = std::max(1, std::min(srcH, kRowBlockFloats / channels));
  // Room for four rows: the one-channel transposes move four at a time.
  const std::size_t rowFloats =
      static_cast<std::size_t>(std::max(srcW, dstW)) * std::max(channels, 4);
  const std::size_t inFloats = static_cast<std::size_t>(srcW) * block * channels;
  const std::size_t outFloats = static_cast<std::size_t>(dstW) * block * channels;
  const SlotBuffers buffers(rowFloats + inFloats + outFloats);
  const int blocks = (srcH + block - 1) / block;
  // Blocks at once; the progress of a run of blocks is told on the calling thread
  // before the run.
  ParallelForInRuns(
      blocks, 1, ProgressWanted() ? 4 : 1,
      [&](int b0, int b1) {
        for (int y = b0 * block; y < std::min(srcH, b1 * block); ++y) {
          ReportProgress(static_cast<float>(y + 1) / total);
        }
      },
      [&](int b0, int b1) {
        float* const row = buffers.Mine();
        float* const in = row + rowFloats;
        float* const out = in + inFloats;
        for (int y0 = b0 * block; y0 < std::min(srcH, b1 * block); y0 += block) {
          const int rows = std::min(block, srcH - y0);
          const std::size_t stride = static_cast<std::size_t>(rows) * channels;
          ReadBlockColumns(src, y0, rows, row, in, wide);
          sums(out, stride, in, stride, lists, 0, dstW);
          WriteBlockRows(mid, y0, rows, out, row, wide);
        }
      });
}

// Pass 2, along columns, a block of neighbouring columns at a time: each output row
// of the block is a sum of whole source rows of the block. A 960-wide frame has only
// 15 blocks, so each block is cut again into runs of output rows, and a piece reads
// only the source rows its outputs reach: every output is still the same sum
// (painter_bench resampling_ms at 1920 x 1080 on 15 threads). Progress: column x is
// (mid.height + x + 1) / total.
void ResampleColumns(KyImage& dst, const KyImage& mid, const Lists& lists, SumListsFn sums,
                     bool wide, float total) {
  const int channels = mid.channels;
  const int srcH = mid.height;
  const int dstW = dst.width, dstH = dst.height;
  const int block = std::max(1, std::min(dstW, kBlockFloats / channels));
  const std::size_t inFloats = static_cast<std::size_t>(block) * channels * srcH;
  const SlotBuffers buffers(inFloats + static_cast<std::size_t>(block) * channels);
  const int blocks = (dstW + block - 1) / block;
  constexpr int kOutputRows = 128;
  const int runsOfRows = (dstH + kOutputRows - 1) / kOutputRows;
  ParallelForInRuns(
      blocks * runsOfRows, 1, ProgressWanted() ? 4 : 1,
      [&](int p0, int p1) {
        // A block's columns are told with its first run of rows.
        for (int p = p0; p < p1; ++p) {
          if (p % runsOfRows != 0) continue;
          const int x0 = p / runsOfRows * block;
          for (int x = x0; x < std::min(dstW, x0 + block); ++x) {
            ReportProgress(static_cast<float>(srcH + x + 1) / total);
          }
        }
      },
      [&](int p0, int p1) {
        float* const in = buffers.Mine();
        float* const out = in + inFloats;
        for (int p = p0; p < p1; ++p) {
          const int x0 = p / runsOfRows * block;
          const int y0 = p % runsOfRows * kOutputRows;
          const int y1 = std::min(dstH, y0 + kOutputRows);
          const int columns = std::min(block, dstW - x0);
          const int stride = columns * channels;
          int lo = srcH, hi = -1;
          for (int y = y0; y < y1; ++y) {
            const ListHeader& header = lists.headers[y];
            for (int k = 0; k < header.count; ++k) {
              lo = std::min(lo, lists.entries[header.first + k].index);
              hi = std::max(hi, lists.entries[header.first + k].index);
            }
          }
          for (int y = lo; y <= hi; ++y) {
            ReadSamples(mid.PixelAddress(x0, y), stride, mid.pixelType,
                        in + static_cast<std::size_t>(y) * stride, wide);
          }
          for (int y = y0; y < y1; ++y) {
            sums(out, 0, in, static_cast<std::size_t>(stride), lists, y, y + 1);
            WriteSamples(dst.PixelAddress(x0, y), stride, dst.pixelType, out, 0.0f, wide);
          }
        }
      });
}

void RunResample(KyImage& dst, const KyImage& src, ResampleFilter filter, float support,
                 ResampleWork& work) {
  const int srcW = src.width, srcH = src.height;
  const int dstW = dst.width, dstH = dst.height;
  const float sx = static_cast<float>(dstW) / static_cast<float>(srcW);
  const float sy = static_cast<float>(dstH) / static_cast<float>(srcH);
  const float total = static_cast<float>(dstW + srcH);
  const SumListsFn sums = ChooseSums();
  const bool wide = UseAvx2();

  // The intermediate image: destination width, source height, source format.
  const std::size_t midBytes = static_cast<std::size_t>(dstW) * srcH * src.bytesPerPixel;
  void* midPixels = work.Reserve(ResampleWork::kPixels, midBytes);
  KyImage mid(midPixels, dstW, srcH, src.channels, src.pixelType, 0);

  ResampleRows(mid, src, BuildLists(work, sx, srcW, dstW, filter, support), sums, wide, total);
  ResampleColumns(dst, mid, BuildLists(work, sy, srcH, dstH, filter, support), sums, wide,
                  total);
}

}  // namespace

const KyLookupTable& BSplineTable() {
  static float samples[300];
  static const KyLookupTable table(samples, 300, 0.0f, 2.0f, CubicBSpline);
  return table;
}

float BSplineFilter(float x) {
  const float a = std::fabs(x);
  if (!(a <= 2.0f)) return 0.0f;  // also NaN, which has no table index
  return BSplineTable().LookupNearest(a);
}

ResampleWork::~ResampleWork() {
  for (void* buffer : buffers) FreeMemory(buffer);
}

void* ResampleWork::Reserve(int slot, std::size_t bytes) {
  if (bytes > capacities[slot] || buffers[slot] == nullptr) {
    FreeMemory(buffers[slot]);
    buffers[slot] = nullptr;
    capacities[slot] = 0;
    buffers[slot] = AllocOrThrow(bytes);
    capacities[slot] = bytes;
  }
  return buffers[slot];
}

void Resample(KyImage& dst, const KyImage& src, ResampleFilter filter, float support,
              ResampleWork* work) {
  if (filter == nullptr || !Compatible(dst, src, support)) {
    std::fputs("Resample cannot resize these images\n", stderr);
    return;
  }
  if (work != nullptr) {
    RunResample(dst, src, filter, support, *work);
  } else {
    ResampleWork own;
    RunResample(dst, src, filter, support, own);
  }
}

void ResampleBSpline(KyImage& dst, const KyImage& src, ResampleWork* work) {
  Resample(dst, src, BSplineFilter, 2.0f, work);
}

}  // namespace vellicor
