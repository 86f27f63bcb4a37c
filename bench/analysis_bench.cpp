// The analysis steps at the painter's half-resolution sizes: smoothing (against a plain
// separable float convolution of the same taps), direction field, flat-direction fill,
// edge map, and the full-to-half resampling.
//
// Set VELLICOR_BENCH_FRAME to a raw 8-bit grey 1920 x 1080 frame to run the fill on a
// real picture's directions; without it a synthetic frame stands in.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "analysis/EdgeMap.h"
#include "analysis/Gradient.h"
#include "analysis/Resample.h"
#include "analysis/Smoothing.h"
#include "image/KyImage.h"
#include "tests/support/Oracles.h"

using namespace vellicor;

namespace {

// Each pair reaches a benchmark as range(0), the width, and range(1), the height, so
// Apply(SizeArgs) gives three runs. The largest, 960 x 540, is half of 1920 x 1080 each way.
void SizeArgs(benchmark::internal::Benchmark* b) {
  b->Args({360, 243});
  b->Args({640, 360});
  b->Args({960, 540});
}

// One float is the whole pixel here: the images this file passes in have a single channel.
void Set(KyImage& image, int x, int y, float v) { image.SetPixel(x, y, &v); }

// A picture-like 16-bit luminance: soft shapes, a ramp and fine texture.
void SyntheticLuminance(KyImage& lum, unsigned seed) {
  // A fixed seed gives the same picture on every run of a build, so timings can be compared
  // between runs.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-1500.0f, 1500.0f);
  for (int y = 0; y < lum.height; ++y)
    for (int x = 0; x < lum.width; ++x) {
      // The ramp climbs from 8000 at the left to just under 38000 at the right. With the disc's
      // 15000, the wave's 4000 and the noise's 1500 the sum stays between about 2500 and 58500, so
      // the clamp below is only a guard.
      float v = 8000.0f + 30000.0f * x / lum.width;
      // At 960 x 540 this is a disc of radius 162 around (384, 270), whose rim gives the picture a
      // hard edge.
      if (std::hypot(x - lum.width * 0.4, y - lum.height * 0.5) < lum.height * 0.3) v += 15000.0f;
      v += 4000.0f * std::sin(x * 0.09f) * std::cos(y * 0.07f) + noise(rng);
      Set(lum, x, y, std::fmin(65535.0f, std::fmax(0.0f, v)));
    }
}

// The painter's luminance path for one frame: full-resolution bytes halved with the
// B-spline, stored as value x 256, smoothed.
void HalfResolutionLuminance(const KyImage& full, KyImage& smoothed, float width) {
  // The output's own size decides the scale. Float keeps the resampled fractions until the single
  // rounding below.
  KyImage half(smoothed.width, smoothed.height, 1, Float, 0);
  ResampleBSpline(half, full);
  for (int y = 0; y < half.height; ++y)
    for (int x = 0; x < half.width; ++x) {
      float v;
      half.GetPixel(x, y, &v);
      // Adding 0.5 before truncating rounds to the nearest whole: 100.4 becomes 100 and is stored
      // as 25600. The remainder keeps the byte within 0 to 255, so the product is at most 65280
      // and fits 16 bits.
      Set(smoothed, x, y, static_cast<float>((static_cast<int>(v + 0.5f) % 256) * 256));
    }
  GaussianBlur(smoothed, width);
}

// Gradient runs first and the one-pixel border is overwritten afterwards, so the frame's edge
// holds the null direction whatever Gradient left there. RunFill counts these border pixels among
// its nulls.
void DirectionsOf(const KyImage& lum, KyImage& dirs) {
  Gradient(dirs, lum);
  const uint8_t null[2] = {127, 127};
  for (int x = 0; x < dirs.width; ++x) {
    std::memcpy(dirs.PixelAddress(x, 0), null, 2);
    std::memcpy(dirs.PixelAddress(x, dirs.height - 1), null, 2);
  }
  for (int y = 0; y < dirs.height; ++y) {
    std::memcpy(dirs.PixelAddress(0, y), null, 2);
    std::memcpy(dirs.PixelAddress(dirs.width - 1, y), null, 2);
  }
}

// Copies whole rows in one block, so both images must have the same size, channels and pixel type;
// nothing here checks it.
void CopyPixels(KyImage& to, const KyImage& from) {
  std::memcpy(to.data, from.data, static_cast<size_t>(from.rowBytes) * from.height);
}

// ------------------------------------------------------------------ smoothing

// The reference: the same taps (the tests' literal kernel) as one textbook separable
// convolution over a float image, ends clamped to the image, no type conversions.

void ReferenceSeparable(std::vector<float>& image, std::vector<float>& temp, int w, int h,
                        int c, const std::vector<float>& k) {
  // The kernel must have an odd number of taps, with k[r] at the centre. Seven taps give r = 3 and
  // indices 0 to 6; with an even count, k[t + r] would run one past the end.
  const int r = static_cast<int>(k.size() / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < c; ++ch) {
        float sum = 0;
        for (int t = -r; t <= r; ++t) {
          // Past the border the edge pixel is repeated: at x = 0 the taps t = -2, -1 and 0 all
          // read column 0.
          const int xx = std::min(std::max(x + t, 0), w - 1);
          sum += k[t + r] * image[(static_cast<size_t>(y) * w + xx) * c + ch];
        }
        // The row pass writes to temp because later pixels in the row still need the unsmoothed
        // neighbours. The column pass then reads temp and can overwrite image.
        temp[(static_cast<size_t>(y) * w + x) * c + ch] = sum;
      }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < c; ++ch) {
        float sum = 0;
        for (int t = -r; t <= r; ++t) {
          const int yy = std::min(std::max(y + t, 0), h - 1);
          sum += k[t + r] * temp[(static_cast<size_t>(yy) * w + x) * c + ch];
        }
        image[(static_cast<size_t>(y) * w + x) * c + ch] = sum;
      }
}

