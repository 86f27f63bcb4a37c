// Vector forms: the filter loops are written once on GCC vector types and compiled for
// the baseline (four floats a register), AVX2 (eight) and AVX-512 (sixteen), chosen
// per pass by UseAvx2() and UseAvx512(). AVX-512 against AVX2, the minimum of 15 runs
// on one core of a shared machine: analysis_bench BM_GaussianBlur_Float3/w:960/h:540
// 2.0 -> 1.8 ms (2.5 -> 2.3 busier), flow_bench BM_OpticalFlow/w:960/h:540/threads:1
// 28.1 -> 26.3 ms. Oracle: the literal kernels in analysis/tests/smoothing_test.cpp
// (GaussianMatchesLiteral, BinomialBlur.MatchesLiteralAndRenormalisesItsEnds) on
// every vector path.
#include "analysis/Smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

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

// The vertical pass filters a block of this many neighbouring floats of every row at a
// time: the block's samples of one row are contiguous, so the column buffer is filled
// row by row, and each output row of the block is one run of contiguous sums. Channels
// do not matter there, as every sample is smoothed with the same kernel. 64 floats are
// one run of the widest loop below, and the rows one sum reads stay in the first-level
// cache as the block is filtered downwards (32 and 128 were slower).
constexpr int kBlockFloats = 64;

// Four, eight or sixteen floats in one register. The loops are written once with these
// and compiled for any x86-64 (SSE2), for AVX2 and for AVX-512; each lane does exactly
// the scalar operations in the scalar order (no fused multiply-add is ever enabled), so
// all give the bits of a plain loop.
using Floats4 = float __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));
using Floats16 = float __attribute__((vector_size(64)));

// acc += w * p[0 .. lanes-1], p unaligned. Vectors only ever pass by reference, whose
// calling convention does not depend on the instruction set.
template <typename V>
[[gnu::always_inline]] inline void AddProduct(V& acc, float w, const float* p) {
  V x;
  LoadVector(x, p);
  acc += w * x;
}

