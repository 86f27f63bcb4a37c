// The seams of a plan painted apart: a crossfade between two segments of a shot changes
// the painting no faster than the shot itself does, and no frame is lost or doubled where
// parts meet.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

#include "apps/vellicor/farm/SeamMeasure.h"
#include "apps/vellicor/tests/ClipTools.h"

namespace fs = std::filesystem;

namespace vellicor::cli::tooltest {
namespace {

class Seams : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three shots, cut apart: 8 frames of a test picture, 72 of a pan over the edge of the
    // Mandelbrot set (2 pixels right and 1 down a frame), 8 of colour bars; with a tone
    // under them. Smaller frames would be painted in strokes too fine for the flow to
    // follow, and every step would look like a seam.
    ASSERT_TRUE(Ffmpeg(
        "-filter_complex \"testsrc2=s=320x240:r=25,trim=end_frame=8,setpts=N/25/TB[a];"
        "mandelbrot=s=960x720:r=25,trim=end_frame=1,loop=71:1,setpts=N/25/TB,"
        "crop=320:240:x='300+n*2':y='180+n',format=rgb24[b];"
        "smptebars=s=320x240:r=25,trim=end_frame=8,setpts=N/25/TB[c];"
        "[a][b][c]concat=n=3,format=rgb24[v]\" -f lavfi -i sine=frequency=330:duration=3.52 "
        "-map [v] -map 0:a -c:v ffv1 -c:a flac " + dir_ / "in.mkv"));
  }

  // Plans with `planOptions`, paints every segment and joins them into `output`.
  Plan PaintApart(const std::string& name, const std::vector<std::string>& planOptions,
                  const std::string& output) {
    std::vector<std::string> args = {"plan", dir_ / "in.mkv", dir_ / (name + ".json"), "-q"};
    args.insert(args.end(), planOptions.begin(), planOptions.end());
    RunResult run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    const Plan plan = ReadPlan(dir_ / (name + ".json"));
    for (size_t k = 0; k < plan.segments.size(); ++k) {
      run = RunTool({"paint", dir_ / "in.mkv", dir_ / plan.segments[k].part, "--plan",
                     dir_ / (name + ".json"), "--segment", std::to_string(k), "-q"});
      EXPECT_EQ(run.status, 0) << run.err;
    }
    run = RunTool({"join", dir_ / (name + ".json"), dir_ / output, "-q"});
    EXPECT_EQ(run.status, 0) << run.err;
    return plan;
  }

  SeamFigures Measure(const Plan& plan, FrameSource& painted) {
    MediaReader input(dir_ / "in.mkv", 0, -1);
    return MeasureSeams(plan, input, painted);
  }

  TempDir dir_;
};

// The frames of a clip held in memory.
class HeldFrames : public FrameSource {
 public:
  explicit HeldFrames(std::vector<ArgbFrame> frames) : frames_(std::move(frames)) {
    info_.width = frames_.at(0).width;
    info_.height = frames_.at(0).height;
  }
  const VideoInfo& info() const override { return info_; }
  ReadResult Next(ArgbFrame& frame, AVPacket*) override {
    if (next_ == frames_.size()) return ReadResult::kEnd;
    frame = frames_[next_++];
    return ReadResult::kFrame;
  }

 private:
  VideoInfo info_;
  std::vector<ArgbFrame> frames_;
  size_t next_ = 0;
};

TEST_F(Seams, CrossfadesChangeThePaintingNoFasterThanTheShotAndLoseNoFrame) {
  RunResult run = RunTool({"paint", dir_ / "in.mkv", dir_ / "plain.mkv", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The pan is split in three, kept from frames 8, 24 and 48, crossfaded over 8 frames; the
  // second and third start painting 12 frames early, after the shot's first frame, so their
  // strokes are their own.
  const Plan plan = PaintApart("p", {"--max-segment", "36", "--warmup", "12", "--fade", "8"},
                               "joined.mkv");
  ASSERT_EQ(plan.shots.size(), 3u) << "the clip's cuts were not found";
  ASSERT_EQ(plan.segments.size(), 5u);
  EXPECT_EQ(plan.segments[2].paintFrom, 12);
  EXPECT_EQ(plan.segments[3].paintFrom, 36);

  // Every frame once, at the time plain paint gives it, and the same sound.
  const Clip plain = Decode(dir_ / "plain.mkv"), joined = Decode(dir_ / "joined.mkv");
  ASSERT_EQ(plain.frames.size(), 88u);
  EXPECT_EQ(joined.frames.size(), plain.frames.size());
  EXPECT_EQ(joined.frameTimes, plain.frameTimes);
  EXPECT_DOUBLE_EQ(joined.videoEnd, plain.videoEnd);
  ASSERT_EQ(joined.audio.size(), 1u);
  EXPECT_EQ(joined.audio[0].packets, plain.audio.at(0).packets);
  // Shots that are not split are the plain painting.
  for (size_t i : {0, 7, 80, 87}) EXPECT_TRUE(joined.frames[i] == plain.frames[i]) << "frame " << i;

  // No step across a seam changes the painting along the flow more than 1.5 times the
  // shot's median step (SeamMeasure.h).
  std::vector<ArgbFrame> frames = ReadFrames(dir_ / "joined.mkv");
  ASSERT_EQ(frames.size(), 88u);
  HeldFrames held(frames);
  const SeamFigures figures = Measure(plan, held);
  ASSERT_EQ(figures.seams.size(), 2u);
  for (const SeamFigures::Seam& seam : figures.seams) {
    EXPECT_GT(seam.shotMedian, 0);
    EXPECT_LE(seam.ratio(), 1.5) << "segment " << seam.segment << ": worst step " << seam.worst
                                 << ", shot median " << seam.shotMedian;
  }
  // Cuts are no steps.
  EXPECT_LT(figures.steps.at(7), 0);
  EXPECT_LT(figures.steps.at(79), 0);

  // The measure sees a seam: the same parts switched from one to the next at once, without
  // the crossfade, fail it.
  for (size_t k = 0; k < plan.segments.size(); ++k) {
    const Segment& s = plan.segments[k];
    if (s.fadeIn == 0) continue;
    const std::vector<ArgbFrame> part = ReadFrames(dir_ / s.part);
    for (int64_t f = 0; f < s.fadeIn; ++f) frames.at(s.keepFrom + f).pixels = part.at(f).pixels;
  }
  HeldFrames abrupt(frames);
  for (const SeamFigures::Seam& seam : Measure(plan, abrupt).seams) {
    EXPECT_GT(seam.ratio(), 1.5) << "segment " << seam.segment << " switched at once: worst step "
                                 << seam.worst << ", shot median " << seam.shotMedian;
  }
}

}  // namespace
}  // namespace vellicor::cli::tooltest
