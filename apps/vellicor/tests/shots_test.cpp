// Shots: cuts found by the scene detection, and the painting started afresh at them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "apps/vellicor/media/FilterGraph.h"
#include "apps/vellicor/media/Shots.h"
#include "apps/vellicor/tests/ClipTools.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/frame.h>
}

namespace vellicor::cli::tooltest {
namespace {

// A diagonal ramp that drifts a pixel a frame, or, from `cutAt` on, stripes of other colours.
ArgbFrame ShotFrame(int64_t index, int64_t cutAt) {
  ArgbFrame frame;
  frame.Resize(64, 48);
  frame.index = index;
  for (int y = 0; y < frame.height; ++y) {
    uint8_t* p = frame.Row(y);
    for (int x = 0; x < frame.width; ++x, p += 4) {
      const int v = static_cast<int>((x + y + index) * 4 % 256);
      const bool second = index >= cutAt;
      p[0] = 255;
      p[1] = static_cast<uint8_t>(second ? ((x / 8) % 2) * 230 : v);
      p[2] = static_cast<uint8_t>(second ? 40 : v / 2);
      p[3] = static_cast<uint8_t>(second ? 200 - y : 255 - v);
    }
  }
  return frame;
}

TEST(Shots, CutsAreTheFramesThatBeginANewPicture) {
  struct Case {
    double threshold;
    std::vector<int64_t> cuts;
  } cases[] = {
      {kDefaultCutThreshold, {5}},
      {100, {}},  // no cut differs that much from its frame before
  };
  for (const Case& c : cases) {
    SceneScorer scorer(c.threshold);
    std::vector<int64_t> cuts;
    double steadiest = 0;
    for (int64_t i = 0; i < 10; ++i) {
      SceneScorer::Score score = scorer.Next(ShotFrame(i, 5));
      if (score.cut) cuts.push_back(i);
      if (i != 5) steadiest = std::max(steadiest, score.value);
    }
    EXPECT_EQ(cuts, c.cuts) << "threshold " << c.threshold;
    EXPECT_LT(steadiest, kDefaultCutThreshold);
  }
  SceneScorer scorer(kDefaultCutThreshold);
  scorer.Next(ShotFrame(0, 5));
  ArgbFrame larger;
  larger.Resize(66, 48);
  EXPECT_THROW(scorer.Next(larger), MediaError);
}

// FFmpeg's scdet itself, through a filter graph: the scorer must give its scores and cuts.
struct ScdetScores {
  explicit ScdetScores(double threshold)
      : graph("format=rgb24,scdet=threshold=" + std::to_string(threshold), "scdet", "scdet", 1) {}
  SceneScorer::Score Next(const ArgbFrame& frame) {
    graph.Push(frame);
    EXPECT_GE(graph.Pull(), 0);
    SceneScorer::Score score;
    const AVDictionaryEntry* e = av_dict_get(graph.out().metadata, "lavfi.scd.score", nullptr, 0);
    if (e) score.value = std::strtod(e->value, nullptr);
    score.cut = av_dict_get(graph.out().metadata, "lavfi.scd.time", nullptr, 0) != nullptr;
    graph.Unref();
    return score;
  }
  ArgbFilterGraph graph;
};

TEST(Shots, ScoresAndCutsAreScdets) {
  // Odd sizes for the row tails, noise of every strength (scores near the threshold,
  // changes small and large), and alpha that differs from frame to frame, which must not
  // count. Not below 11 pixels wide: scdet's vector sum then reads past the row's end (at
  // 3x2 it doubles the score); the painter takes nothing below 8 pixels.
  struct Size {
    int width, height;
  } sizes[] = {{37, 5}, {11, 3}, {64, 48}, {203, 2}};
  std::mt19937 random(7);
  for (const Size& size : sizes) {
    for (double threshold : {kDefaultCutThreshold, 2.5}) {
      SceneScorer scorer(threshold);
      ScdetScores scdet(threshold);
      ArgbFrame frame;
      frame.Resize(size.width, size.height);
      for (int64_t i = 0; i < 24; ++i) {
        const int spread = 1 + static_cast<int>(random() % 160);
        for (size_t b = 0; b < frame.pixels.size(); ++b) {
          const int change = static_cast<int>(random() % (2 * spread + 1)) - spread;
          frame.pixels[b] = static_cast<uint8_t>(std::clamp(frame.pixels[b] + change, 0, 255));
        }
        frame.index = i;
        const SceneScorer::Score ours = scorer.Next(frame);
        const SceneScorer::Score theirs = scdet.Next(frame);
        EXPECT_EQ(ours.value, theirs.value) << size.width << "x" << size.height << " frame " << i;
        EXPECT_EQ(ours.cut, theirs.cut) << size.width << "x" << size.height << " frame " << i;
      }
    }
  }
}

// Shots of two moving pictures in turn, cut at the edges of stretches of 10 frames and a
// frame or two to either side, and a one-frame shot (39) whose next frame, at an edge,
// changes as much as it did and so is no cut: a stretch that scores its first frame
// without the two before it finds one there. Keyframes every 7 frames and B-frames, so
// that a stretch's reader seeks and decodes from a keyframe before its first frame; at 5
// frames a second, so that a seek, which goes to a keyframe a second before, goes past the
// first even in 60 frames.
TEST(Shots, StretchesReadAtOnceFindTheCutsOfOneReading) {
  const std::vector<int64_t> shots = {10, 21, 32, 39, 40, 48};  // where each shot after the first begins
  const std::vector<int64_t> cuts = {10, 21, 32, 39, 48};
  std::string graph, inputs;
  int64_t from = 0;
  for (size_t i = 0; i <= shots.size(); ++i) {
    const int64_t to = i < shots.size() ? shots[i] : 60;
    graph += std::string(i % 2 ? "mandelbrot" : "testsrc2") + "=s=96x72:r=25,trim=start_frame=" +
             std::to_string(from) + ":end_frame=" + std::to_string(to) + ",setpts=PTS-STARTPTS,format=yuv420p[s" +
             std::to_string(i) + "];";
    inputs += "[s" + std::to_string(i) + "]";
    from = to;
  }
  TempDir dir;
  struct File {
    const char *name, *codec;
    bool stretches;  // read as stretches; else in one go, its frames not to be found by seeking
  } files[] = {{"shots.mp4", "libx264 -g 7 -bf 2 -crf 20", true},
               {"shots.mkv", "libx264 -g 7 -bf 2 -crf 20", true},
               {"shots.avi", "mpeg4 -g 7 -bf 2 -q:v 4", false}};  // timed in decoding order
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    const std::string clip = dir / file.name;
    ASSERT_TRUE(Ffmpeg("-filter_complex \"" + graph + inputs + "concat=n=" + std::to_string(shots.size() + 1) +
                       ",settb=1/5,setpts=N\" -r 5 -c:v " + file.codec + " " + clip));
    const CutScan whole = ScanForCuts(clip, 0, -1, -1, kDefaultCutThreshold, 1);
    ASSERT_EQ(whole.cuts, cuts) << ::testing::PrintToString(whole.cuts);
    ASSERT_EQ(whole.frames, 60);
    struct Range {
      int64_t start, count;
    } ranges[] = {{0, -1}, {5, -1}, {3, 41}, {0, 200}};
    for (const Range& range : ranges) {
      const CutScan one = ScanForCuts(clip, range.start, range.count, -1, kDefaultCutThreshold, 1);
      for (int stretches : {2, 6}) {
        SCOPED_TRACE("from " + std::to_string(range.start) + ", " + std::to_string(range.count) +
                     " frames, " + std::to_string(stretches) + " stretches");
        const CutScan split = ScanForCuts(clip, range.start, range.count, -1, kDefaultCutThreshold, stretches, 10);
        EXPECT_EQ(split.cuts, one.cuts);
        EXPECT_EQ(split.frames, one.frames);
        EXPECT_EQ(split.warnings, one.warnings);
        EXPECT_EQ(split.stretches > 1, file.stretches);
      }
    }
  }
}

// Six frames of a moving test picture, then five of another: one cut, at frame 6.
class CutClip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Ffmpeg("-filter_complex \"testsrc2=s=96x72:r=25:d=0.24,format=rgb24[a];"
                       "mandelbrot=s=96x72:r=25,trim=end_frame=5,format=rgb24[b];"
                       "[a][b]concat=n=2\" " + dir_ / "cut_%03d.png"));
  }
  // Paints the clip into numbered PNGs in folder `name` (made here); returns the frames.
  std::vector<std::vector<uint8_t>> Paint(const std::string& name, std::vector<std::string> extra,
                                          std::string* err = nullptr) {
    std::vector<std::string> args = {"paint", dir_ / "cut_%03d.png", dir_ / (name + "_%03d.png"),
                                     "--rate", "slow", "--denoise", "off"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    if (err) *err = run.err;
    std::vector<std::vector<uint8_t>> frames;
    for (const std::string& file : dir_.List()) {
      if (file.rfind(name + "_", 0) == 0) frames.push_back(Decode(dir_ / file).frames.at(0));
    }
    return frames;
  }
  TempDir dir_;
};