// out[j] for j = 0 .. m-1 is the sum over t = 0 .. taps-1 of k[t] * in[j + t * step],
// started from 0 and added from t = 0 up, then divided by `used` when kDivide: the
// form of every output of a pass, whether the lanes are the channels of one position,
// a run of interleaved positions of a row, or the columns of a block.
template <typename V, bool kDivide>
[[gnu::always_inline]] inline void SumTaps(const float* in, std::ptrdiff_t step, FloatRow out,
                                           std::ptrdiff_t m, const float* k, int taps,
                                           float used) {
  constexpr int n = sizeof(V) / sizeof(float);
  std::ptrdiff_t j = 0;
  // Eight registers of sums: enough independent additions to hide their latency.
  for (; j + 8 * n <= m; j += 8 * n) {
    V a0 = {}, a1 = {}, a2 = {}, a3 = {}, a4 = {}, a5 = {}, a6 = {}, a7 = {};
    const float* s = in + j;
    for (int t = 0; t < taps; ++t, s += step) {
      const float w = k[t];
      AddProduct(a0, w, s);
      AddProduct(a1, w, s + n);
      AddProduct(a2, w, s + 2 * n);
      AddProduct(a3, w, s + 3 * n);
      AddProduct(a4, w, s + 4 * n);
      AddProduct(a5, w, s + 5 * n);
      AddProduct(a6, w, s + 6 * n);
      AddProduct(a7, w, s + 7 * n);
    }
    if (kDivide) {
      a0 /= used; a1 /= used; a2 /= used; a3 /= used;
      a4 /= used; a5 /= used; a6 /= used; a7 /= used;
    }
    uint8_t* o = out.At(j);
    constexpr int b = sizeof(V);
    StoreVector(o, a0); StoreVector(o + b, a1); StoreVector(o + 2 * b, a2);
    StoreVector(o + 3 * b, a3); StoreVector(o + 4 * b, a4); StoreVector(o + 5 * b, a5);
    StoreVector(o + 6 * b, a6); StoreVector(o + 7 * b, a7);
  }
  // Four registers where eight do not fit: a block of the vertical pass is 64 floats,
  // four AVX-512 registers, which one register at a time summed in a chain of dependent
  // additions. AVX-512, one core of a machine loaded 22, minimum of 30 runs:
  // analysis_bench BM_GaussianBlur_Float3/w:960/h:540 3.0 -> 2.6 ms, flow_bench
  // BM_OpticalFlow/w:960/h:540/threads:1 51 -> 45 ms.
  for (; j + 4 * n <= m; j += 4 * n) {
    V a0 = {}, a1 = {}, a2 = {}, a3 = {};
    const float* s = in + j;
    for (int t = 0; t < taps; ++t, s += step) {
      const float w = k[t];
      AddProduct(a0, w, s);
      AddProduct(a1, w, s + n);
      AddProduct(a2, w, s + 2 * n);
      AddProduct(a3, w, s + 3 * n);
    }
    if (kDivide) {
      a0 /= used; a1 /= used; a2 /= used; a3 /= used;
    }
    uint8_t* o = out.At(j);
    constexpr int b = sizeof(V);
    StoreVector(o, a0); StoreVector(o + b, a1); StoreVector(o + 2 * b, a2);
    StoreVector(o + 3 * b, a3);
  }
  for (; j + n <= m; j += n) {
    V a = {};
    const float* s = in + j;
    for (int t = 0; t < taps; ++t, s += step) AddProduct(a, k[t], s);
    if (kDivide) a /= used;
    StoreVector(out.At(j), a);
  }
  for (; j < m; ++j) {
    float a = 0.0f;
    const float* s = in + j;
    for (int t = 0; t < taps; ++t, s += step) a += k[t] * *s;
    if (kDivide) a /= used;
    out.Set(j, a);
  }
}

// SumTaps<V, false> of two outputs a step apart, out0 from `in` and out1 from
// `in + step`, each lane's sum in the same order as alone: a block of the vertical pass
// is only four AVX-512 registers wide, and four chains of dependent additions leave the
// adders waiting; two rows at once make eight, and every sample loaded serves both.
// AVX-512, analysis_bench BM_GaussianBlur_Float3/w:960/h:540 0.93x and flow_bench
// BM_OpticalFlow/w:960/h:540/threads:1, median of 12 alternated rounds at load 6-16:
// 0.93x the time of one row at a time (threads:15 unchanged).
template <typename V>
[[gnu::always_inline]] inline void SumTapsPair(const float* in, std::ptrdiff_t step,
                                               FloatRow out0, FloatRow out1, std::ptrdiff_t m,
                                               const float* k, int taps) {
  constexpr int n = sizeof(V) / sizeof(float);
  std::ptrdiff_t j = 0;
  for (; j + 4 * n <= m; j += 4 * n) {
    V a0 = {}, a1 = {}, a2 = {}, a3 = {};
    V b0 = {}, b1 = {}, b2 = {}, b3 = {};
    const float* s = in + j;
    V x0, x1, x2, x3;
    LoadVector(x0, s); LoadVector(x1, s + n); LoadVector(x2, s + 2 * n); LoadVector(x3, s + 3 * n);
    for (int t = 0; t < taps; ++t) {
      const float w = k[t];
      a0 += w * x0; a1 += w * x1; a2 += w * x2; a3 += w * x3;
      s += step;
      LoadVector(x0, s); LoadVector(x1, s + n); LoadVector(x2, s + 2 * n); LoadVector(x3, s + 3 * n);
      b0 += w * x0; b1 += w * x1; b2 += w * x2; b3 += w * x3;
    }
    constexpr int b = sizeof(V);
    uint8_t* o = out0.At(j);
    StoreVector(o, a0); StoreVector(o + b, a1); StoreVector(o + 2 * b, a2); StoreVector(o + 3 * b, a3);
    o = out1.At(j);
    StoreVector(o, b0); StoreVector(o + b, b1); StoreVector(o + 2 * b, b2); StoreVector(o + 3 * b, b3);
  }
  if (j < m) {
    SumTaps<V, false>(in + j, step, out0.From(j), m - j, k, taps, 1.0f);
    SumTaps<V, false>(in + step + j, step, out1.From(j), m - j, k, taps, 1.0f);
  }
}

