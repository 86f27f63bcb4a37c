// The command-line tool's own work per 1280 x 720 frame, beside the painting itself: drawing
// the built-in sample, decoding and converting, converting and encoding. Reading and writing
// run on their own threads, so each must stay well below the painting to keep it busy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "apps/hostlib/EffectHost.h"
#include "apps/vellicor/pipeline/DemoScene.h"
#include "apps/vellicor/media/Denoise.h"
#include "apps/vellicor/pipeline/EffectRenderer.h"
#include "apps/vellicor/media/Media.h"
#include "apps/vellicor/pipeline/Pipeline.h"
#include "apps/vellicor/media/Shots.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

using namespace vellicor::cli;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1280, kHeight = 720;

std::string TempName(const std::string& name) {
  return (fs::temp_directory_path() / ("vellicor_cli_bench_" + name)).string();
}

void BM_DrawSample(benchmark::State& state) {
  DemoScene demo(kWidth, kHeight, 0, -1);
  ArgbFrame frame;
  int64_t index = 0;
  for (auto _ : state) demo.Draw(index++ % DemoScene::kDefaultFrames, frame);
}
BENCHMARK(BM_DrawSample)->Unit(benchmark::kMillisecond);

// Writes painted-looking frames (the sample with a soft alpha ramp) to `extension`.
void Encode(benchmark::State& state, const char* extension) {
  av_log_set_level(AV_LOG_ERROR);
  DemoScene demo(kWidth, kHeight, 0, -1);
  ArgbFrame frames[4];
  for (int i = 0; i < 4; ++i) {
    demo.Draw(i * 12, frames[i]);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) frames[i].Row(y)[x * 4] = static_cast<uint8_t>(x * 255 / kWidth);
  }
  WriterSetup setup;
  setup.path = TempName(std::string("out.") + extension);
  setup.video = demo.info();
  auto writer = std::make_unique<MediaWriter>(setup);
  int64_t n = 0;
  for (auto _ : state) {
    frames[n % 4].pts = n;
    writer->WriteFrame(frames[n % 4], frames[n % 4]);
    ++n;
  }
  writer->Finish();
  fs::remove(setup.path);
  state.SetLabel(writer->codecName());
}
void BM_EncodeMp4(benchmark::State& state) { Encode(state, "mp4"); }
void BM_EncodeMkvAlpha(benchmark::State& state) { Encode(state, "mkv"); }
void BM_EncodeMovAlpha(benchmark::State& state) { Encode(state, "mov"); }
BENCHMARK(BM_EncodeMp4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeMkvAlpha)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeMovAlpha)->Unit(benchmark::kMillisecond);

void BM_DecodeMp4(benchmark::State& state) {
  av_log_set_level(AV_LOG_ERROR);
  std::string path = TempName("in.mp4");
  {
    DemoScene demo(kWidth, kHeight, 0, 48);
    WriterSetup setup;
    setup.path = path;
    setup.video = demo.info();
    MediaWriter writer(setup);
    ArgbFrame frame;
    while (demo.Next(frame, nullptr) == ReadResult::kFrame) writer.WriteFrame(frame, frame);
    writer.Finish();
  }
  auto reader = std::make_unique<MediaReader>(path, 0, -1);
  AVPacket* packet = av_packet_alloc();
  ArgbFrame frame;
  for (auto _ : state) {
    ReadResult r;
    while ((r = reader->Next(frame, packet)) != ReadResult::kFrame) {
      if (r == ReadResult::kPacket) {
        av_packet_unref(packet);
        continue;
      }
      state.PauseTiming();
      reader = std::make_unique<MediaReader>(path, 0, -1);
      state.ResumeTiming();
    }
  }
  av_packet_free(&packet);
  reader.reset();
  fs::remove(path);
}
BENCHMARK(BM_DecodeMp4)->Unit(benchmark::kMillisecond);

