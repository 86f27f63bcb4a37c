// Ranges in time and previews, through the real program: a time picks the frames that
// are at that time in the input (which may change its rate midway), and a preview paints
// its frame as the whole run paints it there.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/vellicor/tests/ClipTools.h"

namespace vellicor::cli::tooltest {
namespace {

// Inputs made once: a clip whose rate changes (10 frames a second for its first 10
// frames, 0 to 0.9 s, then 50 a second: frame 10 + n at 1 + n / 50 s), and one of two
// shots with a cut at frame 12.
class Clips {
 public:
  static Clips& Get() {
    static Clips clips;
    return clips;
  }
  std::string vfr() const { return dir_ / "vfr.mkv"; }
  std::string shots() const { return dir_ / "shots.mkv"; }

 private:
  Clips() {
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=50 -frames:v 30 -vf "
                       "\"setpts='if(lt(N,10),N*0.1,1+(N-10)*0.02)/TB'\" -fps_mode passthrough "
                       "-c:v ffv1 " + vfr()));
    EXPECT_TRUE(Ffmpeg("-filter_complex \"testsrc2=s=96x72:r=25:d=0.48[a];"
                       "smptehdbars=s=96x72:r=25:d=0.48[b];[a][b]concat=n=2:v=1[v]\" -map [v] "
                       "-c:v ffv1 " + shots()));
  }
  TempDir dir_;
};

std::string Paint(const std::vector<std::string>& args) {
  RunResult run = RunTool(args);
  EXPECT_EQ(run.status, 0) << args[0] << " " << args[1] << ": " << run.err;
  return run.err;
}

TEST(Times, ARangeInTimeIsTheFramesAtThoseTimes) {
  const std::string vfr = Clips::Get().vfr();
  struct Case {
    std::vector<std::string> times;
    int first, count;  // the frames they stand for, counted by hand from the clip's times
    std::string said;
  } cases[] = {
      {{"--from", "1", "--to", "1.2"}, 10, 10, "1.000 s to 1.200 s: frames 10 to 19"},
      // The first frame at or after 0.95 s is at 1 s.
      {{"-ss", "0.95", "-t", "0.1"}, 10, 3, "0.950 s to 1.050 s: frames 10 to 12"},
      {{"--from", "00:00:00.5", "--duration", "0:00.6"}, 5, 10, "0.500 s to 1.100 s: frames 5 to 14"},
      {{"-to", "0.25"}, 0, 3, "0.000 s to 0.250 s: frames 0 to 2"},
      {{"-ss", "1.3"}, 25, 5, "1.300 s to the end: from frame 25"},
  };
  for (const Case& c : cases) {
    TempDir out;
    std::vector<std::string> args = {"paint", vfr, out / "times.mkv", "--threads", "2"};
    args.insert(args.end(), c.times.begin(), c.times.end());
    const std::string said = Paint(args);
    Paint({"paint", vfr, out / "frames.mkv", "--threads", "2", "--start", std::to_string(c.first),
           "--frames", std::to_string(c.count)});
    const Clip times = Decode(out / "times.mkv"), frames = Decode(out / "frames.mkv");
    ASSERT_EQ(times.frames.size(), static_cast<size_t>(c.count)) << c.times[1] << "\n" << said;
    EXPECT_TRUE(times.frames == frames.frames) << c.times[1];
    EXPECT_EQ(said, "vellicor: " + c.said + "\n");
  }
  // A plan holds them as the frames they are, as --start and --frames.
  TempDir out;
  Paint({"plan", vfr, out / "p.json", "--from", "1", "--to", "1.2"});
  std::ifstream in(out / "p.json");
  const nlohmann::json plan = nlohmann::json::parse(in);
  EXPECT_EQ(plan.at("start"), 10);
  EXPECT_EQ(plan.at("frames"), 10);
}

// The frames of a whole run over the input frame, as .mp4 shows them, as pictures.
std::vector<std::vector<uint8_t>> WholeRun(const std::string& input, const TempDir& out) {
  Paint({"paint", input, out / "whole_%02d.png", "--background", "source", "--threads", "2"});
  std::vector<std::vector<uint8_t>> frames;
  for (int n = 1; n <= 24; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "whole_%02d.png", n);
    frames.push_back(Decode(out / name).frames.at(0));
  }
  return frames;
}

TEST(Preview, PaintsItsFrameAsTheWholeRunDoes) {
  const std::string shots = Clips::Get().shots();
  TempDir out;
  const auto whole = WholeRun(shots, out);
  struct Case {
    std::vector<std::string> which;
    int frame;
    std::string said;  // after "vellicor: "
  } cases[] = {
      // The warm-up reaches the first frame, or a cut: the very picture of the whole run.
      {{"--start", "5"}, 5, "frame 5 (0.200 s) painted after every frame before it, as a whole run paints it"},
      {{"--at", "0.72"}, 18, "frame 18 (0.720 s) painted after the 6 frames before it, from the cut at frame 12, as a whole run paints it"},
      {{"-ss", "0:00.48"}, 12, "frame 12 (0.480 s) painted afresh, as a whole run paints it: it follows a cut"},
      {{"--start", "0"}, 0, "frame 0 (0.000 s) painted as a whole run paints it: it is the first"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"preview", shots, out / "look.png", "-y", "--threads", "2"};
    args.insert(args.end(), c.which.begin(), c.which.end());
    const std::string said = Paint(args);
    EXPECT_EQ(said, "vellicor: " + c.said + "\n");
    EXPECT_TRUE(Decode(out / "look.png").frames.at(0) == whole.at(c.frame)) << c.which[1];
  }
  // A shorter warm-up paints what a run from that many frames before paints there.
  const std::string said = Paint({"preview", shots, out / "short.png", "--at", "0.4", "--warm-up",
                                  "2", "--threads", "2"});
  EXPECT_EQ(said, "vellicor: frame 10 (0.400 s) painted after the 2 frames before it, for the "
                  "painting to settle (--warm-up 2)\n");
  Paint({"paint", shots, out / "from8.png", "--start", "8", "--frames", "3", "--background",
         "source", "--threads", "2"});
  EXPECT_TRUE(Decode(out / "short.png").frames.at(0) == Decode(out / "from8.png").frames.at(0));
  // A frame past the end is refused before anything is painted.
  RunResult past = RunTool({"preview", shots, out / "past.png", "--start", "24"});
  EXPECT_EQ(past.status, 2);
  EXPECT_EQ(past.err.substr(0, past.err.find('\n')),
            "vellicor: error: --start 24 is past the end of the input: its frames are 0 to 23");
  // The built-in sample previews too.
  Paint({"preview", "--demo", out / "demo.png", "--demo-size", "64x48", "--at", "0.5"});
  EXPECT_EQ(Decode(out / "demo.png").frames.size(), 1u);
}

}  // namespace
}  // namespace vellicor::cli::tooltest
