// The denoising in front of the effect: noise on still pictures settles, clean still
// pictures pass unchanged, and everything a source hands out comes through in its order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

#include "apps/vellicor/media/Denoise.h"
#include "apps/vellicor/tests/ClipTools.h"

namespace vellicor::cli {
namespace {

constexpr int kWidth = 64, kHeight = 48;

// A gradient with a bright bar, moved `shift` pixels to the right.
uint8_t Clean(int x, int y, int channel, int shift) {
  const int u = x - shift;
  if (u >= 20 && u < 36) return channel == 0 ? 200 : 40;
  return static_cast<uint8_t>(50 + 2 * u + y / 2 + 20 * channel);
}

// Frames numbered from 5 of a picture moving `step` pixels a frame, with fresh Gaussian
// noise on each, and an audio packet after every third frame.
class TestSource : public FrameSource {
 public:
  TestSource(int frames, double sigma, int step) : frames_(frames), sigma_(sigma), step_(step) {
    info_.width = kWidth;
    info_.height = kHeight;
  }
  const VideoInfo& info() const override { return info_; }
  ReadResult Next(ArgbFrame& frame, AVPacket* packet) override {
    if (packetDue_) {
      packetDue_ = false;
      packet->pts = made_;
      return ReadResult::kPacket;
    }
    if (made_ == frames_) return ReadResult::kEnd;
    frame.Resize(kWidth, kHeight);
    frame.index = 5 + made_;
    std::normal_distribution<double> noise(0.0, sigma_);
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* p = frame.Row(y);
      for (int x = 0; x < kWidth; ++x, p += 4) {
        p[0] = 255;
        for (int c = 0; c < 3; ++c) {
          const double v = Clean(x, y, c, step_ * made_) + (sigma_ > 0 ? noise(random_) : 0.0);
          p[1 + c] = static_cast<uint8_t>(std::lround(v < 0 ? 0 : v > 255 ? 255 : v));
        }
      }
    }
    ++made_;
    packetDue_ = made_ % 3 == 0;
    return ReadResult::kFrame;
  }

 private:
  VideoInfo info_;
  int frames_;
  double sigma_;
  int step_;
  int made_ = 0;
  bool packetDue_ = false;
  std::mt19937 random_{7};
};

struct Read {
  std::vector<ArgbFrame> frames;
  std::vector<std::string> order;  // "frame 5", "packet 3", ...
};

Read ReadAll(FrameSource& source) {
  Read read;
  AVPacket* packet = av_packet_alloc();
  ArgbFrame frame;
  for (;;) {
    const ReadResult r = source.Next(frame, packet);
    if (r == ReadResult::kEnd) break;
    if (r == ReadResult::kPacket) {
      read.order.push_back("packet " + std::to_string(packet->pts));
    } else {
      read.order.push_back("frame " + std::to_string(frame.index));
      read.frames.push_back(frame);
    }
  }
  av_packet_free(&packet);
  return read;
}

// Mean change of the colour samples between consecutive frames from `from` on.
double FrameToFrame(const std::vector<ArgbFrame>& frames, size_t from) {
  double sum = 0;
  size_t n = 0;
  for (size_t f = from; f < frames.size(); ++f) {
    for (size_t i = 0; i < frames[f].pixels.size(); ++i) {
      if (i % 4 == 0) continue;
      sum += std::abs(frames[f].pixels[i] - frames[f - 1].pixels[i]);
      ++n;
    }
  }
  return sum / static_cast<double>(n);
}

// Mean distance of a frame's colour from the clean picture.
double FromClean(const ArgbFrame& frame, int shift) {
  double sum = 0;
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* p = frame.Row(y);
    for (int x = 0; x < kWidth; ++x, p += 4) {
      for (int c = 0; c < 3; ++c) sum += std::abs(p[1 + c] - Clean(x, y, c, shift));
    }
  }
  return sum / (kWidth * kHeight * 3);
}

TEST(Denoise, NamesAreOffLightStrong) {
  EXPECT_EQ(ParseDenoise("off"), Denoise::kOff);
  EXPECT_EQ(ParseDenoise("light"), Denoise::kLight);
  EXPECT_EQ(ParseDenoise("strong"), Denoise::kStrong);
  for (const char* bad : {"", "medium", "Light", "1"}) {
    EXPECT_THROW(ParseDenoise(bad), MediaError) << bad;
  }
  EXPECT_EQ(DenoiseFilters(Denoise::kOff), "");
}