// The window of position x of a line of n positions, cut off by the line's ends: taps
// lo .. hi, and the sum of their weights, added in the same order as the samples.
struct CutWindow {
  int lo, hi;
  float used;
};

inline CutWindow Cut(int x, int n, const float* k, int r) {
  CutWindow c{std::max(0, x - r), std::min(n - 1, x + r), 0.0f};
  for (int j = c.lo; j <= c.hi; ++j) c.used += k[j - x + r];
  return c;
}

// The positions begin .. end-1 of a line of n whose whole window fits: r .. n-1-r, or
// none when the line is shorter than the kernel. Every other position is cut off.
inline void InteriorRange(int n, int r, int* begin, int* end) {
  *begin = n >= 2 * r + 1 ? r : n;
  *end = n >= 2 * r + 1 ? n - r : n;
}

struct SeparableFilter {
  const float* kernel;
  int radius;
  float offset;      // added to every output before it is stored
  bool reportProgress;
  RowMaker make = nullptr;  // when set, makes the rows the horizontal pass reads (Float)
  const void* makeContext = nullptr;
};

// One pass of a separable filter over an image, as its pieces see it.
struct Pass {
  KyImage& image;
  const KyImage& source;  // what the horizontal pass reads: the image itself, or one like it
  const SeparableFilter& f;
  int w, h, channels, type;
  bool direct;  // Float: read and written in place, without the offset
  int taps;
  int sampleBytes;
  int begin, end;  // the positions whose whole window fits (InteriorRange)
  int rowFloats;   // w x channels
  int block;       // floats of a block of the vertical pass
  const float* used = nullptr;  // per column, the weight of its cut-off window
};

// Rows y0 .. y1-1 of the horizontal pass: each row is read into `buffer`, and its
// outputs go straight back into the image (through the buffer's second half when they
// need converting). Float images skip the offset, which is 0 for them: a sum started
// from +0 is never -0, so adding 0 would change no bit.
template <typename V>
[[gnu::always_inline]] inline void FilterRows(const Pass& p, int y0, int y1, float* buffer) {
  const int count = p.rowFloats;
  const int channels = p.channels;
  const float* k = p.f.kernel;
  const int r = p.f.radius;
  // With room for the whole kernel the row sits between r positions of zeros: every
  // position, the cut-off ones too, is then one run of the wide loop over the full
  // kernel, and a cut-off one is divided after. The zeros add +0 to sums that are never
  // -0 (a sum started from +0 cannot become -0), before its first sample or after its
  // last, so they change no bit of what the cut-off window gives. The cut-off positions
  // were summed one at a time, with their windows worked out on every row. One core,
  // median of 8 alternated rounds at load 10-12, analysis_bench
  // BM_GaussianBlur_UShort/w:960/h:540/width:32 0.57x the time, width:4 0.85x,
  // BM_GaussianBlur_Float3/w:960/h:540 0.87x; flow_bench BM_OpticalFlow/w:960/h:540
  // threads:1 0.88x, threads:15 0.91x.
  const bool padded = p.begin < p.end;
  const int pad = padded ? r * channels : 0;
  float* const line = buffer + pad;
  float* const outBuffer = buffer + count + 2 * pad;
  if (padded) {
    std::fill(buffer, line, 0.0f);
    std::fill(line + count, line + count + pad, 0.0f);
  }
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = p.image.PixelAddress(0, y);
    // A made row goes straight into the pass: making the flow's images whole and then
    // blurring them wrote and read each once more (flow_bench BM_OpticalFlow).
    if (p.f.make != nullptr) {
      p.f.make(p.f.makeContext, y, line);
    } else {
      ReadSamples(p.source.PixelAddress(0, y), count, p.type, line);
    }
    const FloatRow out = p.direct ? FloatRow(row) : FloatRow(outBuffer);
    if (padded) {
      SumTaps<V, false>(buffer, channels, out, count, k, p.taps, 1.0f);
      for (int x = 0; x < p.w; ++x) {
        if (x == p.begin) x = p.end;
        if (x >= p.w) break;
        const float used = p.used[x];
        for (int c = x * channels; c < (x + 1) * channels; ++c) out.Set(c, out[c] / used);
      }
    } else {
      for (int x = 0; x < p.w; ++x) {
        const CutWindow c = Cut(x, p.w, k, r);
        SumTaps<V, true>(line + static_cast<std::ptrdiff_t>(c.lo) * channels, channels,
                         out.From(static_cast<std::ptrdiff_t>(x) * channels), channels,
                         k + (c.lo - x + r), c.hi - c.lo + 1, c.used);
      }
    }
    if (!p.direct) WriteSamples(row, count, p.type, outBuffer, p.f.offset);
  }
}

