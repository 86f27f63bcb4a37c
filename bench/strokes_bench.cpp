// Stroke painting: a typical stroke (width 25, length 40) with a 250 x 177 brush of
// seven halved levels, the mip level picked by the renderer, into a 1920 x 1080 frame.
// The span benchmarks take the widest vector form allowed as their argument (path: 0
// baseline, 1 AVX2, 2 AVX-512; capped by what the processor has), so that the forms of
// the span loops can be held against each other in one run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "brushes/BrushLibrary.h"
#include "image/KyImage.h"
#include "image/VectorPath.h"
#include "imagefile/ImageList.h"
#include "strokes/PaintSpan.h"
#include "strokes/ScanTriangle.h"
#include "strokes/StrokeRenderer.h"

using namespace vellicor;

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr float kStrokeWidth = 25, kStrokeLength = 40;
constexpr int kStrokes = 1024;  // one pass over the stroke set per benchmark round

struct Segment {  // a stroke's centre line
  float x0, y0, x1, y1;
};

// A fixed spread of strokes over a kW x kH frame (or a smaller one) at all angles.
std::vector<Segment> MakeStrokes(int width = kW, int height = kH) {
  std::vector<Segment> strokes;
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>((seed >> 8) & 0xffff) / 65536.0f;
  };
  for (int i = 0; i < kStrokes; ++i) {
    const float cx = 20 + next() * (width - 40), cy = 20 + next() * (height - 40);
    const float a = next() * 6.2831853f;
    const float hx = std::cos(a) * kStrokeLength / 2, hy = std::sin(a) * kStrokeLength / 2;
    strokes.push_back({cx - hx, cy - hy, cx + hx, cy + hy});
  }
  return strokes;
}

// A 250 x 177 brush and its halved levels, with texture in both coverage channels.
struct BenchBrush {
  BenchBrush() {
    std::vector<KyImage*> raw;
    for (int w = 250, h = 177; levels.size() < 7; w /= 2, h /= 2) {
      auto image = std::make_unique<KyImage>(w, h, 4, UChar, 0);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          uint8_t* p = image->PixelAddress(x, y);
          p[0] = 255;
          p[1] = static_cast<uint8_t>(150 + (x * 13 + y * 7) % 106);
          p[2] = static_cast<uint8_t>((y % 9) < 2 ? 200 : 0);
          p[3] = 0;
        }
      }
      raw.push_back(image.get());
      levels.push_back(std::move(image));
    }
    list = std::make_unique<ImageList>(static_cast<int>(raw.size()), raw.data());
  }
  std::vector<std::unique_ptr<KyImage>> levels;
  std::unique_ptr<ImageList> list;
};

int64_t g_covered = 0;
void Count(PaintContext*, int16_t, int16_t, float, float) { ++g_covered; }

// Span calls of one pass over the strokes, through the renderer's own triangles.
int64_t CoveredPixels(const std::vector<Segment>& strokes, int width = kW, int height = kH) {
  g_covered = 0;
  for (const Segment& s : strokes) {
    const float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const float length = std::sqrt(dx * dx + dy * dy);
    const float ox = -dy / length * (kStrokeWidth * 0.5f);
    const float oy = dx / length * (kStrokeWidth * 0.5f);
    const TexVertex t1[3] = {{s.x0 - ox, s.y0 - oy, 0, 0}, {s.x0 + ox, s.y0 + oy, 0, 1},
                             {s.x1 + ox, s.y1 + oy, 1, 1}};
    const TexVertex t2[3] = {{s.x0 - ox, s.y0 - oy, 0, 0}, {s.x1 - ox, s.y1 - oy, 1, 0},
                             {s.x1 + ox, s.y1 + oy, 1, 1}};
    ScanTriangle(t1, nullptr, width, height, Count);
    ScanTriangle(t2, nullptr, width, height, Count);
  }
  return g_covered;
}

