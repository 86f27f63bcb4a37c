// Inner primitives of every stage: region copy, fill, bilinear sampling, pixel passes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/BenchSupport.h"
#include "image/KyImage.h"

using namespace vellicor;

namespace {

// Times the basic image operations one by one, with a plain memcpy of a full frame as the
// yardstick for the copies. Images are built and filled before the timed loop, so only the
// operation itself is measured. ClobberMemory after a write makes the compiler treat the pixels as
// read, so the work cannot be dropped.
constexpr int kW = 1920, kH = 1080;

using bench::FillPattern;

void BM_MemcpyFrame(benchmark::State& state) {
  KyImage a(kW, kH, 4, UChar, 0), b(kW, kH, 4, UChar, 0);
  FillPattern(a);
  // Uses the stored row size, so any row padding is copied too. One memcpy for the frame is valid
  // because both images are built alike and share that layout.
  const size_t bytes = static_cast<size_t>(a.rowBytes) * kH;
  for (auto _ : state) {
    std::memcpy(b.data, a.data, bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpyFrame);

void BM_ConvertPartFrom_UChar4(benchmark::State& state) {
  KyImage a(kW, kH, 4, UChar, 0), b(kW, kH, 4, UChar, 1);
  FillPattern(a);
  for (auto _ : state) {
    b.ConvertPartFrom(0, 0, a, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * a.rowBytes * kH);
}
BENCHMARK(BM_ConvertPartFrom_UChar4);

void BM_ConvertPartFrom_FloatToUChar(benchmark::State& state) {
  KyImage a(kW / 2, kH / 2, 1, Float, 0), b(kW / 2, kH / 2, 1, UChar, 0);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      // Whole numbers from 0 to 255, so each fits a byte: x = 40, y = 3 gives 283 % 256 = 27.
      // Rounding and out-of-range values are not exercised.
      const float v = static_cast<float>((x * 7 + y) % 256);
      a.SetPixel(x, y, &v);
    }
  for (auto _ : state) {
    b.ConvertPartFrom(0, 0, a, 0, 0, a.width, a.height);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * a.width * a.height);
}
BENCHMARK(BM_ConvertPartFrom_FloatToUChar);

void BM_Fill_UChar4(benchmark::State& state) {
  KyImage a(kW, kH, 4, UChar, 0);
  // Four different bytes, so the fill cannot be done as a memset of a single value.
  const uint8_t value[4] = {0, 1, 2, 3};
  for (auto _ : state) {
    a.Fill(value);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * a.rowBytes * kH);
}
BENCHMARK(BM_Fill_UChar4);

template <int Type>
void BM_SampleBilinear(benchmark::State& state) {
  KyImage a(960, 540, 1, Type, 0);
  FillPattern(a);
  // For Float the pattern is replaced by whole numbers from 0 to 199, so the sums work on ordinary
  // finite values.
  if (Type == Float) {
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        const float v = static_cast<float>((x + y) % 200);
        a.SetPixel(x, y, &v);
      }
  }
  // A deterministic walk of fractional positions over the whole image.
  std::vector<float> xs(4096), ys(4096);
  for (int i = 0; i < 4096; ++i) {
    // The largest positions are 958.37 and 538.71, so the right and lower neighbours, 959 and 539,
    // are still inside the 960 x 540 image and no border case is timed. For i = 10 the sample is
    // at (11.37, 71.71). Working the positions out beforehand keeps the modulo out of the timing.
    xs[i] = static_cast<float>((i * 97) % 959) + 0.37f;
    ys[i] = static_cast<float>((i * 61) % 539) + 0.71f;
  }
  // Gathers every sample and is handed to DoNotOptimize at the end, which keeps the reads from
  // being removed.
  float sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; ++i) {
      float v;
      a.SampleBilinear(xs[i], ys[i], &v);
      sum += v;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_SampleBilinear<Float>)->Name("BM_SampleBilinear_Float1");
BENCHMARK(BM_SampleBilinear<UChar>)->Name("BM_SampleBilinear_UChar1");

// Reads channel 1 and writes channel 0, leaving the other three destination bytes alone. With so
// little work per pixel, the time is mostly that of the loop and the call to Apply.
struct Invert : PixelOperation {
  void Apply(uint8_t* d, const uint8_t* s) override { d[0] = static_cast<uint8_t>(255 - s[1]); }
};

void BM_ForEachPixelFrom_Trivial(benchmark::State& state) {
  KyImage a(kW, kH, 4, UChar, 0), b(kW, kH, 4, UChar, 0);
  FillPattern(a);
  Invert op;
  for (auto _ : state) {
    b.ForEachPixelFrom(a, op);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kW * kH);
}
BENCHMARK(BM_ForEachPixelFrom_Trivial);

}  // namespace