// The painting the stages above overlap with, through the effect module.
void BM_PaintFrame(benchmark::State& state) {
  DemoScene demo(kWidth, kHeight, 0, -1);
  EffectRenderer renderer(FindModule(""), EffectSettings{}, 1);
  ArgbFrame input, output;
  output.Resize(kWidth, kHeight);
  int64_t index = 0;
  for (auto _ : state) {
    state.PauseTiming();
    demo.Draw(index, input);
    state.ResumeTiming();
    renderer.Render(input, output, index++);
  }
}
BENCHMARK(BM_PaintFrame)->Unit(benchmark::kMillisecond);

// The whole of `vellicor paint` on a 48-frame clip of the sample, encoded in H.264 as
// cameras and editors hand it over: the reader (decoding, conversion, cut finding and the
// light denoising, as by default), the painter, the writer (conversion, FFV1 in .mkv).
// With painting 0 the "painter" only copies the frame under a soft alpha ramp, which
// shows what the tool itself can carry: it must stay well above the painter's own rate.
// Arguments: width, height, painting (0 copy, 1 draft, 2 high).
void BM_PaintPipeline(benchmark::State& state) {
  av_log_set_level(AV_LOG_ERROR);
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int painting = static_cast<int>(state.range(2));
  const std::string input = TempName("pipeline_" + std::to_string(w) + ".mkv");
  if (!fs::exists(input)) {
    DemoScene demo(w, h, 0, DemoScene::kDefaultFrames);
    WriterSetup setup;
    setup.path = input;
    setup.codec = "libx264";
    setup.video = demo.info();
    MediaWriter writer(setup);
    ArgbFrame frame;
    while (demo.Next(frame, nullptr) == ReadResult::kFrame) writer.WriteFrame(frame, frame);
    writer.Finish();
  }
  std::unique_ptr<EffectRenderer> renderer;
  if (painting > 0) {
    EffectSettings settings;
    settings.highQuality = painting == 2;
    renderer = std::make_unique<EffectRenderer>(FindModule(""), settings, 1);
  }
  PaintFunction paint = [&](ArgbFrame& in, ArgbFrame& out, int64_t index) {
    if (renderer) {
      renderer->Render(in, out, index);
      return;
    }
    for (int y = 0; y < in.height; ++y) {
      const uint8_t* s = in.Row(y);
      uint8_t* d = out.Row(y);
      for (int x = 0; x < in.width; ++x) {
        d[4 * x] = static_cast<uint8_t>(x * 255 / in.width);
        std::memcpy(d + 4 * x + 1, s + 4 * x + 1, 3);
      }
    }
  };
  const std::atomic<bool> stop{false};
  int64_t frames = 0;
  PipelineResult last;
  for (auto _ : state) {
    std::unique_ptr<FrameSource> source = std::make_unique<MediaReader>(input, 0, -1);
    auto cuts = std::make_unique<CutFindingSource>(std::make_unique<ReadAheadSource>(std::move(source)),
                                                   kDefaultCutThreshold);
    const CutFindingSource* finder = cuts.get();
    source = std::make_unique<DenoisedSource>(
        std::make_unique<ReadAheadSource>(std::move(cuts)), Denoise::kLight,
        [finder](int64_t index) { return finder->IsCut(index); });
    WriterSetup setup;
    setup.path = TempName("pipeline_out.mkv");
    setup.video = source->info();
    MediaWriter writer(setup);
    last = RunPipeline(*source, paint, writer, stop);
    frames += last.frames;
    fs::remove(setup.path);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["read_ms"] = 1000 * last.readSeconds / std::max<int64_t>(1, last.frames);
  state.counters["write_ms"] = 1000 * last.writeSeconds / std::max<int64_t>(1, last.frames);
  state.counters["paint_ms"] = 1000 * last.paintSeconds / std::max<int64_t>(1, last.frames);
  state.counters["starved_ms"] = 1000 * last.paintStarveSeconds / std::max<int64_t>(1, last.frames);
  state.counters["blocked_ms"] = 1000 * last.paintBlockSeconds / std::max<int64_t>(1, last.frames);
  state.counters["buffers"] = last.framesAllocated;
}
BENCHMARK(BM_PaintPipeline)
    ->ArgNames({"w", "h", "painting"})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
