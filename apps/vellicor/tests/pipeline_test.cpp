// The pipeline's bound on frame buffers, whichever stage is the slowest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "apps/vellicor/pipeline/DemoScene.h"
#include "apps/vellicor/media/Media.h"
#include "apps/vellicor/pipeline/Pipeline.h"
#include "apps/vellicor/tests/ClipTools.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vellicor::cli {
namespace {

using tooltest::Decode;
using tooltest::TempDir;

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

// Frames numbered in their first byte, an audio packet of the frame's number after each
// even one, and a failure (or the end) after `frames`.
class ScriptedSource : public FrameSource {
 public:
  ScriptedSource(int frames, bool fails) : frames_(frames), fails_(fails) {
    info_.width = 8;
    info_.height = 4;
  }
  const VideoInfo& info() const override { return info_; }
  ReadResult Next(ArgbFrame& frame, AVPacket* packet) override {
    if (packetDue_) {
      packetDue_ = false;
      if (av_new_packet(packet, 1) < 0) throw std::bad_alloc();
      packet->data[0] = static_cast<uint8_t>(next_ - 1);
      return ReadResult::kPacket;
    }
    if (next_ == frames_) {
      if (fails_) throw MediaError("damaged beyond repair");
      return ReadResult::kEnd;
    }
    frame.Resize(info_.width, info_.height);
    frame.index = next_;
    frame.pixels[0] = static_cast<uint8_t>(next_);
    packetDue_ = next_ % 2 == 0;
    ++next_;
    read_.store(next_);
    return ReadResult::kFrame;
  }
  std::vector<std::string> warnings() const override { return {std::to_string(next_) + " read"}; }
  int framesRead() const { return read_.load(); }

 private:
  VideoInfo info_;
  int frames_;
  bool fails_;
  int next_ = 0;
  std::atomic<int> read_{0};  // frames handed out, for another thread to watch
  bool packetDue_ = false;
};

TEST(MedianTime, TheMiddleFrameToAQuarterMillisecond) {
  struct Case {
    std::vector<double> seconds;
    double median;
  };
  const Case cases[] = {
      {{}, 0},
      {{0.0401}, 0.040125},
      {{0.9, 0.0301, 0.0311, 0.0321, 0.5}, 0.032125},  // slow first frames do not count
      {{0.0101, 0.0201}, 0.010125},                    // of two middles, the lower
      {{-1, 0}, 0.000125},                             // a clock step back counts as 0
      {{60, 70, 0.1}, 3.999875},                       // beyond the steps, the last one
  };
  for (const Case& c : cases) {
    MedianTime times;
    for (double s : c.seconds) times.Add(s);
    EXPECT_NEAR(times.Median(), c.median, 1e-9) << c.seconds.size() << " durations";
  }
}

TEST(ReadAheadSource, HandsOnFramesAndPacketsInOrderThenTheEndOrTheFailure) {
  for (bool fails : {false, true}) {
    ReadAheadSource ahead(std::make_unique<ScriptedSource>(7, fails));
    AVPacket* packet = av_packet_alloc();
    ArgbFrame frame;
    std::string seen;
    try {
      for (;;) {
        ReadResult r = ahead.Next(frame, packet);
        if (r == ReadResult::kEnd) break;
        if (r == ReadResult::kFrame) {
          ASSERT_EQ(frame.pixels.size(), 8u * 4 * 4);
          EXPECT_EQ(frame.pixels[0], frame.index);
          seen += 'f';
          seen += std::to_string(frame.index);
        } else {
          seen += 'a';
          seen += std::to_string(packet->data[0]);
          av_packet_unref(packet);
        }
      }
      seen += " end";
    } catch (const MediaError& e) {
      seen += std::string(" ") + e.what();
    }
    av_packet_free(&packet);
    EXPECT_EQ(seen, std::string("f0a0f1f2a2f3f4a4f5f6a6") + (fails ? " damaged beyond repair" : " end"));
    EXPECT_EQ(ahead.Next(frame, nullptr), ReadResult::kEnd) << "after the end, still the end";
    EXPECT_EQ(ahead.warnings(), std::vector<std::string>{"7 read"});
  }
}

TEST(ReadAheadSource, ReadsIntoOneBufferFrameAfterFrame) {
  // Audio packets between the frames must not cost a buffer each, nor the thread's
  // waking before the caller's buffer is back.
  ReadAheadSource ahead(std::make_unique<ScriptedSource>(200, false));
  AVPacket* packet = av_packet_alloc();
  ArgbFrame frame;
  int frames = 0;
  for (ReadResult r; (r = ahead.Next(frame, packet)) != ReadResult::kEnd;) {
    frames += r == ReadResult::kFrame;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  EXPECT_EQ(frames, 200);
  EXPECT_EQ(ahead.buffersMade(), 1);
}

TEST(ReadAheadSource, StartReadsBeforeTheFirstNextAndLosesNothing) {
  auto scripted = std::make_unique<ScriptedSource>(3, false);
  ScriptedSource* inner = scripted.get();
  ReadAheadSource ahead(std::move(scripted));
  ahead.Start();
  ahead.Start();  // a second call changes nothing
  for (int i = 0; i < 1000 && inner->framesRead() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(inner->framesRead(), 0) << "nothing read before the first Next";
  ArgbFrame frame;
  AVPacket* packet = av_packet_alloc();
  std::string seen;
  for (ReadResult r; (r = ahead.Next(frame, packet)) != ReadResult::kEnd;) {
    if (r == ReadResult::kFrame) seen += std::to_string(frame.index);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  EXPECT_EQ(seen, "012");
}

TEST(ReadAheadSource, StopsWhenTheReaderLeavesEarly) {
  // The thread waits with a frame queued and one read; leaving must not hang or leak.
  ReadAheadSource ahead(std::make_unique<ScriptedSource>(1000, false));
  ArgbFrame frame;
  AVPacket* packet = av_packet_alloc();
  ASSERT_EQ(ahead.Next(frame, packet), ReadResult::kFrame);
  ASSERT_EQ(ahead.Next(frame, packet), ReadResult::kPacket);
  av_packet_free(&packet);
  EXPECT_EQ(ahead.warnings().size(), 1u);  // stops the thread first
}

}  // namespace
}  // namespace vellicor::cli