TEST_F(CutClip, PaintingStartsAfreshAtACut) {
  std::string stats;
  auto restarted = Paint("r", {"--stats"}, &stats);
  auto carried = Paint("c", {"--no-restart-at-cuts"});
  auto second = Paint("s", {"--start", "6"});
  ASSERT_EQ(restarted.size(), 11u);
  ASSERT_EQ(carried.size(), 11u);
  ASSERT_EQ(second.size(), 5u);
  EXPECT_NE(stats.find("started afresh at 1 cuts: frames 6\n"), std::string::npos) << stats;
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(restarted[i], carried[i]) << "frame " << i;
  // From the cut on, the painting is the one a run starting there paints, bit for bit;
  // carried over, the old shot's strokes are still on the canvas.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(restarted[6 + i], second[i]) << "frame " << 6 + i;
  EXPECT_GT(MeanDifference(carried[6], restarted[6]), 2.0);
  // A threshold above the cut's score finds none.
  auto high = Paint("h", {"--cut-threshold", "90"});
  ASSERT_EQ(high.size(), 11u);
  EXPECT_EQ(high[6], carried[6]);
}

TEST_F(CutClip, ThresholdOutsideTheScoreIsABadCommandLine) {
  for (const char* value : {"0", "-1", "100.5", "abc", "nan"}) {
    RunResult run = RunTool({"paint", dir_ / "cut_%03d.png", dir_ / "o.mkv", "--cut-threshold", value});
    EXPECT_EQ(run.status, 2) << value;
    EXPECT_NE(run.err.find("--cut-threshold"), std::string::npos) << value << ": " << run.err;
  }
}

}  // namespace
}  // namespace vellicor::cli::tooltest