void BM_GaussianBlur_UShort(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const float width = static_cast<float>(state.range(2));
  KyImage source(w, h, 1, UShort, 0), image(w, h, 1, UShort, 0);
  SyntheticLuminance(source, 1);
  for (auto _ : state) {
    // The blur works in place, so without a fresh copy each iteration would smooth the last one's
    // output. The copying is kept out of the measured time.
    state.PauseTiming();
    CopyPixels(image, source);
    state.ResumeTiming();
    GaussianBlur(image, width);
    benchmark::ClobberMemory();
  }
  // Items are pixels, so the reported rate can be compared between image sizes.
  state.SetItemsProcessed(state.iterations() * w * h);
}
// One product for each size keeps width and height paired: three sizes by two blur widths, 6 runs.
// A single product of all the lists would also cross 360 with 540 and so on.
BENCHMARK(BM_GaussianBlur_UShort)
    ->ArgsProduct({{360}, {243}, {4, 32}})
    ->ArgsProduct({{640}, {360}, {4, 32}})
    ->ArgsProduct({{960}, {540}, {4, 32}})
    ->ArgNames({"w", "h", "width"})
    ->Unit(benchmark::kMicrosecond);

void BM_GaussianBlur_Float3(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  KyImage image(w, h, 3, Float, 0);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> dist(-5.0f, 5.0f);
  // Fills the data as one run of w * h * 3 floats, which counts on rows that follow each other
  // without padding.
  float* p = reinterpret_cast<float*>(image.data);
  for (size_t i = 0; i < static_cast<size_t>(w) * h * 3; ++i) p[i] = dist(rng);
  // Smoothing a smooth field costs the same as smoothing noise: no reset per iteration.
  for (auto _ : state) {
    GaussianBlur(image, 7.0f);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_GaussianBlur_Float3)->Apply(SizeArgs)->ArgNames({"w", "h"})->Unit(benchmark::kMicrosecond);

void BM_ReferenceConvolution(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int channels = static_cast<int>(state.range(2));
  // The kernel is built once, outside the timed loop, so only the convolution itself is measured.
  const auto k = test::LiteralGaussianKernel(static_cast<float>(state.range(3)));
  std::vector<float> image(static_cast<size_t>(w) * h * channels), temp(image.size());
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(0.0f, 65535.0f);
  for (float& v : image) v = dist(rng);
  for (auto _ : state) {
    ReferenceSeparable(image, temp, w, h, channels, k);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}
// The one-channel runs match the sizes and widths of BM_GaussianBlur_UShort, and the three-channel
// runs at width 7 match BM_GaussianBlur_Float3, so each has a direct counterpart.
BENCHMARK(BM_ReferenceConvolution)
    ->ArgsProduct({{360}, {243}, {1}, {4, 32}})
    ->ArgsProduct({{640}, {360}, {1}, {4, 32}})
    ->ArgsProduct({{960}, {540}, {1}, {4, 32}})
    ->Args({360, 243, 3, 7})
    ->Args({640, 360, 3, 7})
    ->Args({960, 540, 3, 7})
    ->ArgNames({"w", "h", "channels", "width"})
    ->Unit(benchmark::kMicrosecond);

void BM_BinomialBlur_Float(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  KyImage image(w, h, 1, Float, 0);
  float* p = reinterpret_cast<float*>(image.data);
  // The pattern's period does not divide the row widths, so rows differ: at w = 360 the second row
  // starts at 360 % 251 = 109.
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) p[i] = static_cast<float>(i % 251);
  for (auto _ : state) {
    BinomialBlur(image);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_BinomialBlur_Float)->Apply(SizeArgs)->ArgNames({"w", "h"})->Unit(benchmark::kMicrosecond);

// ------------------------------------------------------------------ directions and edges

void BM_Gradient(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  KyImage lum(w, h, 1, UShort, 0), dirs(w, h, 2, UChar, 0);
  SyntheticLuminance(lum, 4);
  GaussianBlur(lum, 4.0f);
  for (auto _ : state) {
    Gradient(dirs, lum);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_Gradient)->Apply(SizeArgs)->ArgNames({"w", "h"})->Unit(benchmark::kMicrosecond);

// The fill changes its image, so every iteration starts from an untimed copy of the directions;
// otherwise later iterations would work on an already filled field.
void RunFill(benchmark::State& state, const KyImage& directions) {
  KyImage work(directions.width, directions.height, 2, UChar, 0);
  for (auto _ : state) {
    state.PauseTiming();
    CopyPixels(work, directions);
    state.ResumeTiming();
    FillFlatDirections(work);
    benchmark::ClobberMemory();
  }
  long long nulls = 0;
  for (int y = 0; y < directions.height; ++y)
    for (int x = 0; x < directions.width; ++x) {
      const uint8_t* p = directions.PixelAddress(x, y);
      // Counted on the untouched input, not on the filled copy. A pixel is null when both
      // components lie within 127 to 129: (128, 127) counts, (127, 130) does not.
      nulls += p[0] >= 127 && p[0] <= 129 && p[1] >= 127 && p[1] <= 129;
    }
  state.counters["nulls"] = static_cast<double>(nulls);
  state.SetItemsProcessed(state.iterations() * directions.width * directions.height);
}

// A real (or stand-in) frame through the painter's luminance path: the smoothed
// half-resolution luminance. Returns whether the frame is real.
bool FrameLuminance(KyImage& smoothed) {
  KyImage full(1920, 1080, 1, UChar, 0);
  bool real = false;
  if (const char* path = std::getenv("VELLICOR_BENCH_FRAME")) {
    if (FILE* f = std::fopen(path, "rb")) {
      // Only a complete read of 2073600 bytes counts as real. After a short read the synthetic
      // picture below overwrites whatever part was loaded; from a longer file just the first frame
      // is used.
      real = std::fread(full.data, 1, 1920 * 1080, f) == 1920u * 1080u;
      std::fclose(f);
    }
  }
  if (!real) {
    KyImage lum16(1920, 1080, 1, UShort, 0);
    SyntheticLuminance(lum16, 5);
    for (int y = 0; y < 1080; ++y)
      for (int x = 0; x < 1920; ++x) {
        float v;
        lum16.GetPixel(x, y, &v);
        // Brings the 16-bit range down to byte scale: 25600 becomes 100.
        v /= 256.0f;
        full.SetPixel(x, y, &v);
      }
  }
  HalfResolutionLuminance(full, smoothed, 4.0f);
  return real;
}

void BM_FillFlatDirections_Frame(benchmark::State& state) {
  KyImage smoothed(960, 540, 1, UShort, 0), dirs(960, 540, 2, UChar, 0);
  const bool real = FrameLuminance(smoothed);
  DirectionsOf(smoothed, dirs);
  state.SetLabel(real ? "real frame" : "synthetic frame");
  RunFill(state, dirs);
}
BENCHMARK(BM_FillFlatDirections_Frame)->Unit(benchmark::kMicrosecond);

// Textured picture with a flat band of 960 x 70 (a letterbox bar, a backdrop).
void FlatBandDirections(KyImage& lum, KyImage& dirs) {
  SyntheticLuminance(lum, 6);
  GaussianBlur(lum, 4.0f);
  // The band is drawn after the blur so that it stays exactly constant, with sharp borders. Rows
  // 235 to 304 leave 235 textured rows above and below at the callers' height of 540.
  for (int y = 235; y < 305; ++y)
    for (int x = 0; x < lum.width; ++x) Set(lum, x, y, 20000.0f);
  DirectionsOf(lum, dirs);
}

void BM_FillFlatDirections_FlatBand(benchmark::State& state) {
  KyImage lum(960, 540, 1, UShort, 0), dirs(960, 540, 2, UChar, 0);
  FlatBandDirections(lum, dirs);
  RunFill(state, dirs);
}
BENCHMARK(BM_FillFlatDirections_FlatBand)->Unit(benchmark::kMicrosecond);

// The same image's Gradient, for the flat-band cost ratio.
void BM_Gradient_FlatBandImage(benchmark::State& state) {
  KyImage lum(960, 540, 1, UShort, 0), dirs(960, 540, 2, UChar, 0);
  FlatBandDirections(lum, dirs);
  for (auto _ : state) {
    Gradient(dirs, lum);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 960 * 540);
}
BENCHMARK(BM_Gradient_FlatBandImage)->Unit(benchmark::kMicrosecond);

void RunEdges(benchmark::State& state, const KyImage& lum) {
  KyImage edges(lum.width, lum.height, 1, UChar, 0);
  for (auto _ : state) {
    MakeEdges(edges, lum);
    benchmark::ClobberMemory();
  }
  // Counted after timing, from the last iteration's map; the input never changes, so one map
  // stands for them all.
  long long marked = 0;
  for (int y = 0; y < lum.height; ++y)
    for (int x = 0; x < lum.width; ++x) marked += *edges.PixelAddress(x, y) != 0;
  state.counters["edges"] = static_cast<double>(marked);
  state.SetItemsProcessed(state.iterations() * lum.width * lum.height);
}

// Noisy texture: a worst case, with Laplacian crossings nearly everywhere.
void BM_MakeEdges(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  KyImage lum(w, h, 1, UShort, 0);
  SyntheticLuminance(lum, 7);
  GaussianBlur(lum, 4.0f);
  RunEdges(state, lum);
}
BENCHMARK(BM_MakeEdges)->Apply(SizeArgs)->ArgNames({"w", "h"})->Unit(benchmark::kMicrosecond);

void BM_MakeEdges_Frame(benchmark::State& state) {
  KyImage smoothed(960, 540, 1, UShort, 0);
  // This call also fills the luminance, so it must come before RunEdges.
  state.SetLabel(FrameLuminance(smoothed) ? "real frame" : "synthetic frame");
  RunEdges(state, smoothed);
}
BENCHMARK(BM_MakeEdges_Frame)->Unit(benchmark::kMicrosecond);

// ------------------------------------------------------------------ resampling

void BM_Resample_1080UCharToHalfFloat(benchmark::State& state) {
  KyImage full(1920, 1080, 1, UChar, 0), half(960, 540, 1, Float, 0);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      *full.PixelAddress(x, y) = static_cast<uint8_t>((x * 7 + y * 13) % 256);
    }
  // Kept outside the loop and handed to every call, so what it holds carries over between
  // iterations.
  ResampleWork work;
  for (auto _ : state) {
    ResampleBSpline(half, full, &work);
    benchmark::ClobberMemory();
  }
  // Items are source pixels, four times the number written, so this rate is not on the same scale
  // as those of the half-resolution benchmarks.
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_Resample_1080UCharToHalfFloat)->Unit(benchmark::kMicrosecond);

}  // namespace