TEST(Denoise, NoiseOnAStillPictureSettlesAndEverythingComesThroughInOrder) {
  const int frames = 12;
  TestSource plain(frames, 2.0, 0);
  const Read raw = ReadAll(plain);
  const double rawChange = FrameToFrame(raw.frames, 4);
  EXPECT_GT(rawChange, 1.5);

  double lastChange = rawChange;
  for (Denoise level : {Denoise::kLight, Denoise::kStrong}) {
    SCOPED_TRACE(DenoiseFilters(level));
    DenoisedSource denoised(std::make_unique<TestSource>(frames, 2.0, 0), level);
    EXPECT_EQ(denoised.info().width, kWidth);
    const Read read = ReadAll(denoised);
    EXPECT_EQ(read.order, raw.order);  // frame numbers and audio packets as they came
    ASSERT_EQ(read.frames.size(), raw.frames.size());
    for (const ArgbFrame& f : read.frames) {
      ASSERT_EQ(f.width, kWidth);
      ASSERT_EQ(f.height, kHeight);
      for (size_t i = 0; i < f.pixels.size(); i += 4) ASSERT_EQ(f.pixels[i], 255);
    }
    // Steadier than the input, each setting more than the one before, and nearer the
    // clean picture.
    const double change = FrameToFrame(read.frames, 4);
    EXPECT_LT(change, 0.5 * lastChange);
    lastChange = change;
    EXPECT_LT(FromClean(read.frames.back(), 0), FromClean(raw.frames.back(), 0));
  }
}

