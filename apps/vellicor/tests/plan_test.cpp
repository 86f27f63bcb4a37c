// Plans of long videos: shots from the cuts, long shots split into segments with warm-up
// and crossfade, written as JSON and read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/vellicor/farm/Plan.h"
#include "apps/vellicor/tests/ClipTools.h"

namespace vellicor::cli::tooltest {
namespace {

// Checks how MakePlan divides a range of frames into shots and segments, and that a plan survives
// its JSON form. The first test checks the arithmetic in memory. The second writes a plan, reads
// it back, then breaks its JSON in one way at a time and expects a MediaError naming the file. The
// third passes generated plans straight to the reader, and the last runs the tool on a small clip
// and reads what it wrote.
PlanOptions Options(int64_t maxSegment, int64_t warmup, int64_t fade) {
  PlanOptions o;
  o.maxSegment = maxSegment;
  o.warmup = warmup;
  o.fade = fade;
  return o;
}

TEST(Plan, SegmentsKeepEveryFrameOnceAndShareOnlyTheirCrossfades) {
  struct Case {
    std::vector<int64_t> cuts;
    int64_t frames;
    PlanOptions options;
    int64_t start = 0;
  } cases[] = {
      {{}, 1, Options(300, 24, 12)},
      {{}, 1000, Options(300, 24, 12)},
      {{40, 41, 400}, 1000, Options(100, 30, 10)},  // a one-frame shot
      {{7}, 50, Options(9, 100, 3)},                 // warm-up longer than the shot
      {{10, 20}, 25, Options(3, 1, 0)},              // no crossfade
      {{0, 999, 5000}, 1000, Options(300, 0, 100)},  // cuts at either end and beyond
      {{120, 130}, 40, Options(15, 20, 3), 100},     // a range from frame 100
      {{100, 140}, 40, Options(15, 20, 3), 100},     // cuts at either end of the range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frames << " frames from " << c.start << ", max "
                                      << c.options.maxSegment);
    Plan plan = MakePlan(c.cuts, c.frames, c.options, "p", c.start);
    ASSERT_FALSE(plan.shots.empty());
    EXPECT_EQ(plan.start, c.start);
    int64_t next = c.start;
    // Each shot must begin where the one before it ended, so with the check of the last end the
    // shots cover the range without gap or overlap.
    for (const Shot& shot : plan.shots) {
      EXPECT_EQ(shot.first, next);
      next = shot.first + shot.count;
    }
    EXPECT_EQ(next, c.start + c.frames);
    std::map<int64_t, int> keptBy;
    for (size_t i = 0; i < plan.segments.size(); ++i) {
      const Segment& s = plan.segments[i];
      const Shot& shot = plan.shots.at(s.shot);
      EXPECT_LE(s.keepTo - s.keepFrom, c.options.maxSegment);
      // Warm-up never reaches back into the shot before: with a warm-up of 100 in a shot that
      // starts at frame 7, every segment paints from 7. A shot's first segment has nothing earlier
      // in its shot to warm up on.
      EXPECT_EQ(s.paintFrom, s.fadeIn == 0 && s.keepFrom == shot.first
                                 ? shot.first
                                 : std::max(shot.first, s.keepFrom - c.options.warmup));
      // Only a segment that follows another of the same shot fades in. The test of i comes first
      // because segment 0 has no predecessor to look up.
      const bool split = i > 0 && plan.segments[i - 1].shot == s.shot;
      EXPECT_EQ(s.fadeIn, split ? c.options.fade : 0);
      for (int64_t f = s.keepFrom; f < s.keepTo; ++f) ++keptBy[f];
      // This segment's own frames are counted already, so 2 means itself and the one before it; a
      // third segment reaching into the same crossfade would make it 3.
      for (int64_t f = s.keepFrom; f < s.keepFrom + s.fadeIn; ++f)
        EXPECT_EQ(keptBy[f], 2) << "frame " << f;
    }
    int64_t shared = 0;
    // Counts the keepers beyond the first. If they add up to the fades, no overlap lies outside a
    // crossfade.
    for (auto [frame, count] : keptBy) shared += count - 1;
    EXPECT_EQ(static_cast<int64_t>(keptBy.size()), c.frames);
    EXPECT_EQ(keptBy.begin()->first, c.start);
    int64_t fades = 0;
    for (const Segment& s : plan.segments) fades += s.fadeIn;
    EXPECT_EQ(shared, fades);
  }
  // One shot of 25 frames in pieces of at most 10 kept frames, 2 of them crossfaded.
  Plan plan = MakePlan({}, 25, Options(10, 4, 2), "p");
  ASSERT_EQ(plan.segments.size(), 4u);
  // Each row is paintFrom, keepFrom, keepTo, fadeIn. The kept lengths 6, 8, 8 and 9 add up to 31:
  // the 25 frames plus three crossfades of 2. With a warm-up of 4, the segment kept from 10 paints
  // from 6.
  const int64_t expected[4][4] = {{0, 0, 6, 0}, {0, 4, 12, 2}, {6, 10, 18, 2}, {12, 16, 25, 2}};
  for (size_t i = 0; i < 4; ++i) {
    const Segment& s = plan.segments[i];
    // The outer parentheses keep the commas in the braces from being taken as further macro
    // arguments.
    EXPECT_EQ((std::vector<int64_t>{s.paintFrom, s.keepFrom, s.keepTo, s.fadeIn}),
              (std::vector<int64_t>(expected[i], expected[i] + 4)));
  }
  EXPECT_EQ(plan.segments[3].part, "p-part-0003.mkv");
}

TEST(Plan, ReadBackAsWrittenAndDamageIsNamed) {
  TempDir dir;
  // Frames 100 to 199 with a cut at 130: shot 0 has 30 frames, shot 1 has 70 and must be split, as
  // a segment keeps at most 40. The damages below count on these numbers.
  Plan plan = MakePlan({130}, 100, Options(40, 5, 4), "p", 100);
  plan.input = "/videos/in.mp4";
  plan.startNumber = 3;
  plan.width = 64;
  plan.height = 48;
  plan.frameRate = {30000, 1001};
  plan.painting.style = "chalk";
  plan.painting.brushSize = 0.1 + 0.2;  // a double that needs every digit
  plan.painting.opacity = 0;
  plan.painting.rate = "instant";
  plan.painting.overLast = true;
  plan.painting.quality = "draft";
  plan.painting.denoise = "strong";
  WritePlan(plan, dir / "p.json");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"p.json"});
  Plan back = ReadPlan(dir / "p.json");
  EXPECT_EQ(PlanToJson(back), PlanToJson(plan));
  // Equal JSON would not show a field that the writer leaves out of both texts, so some fields are
  // compared directly too.
  EXPECT_TRUE(back.painting == plan.painting);
  EXPECT_EQ(back.start, 100);
  EXPECT_EQ(back.startNumber, 3);
  auto root = nlohmann::json::parse(PlanToJson(plan));
  // Seconds on the clip, not from the start of the range: 130 frames at 30000/1001 a second are
  // about 4.338 s, where the 30 frames since frame 100 would give 1.001.
  EXPECT_DOUBLE_EQ(root["shots"][1]["start"].get<double>(), 130 * 1001 / 30000.0);
  EXPECT_TRUE(root["painting"]["spacing"].is_null());  // the effect's own default

  // What a part is tagged with: the same for the plan read back, another for another plan.
  EXPECT_EQ(PlanIdentity(back), PlanIdentity(plan));
  Plan other = back;
  other.painting.opacity = 0.5;
  EXPECT_NE(PlanIdentity(other), PlanIdentity(plan));
  other = back;
  other.segments[1].part = "q-part-0001.mkv";
  EXPECT_NE(PlanIdentity(other), PlanIdentity(plan));
  // A relative input (a plan written by hand) is the plan's folder's.
  EXPECT_EQ(InputOf(plan, dir / "p.json"), "/videos/in.mp4");
  other.input = "clips/../in.mp4";
  EXPECT_EQ(InputOf(other, dir / "p.json"), dir / "in.mp4");

  // Static because the lambdas below capture nothing, yet hand it to the JSON assignment by
  // reference.
  static constexpr int64_t kBeyond = INT64_MAX;  // any sum with it overflows
  struct Damage {
    const char* what;
    std::function<void(nlohmann::json&)> change;
    const char* said = "is damaged";  // in the message, besides the plan's name
  } damages[] = {
      {"a missing field", [](nlohmann::json& j) { j.erase("frames"); }, "not a plan vellicor wrote"},
      {"no painting options", [](nlohmann::json& j) { j.erase("painting"); }, "not a plan"},
      {"an unknown style", [](nlohmann::json& j) { j["painting"]["style"] = "pastel"; }},
      {"an opacity above 1", [](nlohmann::json& j) { j["painting"]["opacity"] = 1.5; }},
      {"a range that its shots do not start", [](nlohmann::json& j) { j["start"] = 99; }},
      {"a gap between shots", [](nlohmann::json& j) { j["shots"][1]["first"] = 131; }},
      {"a segment outside its shot", [](nlohmann::json& j) { j["segments"][0]["keepTo"] = 135; }},
      {"a part in another folder", [](nlohmann::json& j) { j["segments"][1]["part"] = "../x.mkv"; },
       "not a plain file name"},
      {"a wrong type", [](nlohmann::json& j) { j["fade"] = "four"; }, "not a plan"},
      // Numbers that cannot be converted, or whose sums overflow.
      {"a fraction for a size", [](nlohmann::json& j) { j["width"] = 64.5; }, "'width' (64.5) is not a whole number"},
      {"a frame count beyond any integer", [](nlohmann::json& j) { j["frames"] = 1e300; },
       "'frames' (1e+300) is not a whole number"},
      {"a rate beyond an int", [](nlohmann::json& j) { j["frameRate"][0] = int64_t{1} << 40; }, "out of range"},
      {"a size beyond every integer type", [](nlohmann::json& j) { j["height"] = UINT64_MAX; }, "out of range"},
      {"a shot whose end overflows", [](nlohmann::json& j) { j["shots"][1]["count"] = kBeyond; }},
      {"a range whose end overflows",
       [](nlohmann::json& j) {
         // The counts still agree: shot 0's 30 frames and shot 1's INT64_MAX - 129 make INT64_MAX
         // - 99. Only the ends are too large, as 100 + (INT64_MAX - 99) is INT64_MAX + 1.
         j["frames"] = kBeyond - 99;
         j["shots"][1]["count"] = kBeyond - 129;
       }},
      {"a crossfade whose end overflows", [](nlohmann::json& j) { j["segments"][1]["fadeIn"] = kBeyond; }},
      {"a crossfade three segments long overflowing", [](nlohmann::json& j) { j["fade"] = kBeyond; },
       "three times --fade"},
      // Parts: each a file of its own beside the plan.
      {"two segments with one part", [](nlohmann::json& j) { j["segments"][2]["part"] = j["segments"][0]["part"]; },
       "segment 2's part 'p-part-0000.mkv' is another segment's too"},
      {"a part that is the folder above", [](nlohmann::json& j) { j["segments"][0]["part"] = ".."; },
       "not a plain file name"},
      {"an absolute part", [](nlohmann::json& j) { j["segments"][0]["part"] = "/tmp/x.mkv"; },
       "not a plain file name"},
      {"a part cut by a NUL", [](nlohmann::json& j) { j["segments"][0]["part"] = std::string("x\0.mkv", 6); },
       "not a plain file name"},
      {"a part that is the plan", [](nlohmann::json& j) { j["segments"][1]["part"] = "bad.json"; },
       "segment 1's part is the plan itself"},
      {"no input", [](nlohmann::json& j) { j["input"] = ""; }, "its input is not a file name"},
  };
  for (const Damage& d : damages) {
    nlohmann::json j = root;
    d.change(j);
    // The temporary stream is flushed and closed at the end of this statement, before ReadPlan
    // opens the file; a named stream could still hold the text. The name matters too: one damage
    // calls a part bad.json to make it the plan itself.
    std::ofstream(dir / "bad.json") << j.dump();
    try {
      ReadPlan(dir / "bad.json");
      ADD_FAILURE() << d.what << " was read";
    } catch (const MediaError& e) {
      EXPECT_NE(std::string(e.what()).find(dir / "bad.json"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(d.said), std::string::npos) << d.what << ": " << e.what();
    }
  }
  // A first-version plan does not say how its segments were painted: made again.
  {
    nlohmann::json j = root;
    j["version"] = 1;
    std::ofstream(dir / "old.json") << j.dump();
    try {
      ReadPlan(dir / "old.json");
      ADD_FAILURE() << "a first-version plan was read";
    } catch (const MediaError& e) {
      EXPECT_NE(std::string(e.what()).find("make it again with vellicor plan"), std::string::npos)
          << e.what();
    }
  }
  // Text that is not JSON must end in a MediaError like a missing file, not in the parser's own
  // exception.
  std::ofstream(dir / "bad.json") << "{ not json";
  EXPECT_THROW(ReadPlan(dir / "bad.json"), MediaError);
  EXPECT_THROW(ReadPlan(dir / "none.json"), MediaError);
}