// Blocks b0 .. b1-1 of the vertical pass, each `block` neighbouring floats of every
// row: the block's column goes into `buffer`, its outputs back into the image.
template <typename V>
[[gnu::always_inline]] inline void FilterBlocks(const Pass& p, int b0, int b1, float* buffer) {
  const int h = p.h;
  const float* k = p.f.kernel;
  const int r = p.f.radius;
  float* const in = buffer;
  float* const outBuffer = in + static_cast<std::ptrdiff_t>(p.block) * h;
  for (int bi = b0; bi < b1; ++bi) {
    const int f0 = bi * p.block;
    const int m = std::min(p.block, p.rowFloats - f0);
    const std::ptrdiff_t byteOffset = static_cast<std::ptrdiff_t>(f0) * p.sampleBytes;
    for (int y = 0; y < h; ++y) {
      ReadSamples(p.image.PixelAddress(0, y) + byteOffset, m, p.type,
                  in + static_cast<std::ptrdiff_t>(y) * m);
    }
    // The converting path sums into two output buffers, the second for the pairs' second
    // rows.
    auto rowOut = [&](int y, int second = 0) {
      return p.direct ? FloatRow(p.image.PixelAddress(0, y) + byteOffset)
                      : FloatRow(outBuffer + second * p.block);
    };
    auto store = [&](int y, int second = 0) {
      if (!p.direct) {
        WriteSamples(p.image.PixelAddress(0, y) + byteOffset, m, p.type,
                     outBuffer + second * p.block, p.f.offset);
      }
    };
    int begin, end;
    InteriorRange(h, r, &begin, &end);
    int y = begin;
    // Two rows at a time on every type: the converting path too waited on its four
    // chains (analysis_bench BM_GaussianBlur_UShort/w:960/h:540 on one core, median of 8
    // alternated rounds at load 19-21: width:32 0.88x the time, width:4 0.91x).
    for (; y + 2 <= end; y += 2) {
      SumTapsPair<V>(in + static_cast<std::ptrdiff_t>(y - r) * m, m, rowOut(y), rowOut(y + 1, 1),
                     m, k, p.taps);
      store(y);
      store(y + 1, 1);
    }
    for (; y < end; ++y) {
      SumTaps<V, false>(in + static_cast<std::ptrdiff_t>(y - r) * m, m, rowOut(y), m, k, p.taps,
                        1.0f);
      store(y);
    }
    for (int y = 0; y < h; ++y) {
      if (y == begin) y = std::max(end, begin);
      if (y >= h) break;
      const CutWindow c = Cut(y, h, k, r);
      SumTaps<V, true>(in + static_cast<std::ptrdiff_t>(c.lo) * m, m, rowOut(y), m,
                       k + (c.lo - y + r), c.hi - c.lo + 1, c.used);
      store(y);
    }
  }
}