TEST(Denoise, CleanStillPicturesPassUnchangedAndMovingOnesStayClose) {
  // Light smooths over time only: a clean still picture comes out as it went in.
  {
    DenoisedSource denoised(std::make_unique<TestSource>(4, 0.0, 0), Denoise::kLight);
    TestSource plain(4, 0.0, 0);
    const Read read = ReadAll(denoised), raw = ReadAll(plain);
    ASSERT_EQ(read.frames.size(), 4u);
    for (size_t f = 0; f < read.frames.size(); ++f) {
      EXPECT_EQ(read.frames[f].pixels, raw.frames[f].pixels) << "frame " << f;
    }
  }
  // A picture moving 3 pixels a frame keeps up: only the moving edges trail a little.
  struct Case {
    Denoise level;
    double most;  // levels from the clean frame, on average
  } cases[] = {{Denoise::kLight, 2.5}, {Denoise::kStrong, 2.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(DenoiseFilters(c.level));
    DenoisedSource denoised(std::make_unique<TestSource>(8, 0.0, 3), c.level);
    const Read read = ReadAll(denoised);
    ASSERT_EQ(read.frames.size(), 8u);
    EXPECT_LT(FromClean(read.frames.back(), 3 * 7), c.most);
  }
}

// The frames of another source from its `skip`+1st frame on, audio and all.
class Skipping : public FrameSource {
 public:
  Skipping(std::unique_ptr<FrameSource> source, int skip) : source_(std::move(source)), skip_(skip) {}
  const VideoInfo& info() const override { return source_->info(); }
  ReadResult Next(ArgbFrame& frame, AVPacket* packet) override {
    for (;;) {
      const ReadResult r = source_->Next(frame, packet);
      if (r != ReadResult::kFrame || skip_ == 0) return r;
      --skip_;
    }
  }

 private:
  std::unique_ptr<FrameSource> source_;
  int skip_;
};

TEST(Denoise, ARestartForgetsTheFramesBeforeIt) {
  for (Denoise level : {Denoise::kLight, Denoise::kStrong}) {
    SCOPED_TRACE(DenoiseFilters(level));
    // Frames 5 to 14; the painting starts afresh at 9 and 12.
    DenoisedSource restarted(std::make_unique<TestSource>(10, 2.0, 1), level,
                             [](int64_t index) { return index == 9 || index == 12; });
    TestSource plain(10, 2.0, 1);
    const Read read = ReadAll(restarted), raw = ReadAll(plain);
    EXPECT_EQ(read.order, raw.order);
    ASSERT_EQ(read.frames.size(), 10u);
    DenoisedSource fromNine(std::make_unique<Skipping>(std::make_unique<TestSource>(10, 2.0, 1), 4),
                            level);
    const Read alone = ReadAll(fromNine);
    ASSERT_EQ(alone.frames.size(), 6u);
    for (size_t f = 0; f < 3; ++f)
      EXPECT_TRUE(read.frames[4 + f].pixels == alone.frames[f].pixels) << "frame " << 9 + f;
    // From 12 the two differ: the one read alone carries on.
    EXPECT_FALSE(read.frames[7].pixels == alone.frames[3].pixels);
    // Before the restart, nothing changed.
    DenoisedSource carried(std::make_unique<TestSource>(10, 2.0, 1), level);
    const Read on = ReadAll(carried);
    for (size_t f = 0; f < 4; ++f) EXPECT_TRUE(read.frames[f].pixels == on.frames[f].pixels);
    EXPECT_FALSE(read.frames[4].pixels == on.frames[4].pixels);
  }
}

// The conversions around hqdn3d give the bytes of the whole chain run by libavfilter, over
// restarts too.
TEST(Denoise, FramesAreTheWholeChainsBitForBit) {
  for (Denoise level : {Denoise::kLight, Denoise::kStrong}) {
    SCOPED_TRACE(DenoiseFilters(level));
    auto restart = [](int64_t index) { return index == 9; };
    DenoisedSource denoised(std::make_unique<TestSource>(10, 3.0, 2), level, restart);
    const Read read = ReadAll(denoised);
    TestSource plain(10, 3.0, 2);
    const Read raw = ReadAll(plain);
    ASSERT_EQ(read.frames.size(), raw.frames.size());
    ArgbFilterGraph chain(DenoiseFilters(level), "chain", "chain", 3);
    for (size_t f = 0; f < raw.frames.size(); ++f) {
      if (restart(raw.frames[f].index)) chain.Reset();
      chain.Push(raw.frames[f]);
      ASSERT_GE(chain.Pull(), 0);
      const AVFrame& out = chain.out();
      bool same = true;
      for (int y = 0; y < kHeight; ++y)
        same = same && std::memcmp(out.data[0] + y * out.linesize[0], read.frames[f].Row(y),
                                   4 * kWidth) == 0;
      EXPECT_TRUE(same) << "frame " << raw.frames[f].index;
      chain.Unref();
    }
  }
}

// Through the program: the option reaches the reading, light is the default, and a bad
// value is refused.
TEST(Denoise, TheOptionSmoothsTheFramesThePaintIsLaidOver) {
  tooltest::TempDir dir;
  ASSERT_TRUE(tooltest::Ffmpeg("-f lavfi -i color=c=gray:size=64x48:rate=25,noise=alls=4:allf=t "
                              "-frames:v 6 " + dir / "noisy_%02d.png"));
  auto frames = [&](const std::string& prefix) {
    std::vector<std::vector<uint8_t>> decoded;
    for (int f = 1; f <= 6; ++f) {
      char name[16];
      std::snprintf(name, sizeof name, "_%02d.png", f);
      decoded.push_back(tooltest::Decode(dir / (prefix + name)).frames.at(0));
    }
    return decoded;
  };
  auto change = [](const std::vector<std::vector<uint8_t>>& decoded) {
    double sum = 0;
    for (size_t f = 1; f < decoded.size(); ++f) {
      sum += tooltest::MeanDifference(decoded[f], decoded[f - 1]);
    }
    return sum / static_cast<double>(decoded.size() - 1);
  };
  struct Case {
    const char* level;  // empty: the default
    const char* prefix;
  } cases[] = {{"off", "off"}, {"light", "light"}, {"strong", "strong"}, {"", "default"}};
  for (const Case& c : cases) {
    std::vector<std::string> args{"paint", dir / "noisy_%02d.png",
                                  dir / (std::string(c.prefix) + "_%02d.png"), "--opacity", "0",
                                  "--background", "source", "-q"};
    if (*c.level) args.insert(args.end(), {"--denoise", c.level});
    const tooltest::RunResult run = tooltest::RunTool(args);
    ASSERT_EQ(run.status, 0) << c.prefix << ": " << run.err;
  }
  const auto input = frames("noisy"), off = frames("off"), light = frames("light");
  EXPECT_EQ(off, input);
  EXPECT_EQ(frames("default"), light);
  EXPECT_LT(change(light), 0.7 * change(input));
  EXPECT_LT(change(frames("strong")), 0.7 * change(light));

  const tooltest::RunResult run = tooltest::RunTool({"paint", dir / "noisy_%02d.png", dir / "x.mkv",
                                                   "--denoise", "medium"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("medium"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace vellicor::cli