// Whatever its name and options, a plan that vellicor makes is one its own reader takes.
TEST(Plan, EveryPlanMadeIsOneTheReaderTakes) {
  // Fills in what MakePlan is not given, as the reader refuses a plan without an input. It returns
  // a bool because an ASSERT macro cannot be used in a function that returns a value; the callers'
  // ASSERT_TRUE stops at the first refusal.
  auto read = [](const Plan& made) {
    Plan plan = made;
    plan.input = "/videos/in.mp4";
    plan.width = 64;
    plan.height = 48;
    plan.frameRate = {25, 1};
    try {
      ParsePlan(PlanToJson(plan), "/plans/p.json");
      return true;
    } catch (const MediaError& e) {
      ADD_FAILURE() << e.what();
      return false;
    }
  };
  // Parts are named after the plan: hidden, dotted or odd names are plain file names too.
  for (const char* stem : {".name", "..", "-x", "a b", "pipe:0", "%d", "\\"})
    ASSERT_TRUE(read(MakePlan({}, 30, Options(10, 2, 2), stem))) << stem;
  // Makes 2720 plans: 40 lengths, 34 pairs of longest segment and crossfade, 2 warm-ups. The
  // crossfade stays within a third of the longest segment. The cuts move with the length: 40
  // frames from frame 5 are cut at 18 and 25, 3 frames twice at 6, and a single frame at its own
  // start.
  for (int64_t frames = 1; frames <= 40; ++frames)
    for (int64_t maxSegment = 1; maxSegment <= 12; ++maxSegment)
      for (int64_t fade = 0; 3 * fade <= maxSegment; ++fade)
        for (int64_t warmup : {0, 3})
          ASSERT_TRUE(read(MakePlan({5 + frames / 3, 5 + frames / 2}, frames,
                                    Options(maxSegment, warmup, fade), "p", 5)))
              << frames << " frames, max " << maxSegment << ", fade " << fade;
}