void FilterRowsSse2(const Pass& p, int y0, int y1, float* buffer) {
  FilterRows<Floats4>(p, y0, y1, buffer);
}
[[gnu::target(VELLICOR_AVX2_TARGET)]] void FilterRowsAvx2(const Pass& p, int y0, int y1,
                                                          float* buffer) {
  FilterRows<Floats8>(p, y0, y1, buffer);
}
[[gnu::target(VELLICOR_AVX512_TARGET)]] void FilterRowsAvx512(const Pass& p, int y0, int y1,
                                                              float* buffer) {
  FilterRows<Floats16>(p, y0, y1, buffer);
}
void FilterBlocksSse2(const Pass& p, int b0, int b1, float* buffer) {
  FilterBlocks<Floats4>(p, b0, b1, buffer);
}
[[gnu::target(VELLICOR_AVX2_TARGET)]] void FilterBlocksAvx2(const Pass& p, int b0, int b1,
                                                            float* buffer) {
  FilterBlocks<Floats8>(p, b0, b1, buffer);
}
[[gnu::target(VELLICOR_AVX512_TARGET)]] void FilterBlocksAvx512(const Pass& p, int b0, int b1,
                                                                float* buffer) {
  FilterBlocks<Floats16>(p, b0, b1, buffer);
}

// Both passes, each split over the threads: rows are independent in the horizontal
// pass and blocks of columns in the vertical one, so every output is the same sum
// whoever computes it (analysis_bench BM_GaussianBlur_* and BM_BinomialBlur_*).
void RunSeparable(KyImage& image, const KyImage& source, const SeparableFilter& f) {
  if (image.width <= 0 || image.height <= 0 || image.channels <= 0 || image.data == nullptr) {
    return;
  }
  const bool wide = UseAvx2();
  const bool widest = UseAvx512();
  const int rowFloats = image.width * image.channels;
  Pass p{image, source, f, image.width, image.height, image.channels, image.pixelType,
         image.pixelType == Float, 2 * f.radius + 1, BytesPerSample(image.pixelType),
         0, 0, rowFloats, std::min(rowFloats, kBlockFloats)};
  InteriorRange(p.w, f.radius, &p.begin, &p.end);
  const float total = static_cast<float>(p.w + p.h);
  // Progress goes to the hooks from the calling thread, row by row and column by column
  // as a single thread would tell it, a run of rows ahead of the pieces that filter
  // them; with nobody listening, one run.
  const int runs = f.reportProgress && ProgressWanted() ? 4 : 1;

  {
    // The cut-off columns' weights, the same on every row.
    ScratchBuffer usedBuffer(static_cast<std::size_t>(p.w));
    float* const used = usedBuffer.get();
    for (int x = 0; x < p.w; ++x) {
      if (x == p.begin) x = p.end;
      if (x >= p.w) break;
      used[x] = Cut(x, p.w, f.kernel, f.radius).used;
    }
    p.used = used;
    const std::size_t pad = p.begin < p.end ? static_cast<std::size_t>(f.radius) * p.channels : 0;
    const SlotBuffers buffers(static_cast<std::size_t>(rowFloats) * 2 + 2 * pad);
    auto rows = widest ? FilterRowsAvx512 : wide ? FilterRowsAvx2 : FilterRowsSse2;
    ParallelForInRuns(
        p.h, RowsPerPiece(rowFloats * p.taps / 8), runs,
        [&](int y0, int y1) {
          if (!f.reportProgress) return;
          for (int y = y0; y < y1; ++y) ReportProgress(static_cast<float>(y + 1) / total);
        },
        [&](int y0, int y1) { rows(p, y0, y1, buffers.Mine()); });
  }
  {
    const int blocks = (rowFloats + p.block - 1) / p.block;
    const SlotBuffers buffers(static_cast<std::size_t>(p.block) * (p.h + 2));
    auto filterBlocks = widest ? FilterBlocksAvx512 : wide ? FilterBlocksAvx2 : FilterBlocksSse2;
    int reported = 0;  // columns reported so far
    ParallelForInRuns(
        blocks, 1, runs,
        [&](int, int b1) {
          if (!f.reportProgress) return;
          // Every column that has samples in these blocks, before they are filtered.
          const int last = (std::min(rowFloats, b1 * p.block) - 1) / p.channels;
          for (; reported <= last; ++reported) {
            ReportProgress(static_cast<float>(p.h + reported + 1) / total);
          }
        },
        [&](int b0, int b1) { filterBlocks(p, b0, b1, buffers.Mine()); });
  }
}

