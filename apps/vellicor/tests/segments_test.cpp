// Plans painted apart: segments into lossless parts, the parts joined into one video.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/vellicor/farm/Plan.h"
#include "apps/vellicor/tests/ClipTools.h"

namespace fs = std::filesystem;

namespace vellicor::cli::tooltest {
namespace {

// Six frames of a moving test picture, then five of another (a cut at frame 6), with a tone.
class PlannedClip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Ffmpeg("-filter_complex \"testsrc2=s=96x72:r=25:d=0.24,format=rgb24[a];"
                       "mandelbrot=s=96x72:r=25,trim=end_frame=5,format=rgb24[b];"
                       "[a][b]concat=n=2[v]\" -f lavfi -i sine=frequency=440:duration=0.44 "
                       "-map [v] -map 0:a -c:v ffv1 -c:a flac " + dir_ / "in.mkv"));
  }
  // Plans the clip, paints every segment and joins them into `output`; the join's result.
  // The segments and the join are given no painting option: the plan holds them.
  RunResult PaintApart(const std::string& plan, const std::vector<std::string>& planOptions,
                       const std::string& output) {
    std::vector<std::string> args = {"plan", dir_ / "in.mkv", dir_ / plan, "-q"};
    args.insert(args.end(), planOptions.begin(), planOptions.end());
    RunResult run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    PaintSegments(plan);
    return RunTool({"join", dir_ / plan, dir_ / output, "-q", "-y"});
  }
  // Paints every segment of the plan into its part.
  void PaintSegments(const std::string& plan) {
    for (int k = 0;; ++k) {
      RunResult run = RunTool({"paint", dir_ / "in.mkv", Part(plan, k), "--plan", dir_ / plan,
                               "--segment", std::to_string(k), "-q", "-y"});
      if (run.status != 0) {
        EXPECT_NE(run.err.find("segments: give --segment 0 to"), std::string::npos) << run.err;
        break;
      }
    }
  }
  // Segment k's part of the plan (fewer than 100 segments).
  std::string Part(const std::string& plan, int k) const {
    return dir_ / (fs::path(plan).stem().string() + "-part-" + std::string(k < 10 ? "000" : "00") +
                   std::to_string(k) + ".mkv");
  }
  TempDir dir_;
};

