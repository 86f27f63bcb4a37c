// What the frei0r module adds to a frame on top of the plug-in's own render: the pixel
// order both ways, the check for a repeated frame, reading back the random generator,
// the paint laid over the input frame, and a whole frei0r frame through the linked-in
// plug-in for comparison.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "apps/frei0r/Background.h"
#include "apps/frei0r/Frei0rInstance.h"
#include "apps/frei0r/LinkedEffect.h"
#include "apps/frei0r/PixelOrder.h"

using namespace vellicor;

namespace {

// A moving picture with colour regions and edges, RGBA.
void Picture(std::vector<uint32_t>& frame, int w, int h, int t) {
  auto* p = reinterpret_cast<uint8_t*>(frame.data());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x, p += 4) {
      const int u = x + 2 * t, v = y + t;
      p[0] = static_cast<uint8_t>(((u / 64) % 2) ? 220 : 40);
      p[1] = static_cast<uint8_t>(128 + 100 * std::sin(u * 0.02 + v * 0.01));
      p[2] = static_cast<uint8_t>(((v / 48) % 3) * 90);
      p[3] = 255;
    }
}

void BM_RgbaToArgb(benchmark::State& state) {
  const size_t pixels = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(1));
  std::vector<uint8_t> in(pixels * 4, 7), out(pixels * 4);
  for (auto _ : state) {
    frei0r::RgbaToArgb(in.data(), out.data(), pixels);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixels * 4));
}
BENCHMARK(BM_RgbaToArgb)->Args({1280, 720})->Args({1920, 1080});

void BM_ArgbToRgbaInPlace(benchmark::State& state) {
  const size_t pixels = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(1));
  std::vector<uint8_t> frame(pixels * 4, 7);
  for (auto _ : state) {
    frei0r::ArgbToRgba(frame.data(), frame.data(), pixels);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixels * 4));
}
BENCHMARK(BM_ArgbToRgbaInPlace)->Args({1280, 720})->Args({1920, 1080});

// Paint as the plug-in leaves it (opaque strokes, a few gaps, soft edges) over an opaque
// frame, in place.
void BM_PaintOverInput(benchmark::State& state) {
  const size_t pixels = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(1));
  std::vector<uint8_t> paint(pixels * 4), input(pixels * 4, 200), frame(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t hash = static_cast<uint32_t>(i) * 2654435761u;
    paint[i * 4] = static_cast<uint8_t>(hash >> 8);
    paint[i * 4 + 3] = (hash >> 24) < 200 ? 255 : (hash >> 24) < 230 ? 0 : static_cast<uint8_t>(hash);
  }
  for (auto _ : state) {
    state.PauseTiming();
    frame = paint;
    state.ResumeTiming();
    frei0r::PaintOverInput(frame.data(), input.data(), frame.data(), pixels);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixels * 4));
}
BENCHMARK(BM_PaintOverInput)->Args({1280, 720})->Args({1920, 1080});

// A whole frame as a frei0r host asks for it, frames following each other.
void BM_Frei0rFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto instance = frei0r::Instance::Create(frei0r::LinkedEffect(), static_cast<unsigned>(w),
                                           static_cast<unsigned>(h));
  std::vector<uint32_t> in(static_cast<size_t>(w) * static_cast<size_t>(h)), out(in.size());
  int t = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Picture(in, w, h, t);
    state.ResumeTiming();
    instance->Update(t * 40.0, in.data(), out.data());
    ++t;
  }
}
BENCHMARK(BM_Frei0rFrame)->Args({640, 360})->Args({1280, 720})->Unit(benchmark::kMillisecond);

}  // namespace