TEST(Plan, ToolPlansTheShotsOfAClip) {
  TempDir dir;
  // Six frames of a moving test picture, then five of another: a cut at frame 6.
  ASSERT_TRUE(Ffmpeg("-filter_complex \"testsrc2=s=96x72:r=25:d=0.24,format=rgb24[a];"
                     "mandelbrot=s=96x72:r=25,trim=end_frame=5,format=rgb24[b];"
                     "[a][b]concat=n=2\" -c:v ffv1 " + dir / "cut.mkv"));
  RunResult run = RunTool({"plan", dir / "cut.mkv", dir / "shots.json", "--max-segment", "3",
                           "--warmup", "2", "--fade", "1", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  Plan plan = ReadPlan(dir / "shots.json");
  EXPECT_EQ(plan.input, dir / "cut.mkv");
  EXPECT_EQ(plan.frames, 11);
  EXPECT_EQ(plan.width, 96);
  ASSERT_EQ(plan.shots.size(), 2u);
  EXPECT_EQ(plan.shots[1].first, 6);
  EXPECT_EQ(plan.segments.size(), 6u);  // 6 frames in 3 pieces of 2 + 1 shared, 5 in 3
  EXPECT_EQ(plan.segments[0].part, "shots-part-0000.mkv");
  EXPECT_TRUE(plan.painting == PaintingOptions{});

  // A hidden plan's parts are hidden too, and its segments paint.
  run = RunTool({"plan", dir / "cut.mkv", dir / ".name.json", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadPlan(dir / ".name.json").segments.at(0).part, ".name-part-0000.mkv");
  run = RunTool({"paint", dir / "cut.mkv", dir / ".name-part-0000.mkv", "--plan", dir / ".name.json",
                 "--segment", "0", "-q"});
  EXPECT_EQ(run.status, 0) << run.err;

  // A range of the clip, and the painting options every segment is to paint with.
  run = RunTool({"plan", dir / "cut.mkv", dir / "range.json", "--start", "2", "--frames", "7",
                 "--style", "Chalk", "--opacity", "0.5", "--denoise", "off", "--over-last", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  plan = ReadPlan(dir / "range.json");
  EXPECT_EQ(plan.start, 2);
  EXPECT_EQ(plan.frames, 7);
  // The range is frames 2 to 8 and the cut at 6 falls inside it: shots of 4 and 3 frames, still
  // numbered as in the clip.
  ASSERT_EQ(plan.shots.size(), 2u);
  EXPECT_EQ(plan.shots[0].first, 2);
  EXPECT_EQ(plan.shots[1].first, 6);
  PaintingOptions painting;
  painting.style = "chalk";
  painting.opacity = 0.5;
  painting.denoise = "off";
  painting.overLast = true;
  EXPECT_TRUE(plan.painting == painting);

  // Options that cannot make a plan end with status 2. A crossfade of 2 needs a longest segment of
  // at least 6, so 5 is one too few.
  for (std::vector<std::string> bad : {
           std::vector<std::string>{"--max-segment", "0"},
           std::vector<std::string>{"--fade", "2", "--max-segment", "5"},
           std::vector<std::string>{"--warmup", "-1"},
           std::vector<std::string>{"--no-restart-at-cuts"},
       }) {
    std::vector<std::string> args = {"plan", dir / "cut.mkv", dir / "bad.json", "-y"};
    args.insert(args.end(), bad.begin(), bad.end());
    run = RunTool(args);
    EXPECT_EQ(run.status, 2) << bad[0] << ": " << run.err;
  }
  // Valid options that fail on the clip end with status 1 instead. Its frames are 0 to 10, so a
  // start at 11 leaves nothing to plan.
  EXPECT_EQ(RunTool({"plan", dir / "missing.mkv", dir / "m.json"}).status, 1);
  EXPECT_EQ(RunTool({"plan", dir / "cut.mkv", dir / "m.json", "--start", "11"}).status, 1);
  EXPECT_FALSE(std::ifstream(dir / "m.json").good());
}

}  // namespace
}  // namespace vellicor::cli::tooltest
