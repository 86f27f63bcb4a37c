// The stroke field's steps alone on the field a few frames of real footage leave: the
// cull (deletions and burial) and the placement (coverage, scan, shuffle), on 1 and on
// every thread, at brush sizes 0.05 and 0.198. Each iteration starts from the same
// field and the same generator state.
//
// Needs ffmpeg and ../shared/data/Megamind.avi (or $VELLICOR_BENCH_CLIP); skips without.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/global_control.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/RenderSupport.h"
#include "image/KyImage.h"
#include "painter/Painter.h"
#include "painter/Random.h"

namespace vellicor {
namespace {

// Decodes four frames through an ffmpeg pipe, paints the first three to build up a stroke field,
// then times one step of the painter on that field with the fourth frame as source. The field and
// the generator state are saved after the warm-up and put back at the top of each iteration. That
// restore sits inside the timed loop, so the copy is part of the measured time.
constexpr int kW = 1920, kH = 1080, kFrames = 4;

std::vector<std::vector<uint8_t>> Footage() {
  std::string clip;
  if (const char* p = std::getenv("VELLICOR_BENCH_CLIP")) clip = p;
  for (const char* p : {"../shared/data/Megamind.avi", "../../shared/data/Megamind.avi",
                        "/work/shared/data/Megamind.avi"}) {
    // A path from the environment ends the search before a candidate is tried, and a hit ends it
    // on the next turn. The environment path is not opened here, so a bad one shows only as a
    // short read from the pipe.
    if (!clip.empty()) break;
    if (FILE* f = std::fopen(p, "rb")) {
      std::fclose(f);
      clip = p;
    }
  }
  std::vector<std::vector<uint8_t>> frames;
  if (clip.empty()) return frames;
  const std::string cmd = "ffmpeg -v error -ss 1 -i '" + clip + "' -frames:v " +
                          std::to_string(kFrames) + " -vf scale=" + std::to_string(kW) + ":" +
                          std::to_string(kH) + " -f rawvideo -pix_fmt argb -";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return frames;
  for (int i = 0; i < kFrames; ++i) {
    // One frame is 1920 * 1080 * 4 = 8,294,400 bytes with no header or padding, so a fixed-size
    // read stays in step with the stream.
    std::vector<uint8_t> frame(static_cast<size_t>(kW) * kH * 4);
    if (std::fread(frame.data(), 1, frame.size(), pipe) != frame.size()) break;
    frames.push_back(std::move(frame));
  }
  pclose(pipe);
  // All or nothing: the benchmark indexes up to kFrames - 1, so a partial set must not get
  // through.
  if (frames.size() != kFrames) frames.clear();
  return frames;
}

// Arguments: brush size x 1000, threads (0: every core), step (0 cull, 1 placement).
void BM_StrokeField(benchmark::State& state) {
  // Decoded on the first call and shared by the later cases. An empty result is kept too, so a
  // failed decode is not tried again.
  static const std::vector<std::vector<uint8_t>> footage = Footage();
  if (footage.empty()) {
    state.SkipWithError("no footage (ffmpeg and Megamind.avi needed)");
    return;
  }
  // The cap holds only while the object lives, so it must stay in scope for the warm-up and the
  // timed loop.
  std::optional<oneapi::tbb::global_control> limit;
  if (state.range(1) > 0) {
    limit.emplace(oneapi::tbb::global_control::max_allowed_parallelism,
                  static_cast<size_t>(state.range(1)));
  }
  const PainterSettings settings = BuildSettings(
      kW, kH, 0, static_cast<float>(state.range(0)) / 1000.0f, 0, 1.0f, 0.0f, 0);
  auto painter = std::make_unique<Painter>();
  KyImage canvas(kW, kH, 4, UChar, 0);
  std::vector<std::unique_ptr<KyImage>> sources;
  for (const auto& f : footage) {
    sources.push_back(std::make_unique<KyImage>(const_cast<uint8_t*>(f.data()), kW, kH, 4,
                                                UChar, 0));
  }
  SeedRandom(1);
  // Stops one short of the clip: frames 0 to 2 are painted and frame 3 is kept for the timed step.
  for (int i = 0; i + 1 < kFrames; ++i) {
    const uint8_t clear[4] = {0, 0, 0, 0};
    canvas.Fill(clear);
    painter->SetCanvas(&canvas, 1);
    painter->PaintFrame(sources[i].get(), settings, nullptr, nullptr);
  }
  Painter& p = *painter;
  // The steps are called directly rather than through PaintFrame, so the source has to be set by
  // hand.
  p.source = sources[kFrames - 1].get();
  const std::vector<Stroke> field(p.strokes, p.strokes + p.strokeCount);
  const uint32_t seed = p.randomState;
  for (auto _ : state) {
    std::copy(field.begin(), field.end(), p.strokes);
    // The count goes back with the array, since a step may change both and the next iteration must
    // start from the same field.
    p.strokeCount = static_cast<int32_t>(field.size());
    SeedRandom(static_cast<int32_t>(seed));
    if (state.range(2) == 0) {
      p.CullStrokes(*p.luminance);
    } else {
      p.PlaceStrokes();
    }
  }
  // The size of the field each iteration starts from, not the count the step leaves.
  state.counters["strokes"] = static_cast<double>(field.size());
}
BENCHMARK(BM_StrokeField)
    ->ArgNames({"brush", "threads", "step"})
    ->ArgsProduct({{50, 198}, {1, 15}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vellicor