// GaussianBlur, of the rows `make` makes when it is set.
void Gaussian(KyImage& image, float width, RowMaker make, const void* makeContext) {
  if (!(width < 1073741824.0f)) throw KyErrMemory;
  const int r = static_cast<int>(width);
  const float spread = static_cast<float>(static_cast<double>(width) * 0.3333333333333333);
  const float spread2 = spread * spread;
  const int taps = 2 * r + 1;
  ScratchBuffer kernelBuffer(static_cast<std::size_t>(taps));
  float* kernel = kernelBuffer.get();
  float sum = 0.0f;
  for (int d = -r; d <= r; ++d) {
    // The centre weighs 2^0 = 1 whatever the spread, also when spread^2 underflows.
    const float exponent = -static_cast<float>(static_cast<long long>(d) * d) / spread2;
    const float raw =
        d == 0 ? 1.0f : static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
    kernel[d + r] = raw;
    sum += raw;
  }
  for (int t = 0; t < taps; ++t) kernel[t] /= sum;
  const int type = image.pixelType;
  const float offset = (type == UChar || type == UShort) ? 0.5f : 0.0f;
  RunSeparable(image, image, SeparableFilter{kernel, r, offset, true, make, makeContext});
}

}  // namespace

void GaussianBlur(KyImage& image, float width) {
  if (!(width > 0.0f)) return;
  Gaussian(image, width, nullptr, nullptr);
}

void GaussianBlurMade(KyImage& image, float width, RowMaker make, const void* context) {
  if (image.pixelType != Float) {
    std::fputs("smoothing makes rows only into Float images\n", stderr);
    return;
  }
  if (width > 0.0f) {
    Gaussian(image, width, make, context);
    return;
  }
  const int floats = image.width * image.channels;
  const SlotBuffers rows(static_cast<std::size_t>(floats));
  ParallelFor(image.height, RowsPerPiece(floats), [&](int y0, int y1) {
    float* const row = rows.Mine();
    for (int y = y0; y < y1; ++y) {
      make(context, y, row);
      std::memcpy(image.PixelAddress(0, y), row, sizeof(float) * static_cast<std::size_t>(floats));
    }
  });
}

namespace {
const float kBinomial[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
}

void BinomialBlur(KyImage& image) {
  if (image.channels != 1) std::fputs("error!\n", stderr);
  RunSeparable(image, image, SeparableFilter{kBinomial, 2, 0.0f, false});
}

void BinomialBlur(KyImage& image, const KyImage& source) {
  if (source.width != image.width || source.height != image.height ||
      source.channels != image.channels || source.pixelType != image.pixelType ||
      source.data == nullptr) {
    std::fputs("smoothing needs a source of the image's shape\n", stderr);
    return;
  }
  if (image.channels != 1) std::fputs("error!\n", stderr);
  RunSeparable(image, source, SeparableFilter{kBinomial, 2, 0.0f, false});
}

}  // namespace vellicor
