// The pipeline's bound on frame buffers, whichever stage is the slowest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "apps/vellicor/DemoScene.h"
#include "apps/vellicor/Media.h"
#include "apps/vellicor/Pipeline.h"
#include "apps/vellicor/tests/ClipTools.h"

namespace vellicor::cli {
namespace {

using testing::Decode;
using testing::TempDir;

// The sample, each frame after a pause: a reader slower than the painter.
class SlowSource : public FrameSource {
 public:
  SlowSource(int frames, int pauseMs) : demo_(64, 48, 0, frames), pauseMs_(pauseMs) {}
  const VideoInfo& info() const override { return demo_.info(); }
  ReadResult Next(ArgbFrame& frame, AVPacket* packet) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
    return demo_.Next(frame, packet);
  }

 private:
  DemoScene demo_;
  int pauseMs_;
};

TEST(Pipeline, FrameBuffersStayWithinTheBoundWhicheverStageIsSlowest) {
  struct Case {
    const char* name;
    int readPauseMs, paintPauseMs;
    const char* output;
    const char* background;  // "" keeps the default, source
    int bound;
  } cases[] = {
      {"slow reader", 8, 0, "a.mkv", "", kFramesInFlight},
      {"slow painter", 0, 8, "a.mkv", "", kFramesInFlight},
      {"slow writer", 0, 0, "a.mkv", "", kFramesInFlight},
      // Without alpha the writer composites over the frame painted from: it travels too.
      {"slow painter, over the source", 0, 8, "a.mp4", "source", kFramesInFlightWithSource},
      {"slow writer, over the source", 0, 0, "a.mp4", "source", kFramesInFlightWithSource},
      {"over a colour", 0, 8, "a.mp4", "#336699", kFramesInFlight},
  };
  constexpr int kFrames = 24;
  for (const Case& c : cases) {
    TempDir dir;
    SlowSource source(kFrames, c.readPauseMs);
    WriterSetup setup;
    setup.path = dir / c.output;
    setup.video = source.info();
    if (*c.background) {
      setup.background = ParseBackground(c.background);
      setup.forceBackground = true;
    }
    MediaWriter writer(setup);
    int64_t painted = 0;
    PaintFunction paint = [&](ArgbFrame& in, ArgbFrame& out, int64_t index) {
      EXPECT_EQ(index, painted++) << c.name;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.paintPauseMs));
      std::memcpy(out.pixels.data(), in.pixels.data(), in.pixels.size());
    };
    const std::atomic<bool> stop{false};
    PipelineResult result = RunPipeline(source, paint, writer, stop);
    EXPECT_EQ(result.frames, kFrames) << c.name;
    EXPECT_GE(result.framesAllocated, 2) << c.name;
    EXPECT_LE(result.framesAllocated, c.bound) << c.name;
    EXPECT_EQ(Decode(setup.path).frames.size(), static_cast<size_t>(kFrames)) << c.name;
  }
}

}  // namespace
}  // namespace vellicor::cli
