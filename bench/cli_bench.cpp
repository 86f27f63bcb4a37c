// The command-line tool's own work per 1280 x 720 frame, beside the painting itself: drawing
// the built-in sample, decoding and converting, converting and encoding. Reading and writing
// run on their own threads, so each must stay well below the painting to keep it busy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "apps/hostlib/EffectHost.h"
#include "apps/vellicor/DemoScene.h"
#include "apps/vellicor/EffectRenderer.h"
#include "apps/vellicor/Media.h"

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

}  // namespace