void RunStrokes(benchmark::State& state, int highQuality, int flags, int width = kW,
                int height = kH, const ImageList* brushList = nullptr) {
  const BenchBrush brush;
  KyImage target(width, height, 4, UChar, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = target.PixelAddress(x, y);
      p[0] = 0;
      p[1] = p[2] = p[3] = 0;
    }
  }
  StrokeRenderer renderer(&target);
  renderer.SetBrushFromList(0, brushList != nullptr ? *brushList : *brush.list);
  PaintContext context;
  context.highQuality = highQuality;
  context.flags = static_cast<uint8_t>(flags);
  context.opacity = 0.9f;
  context.colourA[0] = 180;
  context.colourB[1] = 200;
  const std::vector<Segment> strokes = MakeStrokes(width, height);
  const ScopedVectorPath cap(static_cast<VectorPath>(state.range(0)));
  state.SetLabel(ActivePath() == VectorPath::Avx512 ? "AVX-512"
                 : ActivePath() == VectorPath::Avx2 ? "AVX2"
                                                    : "baseline");
  int colour = 0;
  for (auto _ : state) {
    for (const Segment& s : strokes) {
      context.colourA[2] = static_cast<uint8_t>(++colour);
      renderer.RenderStroke(s.x0, s.y0, s.x1, s.y1, 0, kStrokeWidth, context);
    }
    benchmark::ClobberMemory();
  }
  const int64_t covered = CoveredPixels(strokes, width, height);
  state.counters["level"] = context.brushLevel;
  state.counters["pixels/stroke"] = static_cast<double>(covered) / kStrokes;
  state.counters["strokes/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kStrokes, benchmark::Counter::kIsRate);
  state.counters["pixels/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(covered),
      benchmark::Counter::kIsRate);
}

void BM_StrokeNearest(benchmark::State& state) { RunStrokes(state, 0, 8); }
void BM_StrokeNearestTwoColour(benchmark::State& state) { RunStrokes(state, 0, 12); }
void BM_StrokeTrilinear(benchmark::State& state) { RunStrokes(state, 1, 8); }
void BM_StrokeTrilinearTwoColour(benchmark::State& state) { RunStrokes(state, 1, 12); }
BENCHMARK(BM_StrokeNearest)->ArgName("path")->DenseRange(0, 2);
BENCHMARK(BM_StrokeNearestTwoColour)->ArgName("path")->DenseRange(0, 2);
BENCHMARK(BM_StrokeTrilinear)->ArgName("path")->DenseRange(0, 2);
BENCHMARK(BM_StrokeTrilinearTwoColour)->ArgName("path")->DenseRange(0, 2);

// The same strokes piled into a 300 x 200 target that stays in the cache: the cost of
// the per-pixel work without the misses of a full frame.
void BM_StrokeNearestInCache(benchmark::State& state) { RunStrokes(state, 0, 8, 300, 200); }
void BM_StrokeTrilinearInCache(benchmark::State& state) { RunStrokes(state, 1, 8, 300, 200); }
BENCHMARK(BM_StrokeNearestInCache)->ArgName("path")->DenseRange(0, 2);
BENCHMARK(BM_StrokeTrilinearInCache)->ArgName("path")->DenseRange(0, 2);

// Two-colour strokes with the first built-in oily brush (250 x 177, seven levels),
// blank over much of its rectangle as real brushes are.
void RunOily(benchmark::State& state, int highQuality) {
  RunStrokes(state, highQuality, 12, kW, kH, FamilyBrushes(FamilyIndex("oily"))[0]);
}
void BM_StrokeNearestOilyBrush(benchmark::State& state) { RunOily(state, 0); }
void BM_StrokeTrilinearOilyBrush(benchmark::State& state) { RunOily(state, 1); }
BENCHMARK(BM_StrokeNearestOilyBrush)->ArgName("path")->DenseRange(0, 2);
BENCHMARK(BM_StrokeTrilinearOilyBrush)->ArgName("path")->DenseRange(0, 2);

// The scan converter alone, with a span routine that only counts.
void BM_ScanTriangleOnly(benchmark::State& state) {
  const std::vector<Segment> strokes = MakeStrokes();
  int64_t covered = 0;
  for (auto _ : state) covered = CoveredPixels(strokes);
  state.counters["pixels/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(covered),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanTriangleOnly);

}  // namespace