TEST_F(PlannedClip, JoinedShotsAreThePlainPaintingAndSplitsCrossfade) {
  const std::vector<std::string> painting = {"--style", "watercolor", "--rate", "fast",
                                             "--brush-size", "0.3", "--denoise", "strong"};
  std::vector<std::string> args = {"paint", dir_ / "in.mkv", dir_ / "plain.mkv", "-q"};
  args.insert(args.end(), painting.begin(), painting.end());
  RunResult run = RunTool(args);
  ASSERT_EQ(run.status, 0) << run.err;
  Clip plain = Decode(dir_ / "plain.mkv");
  ASSERT_EQ(plain.frames.size(), 11u);

  // Shots not split: the join is the plain painting with its restart at the cut, bit for bit,
  // and has the input's audio.
  run = PaintApart("whole.json", painting, "whole.mkv");
  ASSERT_EQ(run.status, 0) << run.err;
  Clip whole = Decode(dir_ / "whole.mkv");
  EXPECT_TRUE(whole.hasAlpha);
  ASSERT_EQ(whole.frames.size(), 11u);
  for (size_t i = 0; i < 11; ++i) EXPECT_TRUE(whole.frames[i] == plain.frames[i]) << "frame " << i;
  EXPECT_EQ(whole.frameTimes, plain.frameTimes);
  ASSERT_EQ(whole.audio.size(), 1u);
  EXPECT_EQ(whole.audio[0].packets, plain.audio.at(0).packets);
  // Where the format has no alpha (PPM pictures), the paint lies over the frames plain paint
  // lays it over: the denoised input, not the input as read.
  args[2] = dir_ / "plain_%02d.ppm";
  run = RunTool(args);
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunTool({"join", dir_ / "whole.json", dir_ / "whole_%02d.ppm", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (int i = 1; i <= 11; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "_%02d.ppm", i);
    const std::string joined = ReadFile(dir_ / ("whole" + std::string(name)));
    EXPECT_FALSE(joined.empty());
    EXPECT_TRUE(joined == ReadFile(dir_ / ("plain" + std::string(name)))) << "frame " << i;
  }

  // Split: segments keep [0,3) [2,6) | [6,8) [7,11), frames 2 and 7 crossfaded; the second
  // starts painting at frame 1, so its strokes are not the first's.
  std::vector<std::string> splitting = {"--max-segment", "4", "--warmup", "1", "--fade", "1"};
  splitting.insert(splitting.end(), painting.begin(), painting.end());
  run = PaintApart("split.json", splitting, "split.mkv");
  ASSERT_EQ(run.status, 0) << run.err;
  Clip split = Decode(dir_ / "split.mkv");
  ASSERT_EQ(split.frames.size(), 11u);
  for (size_t i : {0, 1, 6}) EXPECT_TRUE(split.frames[i] == plain.frames[i]) << "frame " << i;
  EXPECT_EQ(split.frameTimes, plain.frameTimes);
  Clip second = Decode(dir_ / "split-part-0001.mkv");
  ASSERT_EQ(second.frames.size(), 4u);
  EXPECT_EQ(split.frames[3], second.frames[1]);
  // Half of each: nearer to either part than they are to each other.
  const std::vector<uint8_t> before = Decode(dir_ / "split-part-0000.mkv").frames.at(2);
  const double apart = MeanDifference(before, second.frames[0]);
  EXPECT_GT(apart, 0);
  EXPECT_LT(MeanDifference(split.frames[2], before), apart);
  EXPECT_LT(MeanDifference(split.frames[2], second.frames[0]), apart);
}

// Where OUTPUT's codec can be cut (H.264 here), each segment encodes its own pieces and the
// join copies them: a shot is then exactly the shot painted alone into OUTPUT's codec, and
// the frames' times and the sound are plain paint's, split shots or not.
TEST_F(PlannedClip, PiecesInOutputsCodecJoinByCopyingWithPlainPaintsTimesAndSound) {
  const std::vector<std::string> output = {"--codec", "libx264"};
  auto paint = [&](std::vector<std::string> args) {
    args.insert(args.end(), output.begin(), output.end());
    args.insert(args.end(), {"-q", "-y"});
    RunResult run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run;
  };
  paint({"paint", dir_ / "in.mkv", dir_ / "plain.mkv"});
  paint({"paint", dir_ / "in.mkv", dir_ / "first.mkv", "--frames", "6"});
  paint({"paint", dir_ / "in.mkv", dir_ / "second.mkv", "--start", "6"});
  const Clip plain = Decode(dir_ / "plain.mkv");
  ASSERT_EQ(plain.frames.size(), 11u);
  ASSERT_EQ(plain.audio.size(), 1u);
  paint({"paint", dir_ / "in.mkv", dir_ / "range.mkv", "--start", "3", "--frames", "7"});
  const Clip range = Decode(dir_ / "range.mkv");
  struct Case {
    const char* plan;
    std::vector<std::string> options;
    const Clip& plain;
  } cases[] = {{"whole.json", {}, plain},
               {"split.json", {"--max-segment", "4", "--warmup", "1", "--fade", "1"}, plain},
               {"range.json", {"--start", "3", "--frames", "7", "--max-segment", "3", "--warmup", "1",
                               "--fade", "1"}, range}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    const Clip& want = c.plain;
    std::vector<std::string> args = {"plan", dir_ / "in.mkv", dir_ / c.plan, "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(RunTool(args).status, 0);
    const std::string joined = dir_ / (std::string(c.plan) + ".mkv");
    const Plan plan = ReadPlan(dir_ / c.plan);
    for (size_t k = 0; k < plan.segments.size(); ++k) {
      const RunResult run = paint({"paint", dir_ / "in.mkv", Part(c.plan, static_cast<int>(k)), "--plan",
                                   dir_ / c.plan, "--segment", std::to_string(k), "--encode-for", joined});
      EXPECT_FALSE(fs::exists(Part(c.plan, static_cast<int>(k)))) << "no lossless part";
    }
    const RunResult run = paint({"join", dir_ / c.plan, joined, "--stats"});
    EXPECT_NE(run.err.find("frames joined from the pieces of"), std::string::npos) << run.err;
    const Clip clip = Decode(joined);
    ASSERT_EQ(clip.frames.size(), want.frames.size());
    EXPECT_EQ(clip.codec, "h264");
    EXPECT_EQ(clip.frameTimes, want.frameTimes);
    ASSERT_EQ(clip.audio.size(), 1u);
    EXPECT_EQ(clip.audio[0].packets, want.audio[0].packets);
    EXPECT_EQ(clip.audio[0].end, want.audio[0].end);
    if (plan.segments.size() == 2) {
      const Clip first = Decode(dir_ / "first.mkv"), second = Decode(dir_ / "second.mkv");
      for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(clip.frames[i] == first.frames.at(i)) << "frame " << i;
      for (size_t i = 6; i < 11; ++i) EXPECT_TRUE(clip.frames[i] == second.frames.at(i - 6)) << "frame " << i;
    }
  }

  // Pieces of an older plan under the same names are refused, not joined.
  ASSERT_EQ(RunTool({"plan", dir_ / "in.mkv", dir_ / "whole.json", "--style", "chalk", "-q", "-y"}).status, 0);
  RunResult stale = RunTool({"join", dir_ / "whole.json", dir_ / "stale.mkv", "--codec", "libx264", "-y"});
  EXPECT_NE(stale.status, 0);
  EXPECT_NE(stale.err.find("of segment 0 was painted for another plan"), std::string::npos) << stale.err;
  EXPECT_FALSE(fs::exists(dir_ / "stale.mkv"));

  // Where OUTPUT keeps alpha (.mkv's own lossless codec), the segment paints its lossless part.
  const RunResult run = RunTool({"paint", dir_ / "in.mkv", Part("whole.json", 0), "--plan", dir_ / "whole.json",
                                 "--segment", "0", "--encode-for", dir_ / "alpha.mkv", "-y"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("vellicor: segment 0 is painted into a lossless part: OUTPUT keeps alpha"),
            std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(Part("whole.json", 0)));
}

// The denoising forgets the old shot at a cut as the painting does: the shot after the cut,
// painted within the whole clip, is the shot painted alone.
TEST_F(PlannedClip, AShotWithinALongerRunIsTheShotPaintedAloneWithTheDenoiser) {
  for (const char* level : {"light", "strong"}) {
    SCOPED_TRACE(level);
    RunResult run = RunTool({"paint", dir_ / "in.mkv", dir_ / "whole.mkv", "--denoise", level, "-q", "-y"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunTool({"paint", dir_ / "in.mkv", dir_ / "alone.mkv", "--start", "6", "--denoise", level,
                   "-q", "-y"});
    ASSERT_EQ(run.status, 0) << run.err;
    Clip whole = Decode(dir_ / "whole.mkv"), alone = Decode(dir_ / "alone.mkv");
    ASSERT_EQ(whole.frames.size(), 11u);
    ASSERT_EQ(alone.frames.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(whole.frames[6 + i] == alone.frames[i]) << "frame " << 6 + i;
  }
}

// A segment or a join given an option that the plan says otherwise about refuses to run;
// the plan's own value, given again, is no contradiction.
TEST_F(PlannedClip, OptionsThatContradictThePlanAreRefused) {
  RunResult run = RunTool({"plan", dir_ / "in.mkv", dir_ / "p.json", "--style", "chalk",
                           "--opacity", "0.5", "--start", "1", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> segment = {"paint", dir_ / "in.mkv", dir_ / "p-part-0000.mkv",
                                            "--plan", dir_ / "p.json", "--segment", "0", "-q", "-y"};
  struct Case {
    std::vector<std::string> options;
    const char* named;  // in the message, beside the plan's name
  } cases[] = {
      {{"--style", "oily"}, "--style oily contradicts the plan"},
      {{"--opacity", "0.25"}, "the plan's options hold"},
      {{"--brush-size", "0.5"}, "which has the effect's default"},
      {{"--denoise", "off"}, "--denoise light"},
      {{"--over-last"}, "--over-last contradicts"},
      {{"--cut-threshold", "20"}, "--cut-threshold 10"},
      {{"--no-restart-at-cuts"}, "--no-restart-at-cuts contradicts"},
      {{"--start", "0"}, "--start 1"},
      {{"--frames", "4"}, "--frames 10"},
  };
  const std::string planName = std::string("'").append(dir_ / "p.json").append("'");
  for (const Case& c : cases) {
    for (bool join : {false, true}) {
      std::vector<std::string> args =
          join ? std::vector<std::string>{"join", dir_ / "p.json", dir_ / "out.mkv"} : segment;
      args.insert(args.end(), c.options.begin(), c.options.end());
      run = RunTool(args);
      EXPECT_EQ(run.status, 2) << c.options[0] << (join ? " to join" : "") << ": " << run.err;
      EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(planName), std::string::npos) << run.err;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "p-part-0000.mkv"));
  EXPECT_FALSE(fs::exists(dir_ / "out.mkv"));
  std::vector<std::string> agreeing = segment;
  agreeing.insert(agreeing.end(), {"--style", "Chalk", "--opacity", "0.5", "--start", "1", "--rate", "slow"});
  run = RunTool(agreeing);
  EXPECT_EQ(run.status, 0) << run.err;
}

// A plan of a range paints and joins into what paint makes of the same range, frames,
// times and sound; --jobs takes the range too.
TEST_F(PlannedClip, ARangeIsPlannedPaintedAndJoinedAsPaintPaintsIt) {
  const std::vector<std::string> range = {"--start", "2", "--frames", "7"};
  std::vector<std::string> args = {"paint", dir_ / "in.mkv", dir_ / "plain.mkv", "-q"};
  args.insert(args.end(), range.begin(), range.end());
  RunResult run = RunTool(args);
  ASSERT_EQ(run.status, 0) << run.err;
  Clip plain = Decode(dir_ / "plain.mkv");
  ASSERT_EQ(plain.frames.size(), 7u);

  run = PaintApart("range.json", range, "joined.mkv");
  ASSERT_EQ(run.status, 0) << run.err;
  args = {"paint", dir_ / "in.mkv", dir_ / "jobs.mkv", "-q", "--jobs", "3"};
  args.insert(args.end(), range.begin(), range.end());
  run = RunTool(args);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* name : {"joined.mkv", "jobs.mkv"}) {
    SCOPED_TRACE(name);
    Clip clip = Decode(dir_ / name);
    EXPECT_TRUE(clip.frames == plain.frames);
    EXPECT_EQ(clip.frameTimes, plain.frameTimes);
    ASSERT_EQ(clip.audio.size(), 1u);
    EXPECT_EQ(clip.audio[0].packets, plain.audio.at(0).packets);
  }
}

TEST_F(PlannedClip, AMissingOrDamagedPartIsNamedAndNothingIsWritten) {
  RunResult run = PaintApart("p.json", {"--max-segment", "4", "--fade", "1"}, "first.mkv");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string part = dir_ / "p-part-0002.mkv";
  fs::rename(part, dir_ / "aside.mkv");
  run = RunTool({"join", dir_ / "p.json", dir_ / "out.mkv"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("'" + part + "'"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir_ / "out.mkv"));

  // Cut short: the part names itself when its frames run out.
  const uintmax_t size = fs::file_size(dir_ / "aside.mkv");
  fs::copy_file(dir_ / "aside.mkv", part);
  fs::resize_file(part, size / 2);
  run = RunTool({"join", dir_ / "p.json", dir_ / "out.mkv"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("'" + part + "'"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir_ / "out.mkv"));
  std::vector<std::string> names = dir_.List();
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.find("out") != std::string::npos; }),
            0);

  EXPECT_EQ(RunTool({"paint", dir_ / "in.mkv", dir_ / "x.mkv", "--plan", dir_ / "p.json"}).status, 2);
  EXPECT_EQ(RunTool({"paint", dir_ / "in.mkv", dir_ / "x.mkv", "--plan", dir_ / "nothing.json",
                     "--segment", "0"}).status, 1);
}

TEST_F(PlannedClip, JobsPaintAsOneProcessDoesAndAFailureLeavesNothing) {
  RunResult run = RunTool({"paint", dir_ / "in.mkv", dir_ / "plain.mkv", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunTool({"paint", dir_ / "in.mkv", dir_ / "jobs.mkv", "-q", "--jobs", "3"});
  ASSERT_EQ(run.status, 0) << run.err;
  Clip plain = Decode(dir_ / "plain.mkv"), jobs = Decode(dir_ / "jobs.mkv");
  ASSERT_EQ(jobs.frames.size(), 11u);
  EXPECT_TRUE(jobs.frames == plain.frames);
  ASSERT_EQ(jobs.audio.size(), 1u);
  EXPECT_EQ(jobs.audio[0].packets, plain.audio.at(0).packets);

  // A part that fails stops the run: no OUTPUT, and the parts' folder is gone.
  run = RunTool({"paint", dir_ / "in.mkv", dir_ / "failed.mkv", "--jobs", "2", "--plugin",
                 VELLICOR_FAILING_MODULE});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("painting segment"), std::string::npos) << run.err;
  for (const std::string& name : dir_.List()) {
    EXPECT_EQ(name.find("failed"), std::string::npos) << name;
    EXPECT_EQ(name.find(".vellicor-jobs"), std::string::npos) << name;
  }
  EXPECT_EQ(RunTool({"paint", dir_ / "in.mkv", dir_ / "x.mkv", "--jobs", "2", "--no-restart-at-cuts"}).status, 2);
}

// Every file a segment or a join reads, by any path or link, is refused as OUTPUT even with
// -y, whether it is there yet or not, and stays as it was.
TEST_F(PlannedClip, NeitherSegmentsNorJoinWriteOverWhatTheyRead) {
  RunResult run = PaintApart("p.json", {"--max-segment", "4", "--fade", "1"}, "first.mkv");
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunTool({"plan", dir_ / "in.mkv", dir_ / "new.json", "-q"});  // no part painted yet
  ASSERT_EQ(run.status, 0) << run.err;
  fs::copy_file(dir_ / "in.mkv", dir_ / "copy.mkv");
  fs::create_symlink(dir_ / "in.mkv", dir_ / "link.mkv");
  fs::create_hard_link(dir_ / "p-part-0002.mkv", dir_ / "hard.mkv");
  fs::create_directory(dir_ / "sub");
  const std::vector<std::string> names = dir_.List();
  std::map<std::string, std::string> bytes;
  for (const std::string& name : names)
    if (fs::is_regular_file(dir_ / name)) bytes[name] = ReadFile(dir_ / name);

  const std::vector<std::string> segment0 = {"--plan", dir_ / "p.json", "--segment", "0"};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string replaced;  // named in the message
  } cases[] = {
      {"join over the plan's input", {"join", dir_ / "p.json", dir_ / "in.mkv"}, "the plan's input"},
      {"join over a link to it", {"join", dir_ / "p.json", dir_ / "link.mkv"}, "the plan's input"},
      {"join over the plan", {"join", dir_ / "p.json", dir_ / "sub/../p.json"}, "the plan '"},
      {"join over a part", {"join", dir_ / "p.json", dir_ / "p-part-0001.mkv"}, "of segment 1"},
      {"join over a hard link to a part", {"join", dir_ / "p.json", dir_ / "hard.mkv"}, "of segment 2"},
      {"a segment over the plan", {"paint", dir_ / "in.mkv", dir_ / "p.json", "--format", "matroska"},
       "the plan '"},
      {"a segment over another's part", {"paint", dir_ / "in.mkv", dir_ / "p-part-0003.mkv"}, "of segment 3"},
      {"a segment over the plan's input", {"paint", dir_ / "copy.mkv", dir_ / "in.mkv"}, "the plan's input"},
      {"a segment over a part not painted yet",
       {"paint", dir_ / "in.mkv", dir_ / "new-part-0001.mkv", "--plan", dir_ / "new.json", "--segment", "0"},
       "of segment 1"},
  };
  for (Case& c : cases) {
    if (c.args[0] == "paint" && c.args.size() < 6) c.args.insert(c.args.end(), segment0.begin(), segment0.end());
    c.args.push_back("-y");
    run = RunTool(c.args);
    EXPECT_EQ(run.status, 1) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find("would replace "), std::string::npos) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.replaced), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(dir_.List(), names) << c.what;
    for (const auto& [name, was] : bytes) EXPECT_TRUE(ReadFile(dir_ / name) == was) << c.what << ": " << name;
  }
}

// A part carries the plan and segment it was painted for: one of another segment (of the
// same length), of another plan, or of none is named with what it is, and not joined.
TEST_F(PlannedClip, APartPaintedForAnotherSegmentOrPlanIsRefused) {
  // Segments keep [0,3) [3,6) | [6,8) [8,11): the first two are alike but for their frames.
  const std::vector<std::string> planning = {"--max-segment", "3", "--fade", "0"};
  RunResult run = PaintApart("p.json", planning, "good.mkv");
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> chalk = planning;
  chalk.insert(chalk.end(), {"--style", "chalk"});
  run = PaintApart("q.json", chalk, "q.mkv");
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunTool({"paint", dir_ / "in.mkv", dir_ / "segment0.mkv", "--plan", dir_ / "p.json",
                 "--segment", "0", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(Ffmpeg("-i " + dir_ / "in.mkv" + " -frames:v 3 -an -c:v ffv1 " + dir_ / "untagged.mkv"));
  const std::string part = Part("p.json", 1);
  fs::rename(part, dir_ / "aside.mkv");
  struct Case {
    std::string from;  // put in place of segment 1's part
    std::string said;
  } cases[] = {
      {"segment0.mkv", "was painted for segment 0 (frames 0 to 2), not for segment 1 (frames 3 to 5)"},
      {"q-part-0001.mkv", "was painted for another plan (its segment 1, frames 3 to 5)"},
      {"untagged.mkv", "does not say which plan and segment it was painted for"},
  };
  for (const Case& c : cases) {
    fs::copy_file(dir_ / c.from, part, fs::copy_options::overwrite_existing);
    run = RunTool({"join", dir_ / "p.json", dir_ / "out.mkv", "-y"});
    EXPECT_EQ(run.status, 1) << c.from << ": " << run.err;
    EXPECT_NE(run.err.find("the part '" + part + "' of segment 1 " + c.said), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--segment 1"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.mkv")) << c.from;
  }
  fs::rename(dir_ / "aside.mkv", part);
  run = RunTool({"join", dir_ / "p.json", dir_ / "out.mkv", "-q"});
  EXPECT_EQ(run.status, 0) << run.err;
}

// An input that no longer has the plan's frames fails the join before anything is moved into
// place: no pictures, an older OUTPUT kept, and a file named "-" untouched by a join to
// standard output.
TEST_F(PlannedClip, AJoinThatFailsLeavesNothingAndKeepsWhatWasThere) {
  RunResult run = PaintApart("p.json", {}, "first.mkv");
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(Ffmpeg("-i " + dir_ / "in.mkv" + " -frames:v 8 -c:v ffv1 -c:a flac " + dir_ / "short.mkv"));
  fs::rename(dir_ / "short.mkv", dir_ / "in.mkv");
  std::ofstream(dir_ / "old.mkv") << "an older painting";
  std::ofstream(dir_ / "-") << "a file named -";
  fs::create_directory(dir_ / "pictures");
  const std::vector<std::string> names = dir_.List();
  const std::string said = "has 8 frames, not the plan's 11";

  for (const char* output : {"old.mkv", "pictures/o_%03d.png"}) {
    run = RunTool({"join", dir_ / "p.json", dir_ / output, "-y"});
    EXPECT_EQ(run.status, 1) << output << ": " << run.err;
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "pictures"));
  EXPECT_EQ(ReadFile(dir_ / "old.mkv"), "an older painting");

  // Standard output from the folder itself, where "-" is a file's name.
  const std::string command = "cd '" + dir_.path() + "' && '" VELLICOR_TOOL "' join p.json - --format matroska -y "
                              ">joined.out 2>joined.err";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << ReadFile(dir_ / "joined.err");
  EXPECT_NE(ReadFile(dir_ / "joined.err").find(said), std::string::npos) << ReadFile(dir_ / "joined.err");
  EXPECT_EQ(ReadFile(dir_ / "-"), "a file named -");
  fs::remove(dir_ / "joined.out");
  fs::remove(dir_ / "joined.err");
  EXPECT_EQ(dir_.List(), names);
}

// A plan written by hand may name its input relative to itself: segments and join read it
// from the plan's folder, wherever they run.
TEST_F(PlannedClip, ARelativeInputIsThePlansFolders) {
  RunResult run = PaintApart("whole.json", {}, "whole.mkv");
  ASSERT_EQ(run.status, 0) << run.err;
  nlohmann::json plan = nlohmann::json::parse(ReadFile(dir_ / "whole.json"));
  plan["input"] = "in.mkv";
  for (auto& segment : plan["segments"])
    segment["part"] = "rel" + segment["part"].get<std::string>().substr(5);
  std::ofstream(dir_ / "rel.json") << plan.dump(2);
  PaintSegments("rel.json");
  ASSERT_NE(fs::current_path(), fs::path(dir_.path()));
  run = RunTool({"join", dir_ / "rel.json", dir_ / "rel.mkv", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Decode(dir_ / "rel.mkv").frames == Decode(dir_ / "whole.mkv").frames);
}

}  // namespace
}  // namespace vellicor::cli::tooltest
