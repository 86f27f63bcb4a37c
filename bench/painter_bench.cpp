// Whole frames through the painter on real footage: continuing frames at four canvas
// sizes, Oily at the default settings, nearest and trilinear brush sampling, on every
// core; at 1920 x 1080 also 1 to 15 threads, other brush sizes and band heights.
// Reports the time of every stage per frame (stages worked out beside the flow overlap
// it), the processor time per wall time of the whole process (cores), the stroke count
// and the heap the painter holds.
//
// Needs ffmpeg and ../shared/data/Megamind.avi (or $VELLICOR_BENCH_CLIP); skips without.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/KyImage.h"
#include "image/Scratch.h"
#include "host/RenderSupport.h"
#include "painter/Painter.h"
#include "painter/Random.h"

namespace vellicor {
namespace {

constexpr int kFrames = 12;

std::string ClipPath() {
  if (const char* p = std::getenv("VELLICOR_BENCH_CLIP")) return p;
  for (const char* p : {"../shared/data/Megamind.avi", "../../shared/data/Megamind.avi",
                        "/work/shared/data/Megamind.avi"}) {
    if (FILE* f = std::fopen(p, "rb")) {
      std::fclose(f);
      return p;
    }
  }
  return "";
}

// kFrames consecutive frames scaled to w x h, alpha-first bytes, decoded by ffmpeg.
const std::vector<std::vector<uint8_t>>* Footage(int w, int h) {
  static std::map<std::pair<int, int>, std::vector<std::vector<uint8_t>>> cache;
  auto key = std::make_pair(w, h);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second.empty() ? nullptr : &it->second;
  std::vector<std::vector<uint8_t>>& frames = cache[key];
  const std::string clip = ClipPath();
  if (clip.empty()) return nullptr;
  const std::string cmd = "ffmpeg -v error -ss 1 -i '" + clip + "' -frames:v " +
                          std::to_string(kFrames) + " -vf scale=" + std::to_string(w) + ":" +
                          std::to_string(h) + " -f rawvideo -pix_fmt argb -";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return nullptr;
  const size_t bytes = static_cast<size_t>(w) * h * 4;
  for (int i = 0; i < kFrames; ++i) {
    std::vector<uint8_t> frame(bytes);
    if (std::fread(frame.data(), 1, bytes, pipe) != bytes) break;
    frames.push_back(std::move(frame));
  }
  pclose(pipe);
  if (frames.size() != kFrames) frames.clear();
  return frames.empty() ? nullptr : &frames;
}

// The effect's settings at the defaults: Oily, brush 0.198, opacity 1, rate Slow.
PainterSettings DefaultOily(int w, int h, int highQuality, float brushSize) {
  return BuildSettings(w, h, 0, brushSize, 0, 1.0f, 0.0f, highQuality);
}

// Bytes of heap in use, small blocks and mapped ones alike.
size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Seconds of processor time of the whole process so far, every thread's.
double ProcessSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Arguments: canvas width and height, trilinear (high quality), threads (0: every
// core), brush size x 1000 (198 is the default) and rows per painting band (0: the
// painter's own).
void BM_PaintFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const int highQuality = static_cast<int>(state.range(2));
  const int threads = static_cast<int>(state.range(3));
  const float brushSize = static_cast<float>(state.range(4)) / 1000.0f;
  const int bandRows = static_cast<int>(state.range(5));
  std::optional<oneapi::tbb::global_control> limit;
  if (threads > 0) {
    limit.emplace(oneapi::tbb::global_control::max_allowed_parallelism,
                  static_cast<size_t>(threads));
  }
  const auto* footage = Footage(w, h);
  if (footage == nullptr) {
    state.SkipWithError("no footage (ffmpeg and Megamind.avi needed)");
    return;
  }
  FreeAllScratch();
  const size_t heapBefore = HeapInUse();
  SeedRandom(1);
  auto painter = std::make_unique<Painter>();
  KyImage canvas(w, h, 4, UChar, 0);
  const PainterSettings settings = DefaultOily(w, h, highQuality, brushSize);
  if (bandRows > 0) painter->bandRows = bandRows;
  std::vector<KyImage*> sources;
  for (const auto& f : *footage) {
    sources.push_back(new KyImage(const_cast<uint8_t*>(f.data()), w, h, 4, UChar, 0));
  }
  const uint8_t clear[4] = {0, 0, 0, 0};
  // Two frames to build the painting and warm every buffer; then continuing frames.
  int next = 0;
  for (int i = 0; i < 2; ++i) {
    canvas.Fill(clear);
    painter->SetCanvas(&canvas, 1);
    painter->PaintFrame(sources[next++], settings, nullptr, nullptr);
  }
  const size_t heapPainting = HeapInUse() - heapBefore;
  PainterStageTimes times;
  painter->stageTimes = &times;
  double strokes = 0;
  const double processBefore = ProcessSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  for (auto _ : state) {
    canvas.Fill(clear);
    painter->SetCanvas(&canvas, 1);
    painter->PaintFrame(sources[next], settings, nullptr, nullptr);
    strokes += painter->strokeCount;
    // At the end of the clip a new painting starts, outside the timing, so that every
    // timed frame follows its neighbour.
    next = (next + 1) % static_cast<int>(sources.size());
    if (next == 0) {
      state.PauseTiming();
      painter->stageTimes = nullptr;
      painter->FreeStrokes();
      painter->SetFirstFrame(1);
      canvas.Fill(clear);
      painter->PaintFrame(sources[next++], settings, nullptr, nullptr);
      painter->stageTimes = &times;
      state.ResumeTiming();
    }
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  state.counters["cores"] = wall > 0 ? (ProcessSeconds() - processBefore) / wall : 0;
  const size_t heapPeak = HeapInUse() - heapBefore;
  static const char* kNames[PainterStageTimes::kStages] = {
      "luminance", "resampling", "flow",      "advection", "smoothing",
      "gradient",  "flatFill",   "edges",     "cull",      "burial",
      "targetLengths", "update", "coverage",  "placement", "shuffle",
      "painting"};
  const double frames = std::max(1, times.frames);
  for (int i = 0; i < PainterStageTimes::kStages; ++i) {
    state.counters[std::string(kNames[i]) + "_ms"] = 1000.0 * times.seconds[i] / frames;
  }
  const double iterations = std::max<double>(1, static_cast<double>(state.iterations()));
  state.counters["strokes"] = strokes / iterations;
  state.counters["heap_MB"] = static_cast<double>(std::max(heapPainting, heapPeak)) / 1e6;
  state.counters["strokeArray_MB"] = painter->strokeCapacity * 26.0 / 1e6;
  painter.reset();
  for (KyImage* s : sources) delete s;
}

// Every size and quality on every core and on 1, 2, 4, 8 and 15 threads; then, at
// 1920 x 1080, the brush sizes, and the band heights on every core and on one thread
// (band:1080, the whole canvas in one band). Run one group with --benchmark_filter.
// VELLICOR_BENCH_ITERATIONS=10 times exactly frames 2 to 11 of the clip: left to
// itself the library picks the count by time, so a faster build averages other frames
// (their stroke counts differ by half) and two builds no longer compare the same work.
void PaintFrameCases(benchmark::internal::Benchmark* b) {
  if (const char* n = std::getenv("VELLICOR_BENCH_ITERATIONS")) {
    if (std::atoi(n) > 0) b->Iterations(std::atoi(n));
  }
  const int sizes[][2] = {{960, 540}, {1280, 720}, {1920, 1080}, {3840, 2160}};
  for (const auto& size : sizes) {
    for (int q = 0; q < 2; ++q) {
      for (int threads : {0, 1, 2, 4, 8, 15}) b->Args({size[0], size[1], q, threads, 198, 0});
    }
  }
  for (int q = 0; q < 2; ++q) {
    for (int brush : {50, 500, 1000}) b->Args({1920, 1080, q, 0, brush, 0});
    for (int threads : {0, 1}) {
      for (int band : {8, 16, 64, 128, 1080}) b->Args({1920, 1080, q, threads, 198, band});
    }
  }
}

BENCHMARK(BM_PaintFrame)
    ->ArgNames({"w", "h", "trilinear", "threads", "brush", "band"})
    ->Apply(PaintFrameCases)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vellicor
