// The real program end to end: clips made with ffmpeg go in, what comes out is decoded
// again with FFmpeg's libraries.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "apps/hostlib/EffectHost.h"
#include "apps/vellicor/tests/ClipTools.h"

namespace fs = std::filesystem;

namespace vellicor::cli::tooltest {
namespace {

// Inputs shared by all tests, made once.
class Inputs {
 public:
  // Built on the first call and kept until the process ends, so ffmpeg runs once for however many
  // tests ask. The EXPECTs in the constructor count against whichever test calls first. Since the
  // folder is shared, tests put their output in a TempDir of their own.
  static Inputs& Get() {
    static Inputs inputs;
    return inputs;
  }
  // Joins only, with no check that the file exists: the error test asks for "missing.mp4", which
  // is not made here, and patterns such as seq_%03d.png pass through as they are.
  std::string Path(const std::string& name) const { return dir_ / name; }

 private:
  Inputs() {
    // A moving test picture at NTSC rate with non-square pixels and a tone.
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=30000/1001 -f lavfi "
                       "-i sine=frequency=440:sample_rate=48000 -t 0.3337 "
                       "-vf setsar=4/3 -c:v libx264 -pix_fmt yuv420p -c:a aac " +
                       Path("clip.mp4")));
    // Lossless frames, for comparing paintings bit for bit.
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=96x72:rate=25 -frames:v 6 " + Path("seq_%03d.png")));
    // This input and the next three exist for the error test: sound without video, a picture under
    // the size limit, one over it, and a file that is no video at all.
    EXPECT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=440 -t 0.2 " + Path("tone.wav")));
    EXPECT_TRUE(Ffmpeg("-f lavfi -i color=c=red:size=6x6 -frames:v 1 " + Path("tiny.png")));
    EXPECT_TRUE(Ffmpeg("-f lavfi -i color=c=red:size=8200x8 -frames:v 1 " + Path("wide.png")));
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program can open it.
    std::ofstream(Path("garbage.mp4")) << "this is not a video\n";
  }
  TempDir dir_;
};

// Takes the list by value, so the caller's stays whole, and drops the entries equal to `keep`; a
// name that is not there changes nothing. It serves tests that run the program twice into one
// folder and want to check only the second run's files.
std::vector<std::string> Without(std::vector<std::string> names, const std::string& keep) {
  names.erase(std::remove(names.begin(), names.end(), keep), names.end());
  return names;
}

TEST(EndToEnd, PaintsAClipKeepingSizeRateAspectAlphaAndAudio) {
  Inputs& in = Inputs::Get();
  TempDir out;
  RunResult run = RunTool({"paint", in.Path("clip.mp4"), out / "painted.mkv"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // no terminal: no progress bar
  // The whole listing is compared, so a temporary file left beside the output fails the test too.
  EXPECT_EQ(out.List(), std::vector<std::string>{"painted.mkv"});

  Clip source = Decode(in.Path("clip.mp4"));
  Clip painted = Decode(out / "painted.mkv");
  // The clip lasts 0.3337 s at 30000/1001 frames a second, which is 10.001 frame times. An ASSERT,
  // because the loop below pairs these frames with the source's by index.
  ASSERT_EQ(painted.frames.size(), 10u);
  EXPECT_EQ(painted.width, 160);
  EXPECT_EQ(painted.height, 120);
  EXPECT_EQ(painted.rateNum, 30000);
  EXPECT_EQ(painted.rateDen, 1001);
  // This 4:3 is the shape of one pixel, from setsar=4/3, not of the picture: 160x120 such pixels
  // show as 640:360, or 16:9.
  EXPECT_EQ(painted.aspectNum, 4);
  EXPECT_EQ(painted.aspectDen, 3);
  EXPECT_TRUE(painted.hasAlpha) << painted.pixelFormat;
  // The audio is the input's, packet for packet.
  ASSERT_EQ(painted.audio.size(), 1u);
  EXPECT_EQ(painted.audio[0].codec, "aac");
  EXPECT_EQ(painted.audio[0].packets, source.audio[0].packets);
  // Painted: largely covered with paint, and not the input.
  for (size_t i = 0; i < painted.frames.size(); ++i) {
    EXPECT_GT(CoveredShare(painted.frames[i]), 0.5) << "frame " << i;
    EXPECT_GT(MeanDifference(painted.frames[i], source.frames[i]), 2.0) << "frame " << i;
  }
}

TEST(EndToEnd, FormatsWithoutAlphaGetABackground) {
  Inputs& in = Inputs::Get();
  TempDir out;
  // mp4 has no alpha: painted over the input frame by default, so without paint it is
  // the input again (up to the encoder's loss), not black.
  RunResult run = RunTool({"paint", in.Path("clip.mp4"), out / "painted.mp4", "--frames", "3",
                           "--opacity", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  Clip mp4 = Decode(out / "painted.mp4");
  EXPECT_EQ(mp4.frames.size(), 3u);
  EXPECT_FALSE(mp4.hasAlpha) << mp4.pixelFormat;
  EXPECT_EQ(mp4.audio.size(), 1u);
  const Clip source = Decode(in.Path("clip.mp4"));
  for (size_t i = 0; i < mp4.frames.size(); ++i) {
    EXPECT_LT(MeanDifference(mp4.frames[i], source.frames.at(i)), 8.0) << "frame " << i;
  }

  // Without paint (opacity 0) every pixel is the background, exactly in PNG.
  run = RunTool({"paint", in.Path("seq_%03d.png"), out / "flat_%02d.png", "--opacity", "0",
                 "--background", "#336699", "--frames", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  // painted.mp4 from the first run is still in this folder, so it is taken out before the list is
  // compared.
  EXPECT_EQ(Without(out.List(), "painted.mp4"), (std::vector<std::string>{"flat_01.png", "flat_02.png"}));
  // The second picture is the one examined, so the background has to hold beyond the first frame.
  Clip flat = Decode(out / "flat_02.png");
  ASSERT_EQ(flat.frames.size(), 1u);
  EXPECT_FALSE(flat.hasAlpha);
  const std::vector<uint8_t>& px = flat.frames[0];
  // Four bytes a pixel: red, green, blue, alpha. #336699 must come back as 0x33, 0x66, 0x99 and an
  // opaque 255. ASSERT stops at the first wrong pixel instead of reporting up to 96 * 72 = 6912 of
  // them.
  for (size_t i = 0; i < px.size(); i += 4)
    ASSERT_TRUE(px[i] == 0x33 && px[i + 1] == 0x66 && px[i + 2] == 0x99 && px[i + 3] == 255)
        << "pixel " << i / 4;

  // "source" puts the input frame under the paint.
  run = RunTool({"paint", in.Path("seq_001.png"), out / "under.png", "--opacity", "0",
                 "--background", "source"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Decode(out / "under.png").frames.at(0), Decode(in.Path("seq_001.png")).frames.at(0));
}

TEST(EndToEnd, ARangeKeepsTheAudioOfItsTime) {
  Inputs& in = Inputs::Get();
  TempDir out;
  // Frames 4 to 8 of the clip: 5 frames, a sixth of a second.
  RunResult run = RunTool({"paint", in.Path("clip.mp4"), out / "range.mkv", "--start", "4",
                           "--frames", "5"});
  ASSERT_EQ(run.status, 0) << run.err;
  Clip range = Decode(out / "range.mkv");
  EXPECT_EQ(range.frames.size(), 5u);
  ASSERT_EQ(range.audio.size(), 1u);
  // 1024 samples a packet at 48 kHz: about 8 packets, give or take one at each end.
  double seconds = range.audio[0].packets.size() * 1024 / 48000.0;
  // Five frames last 0.1668 s and a packet 21.3 ms, so the 0.05 s of tolerance lets 6 to 10
  // packets pass.
  EXPECT_NEAR(seconds, 5 * 1001 / 30000.0, 0.05) << range.audio[0].packets.size() << " packets";
  // They are the input's packets from that time, unchanged.
  Clip source = Decode(in.Path("clip.mp4"));
  auto& all = source.audio[0].packets;
  // Looks for the range's packets as one unbroken run inside the input's; a packet that is
  // changed, missing or out of order makes the search return end().
  auto at = std::search(all.begin(), all.end(), range.audio[0].packets.begin(),
                        range.audio[0].packets.end());
  EXPECT_NE(at, all.end());
  // Frame 4 starts at 4 * 1001 / 30000 = 0.1335 s, a little over 6 packets into the sound. Audio
  // copied from the clip's start would be found at position 0.
  EXPECT_GT(at - all.begin(), 4);  // not from the clip's beginning
}

TEST(EndToEnd, PicturesAndSequencesInAndOut) {
  Inputs& in = Inputs::Get();
  TempDir out;
  RunResult run = RunTool({"paint", in.Path("seq_001.png"), out / "still.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  Clip still = Decode(out / "still.png");
  EXPECT_EQ(still.frames.size(), 1u);
  EXPECT_TRUE(still.hasAlpha) << still.pixelFormat;
  EXPECT_EQ(still.width, 96);

  // --start counts from 0, so this paints seq_003 to seq_005, while the output is numbered from
  // 001 whatever the start.
  run = RunTool({"paint", in.Path("seq_%03d.png"), out / "o_%03d.png", "--start", "2",
                 "--frames", "3", "--style", "chalk"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Without(out.List(), "still.png"),
            (std::vector<std::string>{"o_001.png", "o_002.png", "o_003.png"}));
}

TEST(EndToEnd, StrokeFieldCarriesOverAndRestartsAtStart) {
  Inputs& in = Inputs::Get();
  TempDir out;
  // All six frames in one run; frame 2 (seq_003) painted after frames 0 and 1.
  RunResult run = RunTool({"paint", in.Path("seq_%03d.png"), out / "p_%03d.png", "--rate", "fast"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Frame 2 as the first of a run, and the same frame as a picture on its own.
  run = RunTool({"paint", in.Path("seq_%03d.png"), out / "q.png", "--rate", "fast", "--start",
                 "2", "--frames", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunTool({"paint", in.Path("seq_003.png"), out / "r.png", "--rate", "fast"});
  ASSERT_EQ(run.status, 0) << run.err;

  // p_003 is frame 2: the files count from 1, the frames from 0.
  std::vector<uint8_t> carried = Decode(out / "p_003.png").frames.at(0);
  std::vector<uint8_t> restarted = Decode(out / "q.png").frames.at(0);
  std::vector<uint8_t> alone = Decode(out / "r.png").frames.at(0);
  EXPECT_EQ(restarted, alone);       // --start begins a new painting
  EXPECT_NE(carried, restarted);     // in a run, frame 2 builds on frames 0 and 1
  // Unequal bytes could mean one pixel off by one; the mean asks for a difference over the picture
  // as a whole.
  EXPECT_GT(MeanDifference(carried, restarted), 0.5);
}

TEST(EndToEnd, EveryOptionReachesTheEffect) {
  Inputs& in = Inputs::Get();
  TempDir out;
  // Paints the first two frames with the given options and returns both pictures' bytes. The name
  // goes into the file names, so runs do not overwrite each other. The status is checked with
  // EXPECT because a gtest ASSERT returns without a value, which a lambda returning pictures
  // cannot do.
  auto paint = [&](const std::string& name, std::vector<std::string> options) {
    std::vector<std::string> args{"paint", in.Path("seq_%03d.png"), out / (name + "_%d.png"),
                                  "--frames", "2"};
    args.insert(args.end(), options.begin(), options.end());
    RunResult run = RunTool(args);
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    return std::vector<std::vector<uint8_t>>{Decode(out / (name + "_1.png")).frames.at(0),
                                             Decode(out / (name + "_2.png")).frames.at(0)};
  };
  auto plain = paint("plain", {});
  // The defaults are the effect's own: naming them changes nothing.
  EXPECT_EQ(paint("defaults", {"--style", "oily", "--rate", "slow", "--opacity", "1",
                               "--spacing", "0", "--quality", "high"}),
            plain);
  // Any number of threads paints the same bytes.
  EXPECT_EQ(paint("threads1", {"--threads", "1"}), plain);
  // An uneven split as well as a single thread: the result may not depend on how the work is
  // divided.
  EXPECT_EQ(paint("threads3", {"--threads", "3"}), plain);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool firstFrameSame;  // options that only act from the second frame on
  } cases[] = {
      {"style", {"--style", "watercolor"}, false},   {"size", {"--brush-size", "0.1"}, false},
      {"opacity", {"--opacity", "0.5"}, false},      {"spacing", {"--spacing", "0.6"}, false},
      {"rate", {"--rate", "instant"}, true},         {"quality", {"--quality", "draft"}, false},
      {"overlast", {"--over-last"}, true},
  };
  // Each option is compared with the plain run. --rate and --over-last concern what is carried
  // from the frame before, so the first frame must match plain exactly and only the second may
  // differ; the other options must already show in the first.
  for (const Case& c : cases) {
    auto frames = paint(c.name, c.options);
    if (c.firstFrameSame) EXPECT_EQ(frames[0], plain[0]) << c.name;
    else EXPECT_NE(frames[0], plain[0]) << c.name;
    EXPECT_NE(frames[1], plain[1]) << c.name;
  }
}

TEST(EndToEnd, ErrorsSayWhatIsWrongAndLeaveNothingBehind) {
  Inputs& in = Inputs::Get();
  // Status 2 is for a command line that is wrong in itself, status 1 for what shows only once the
  // work is tried. So --threads 0 gives 2, but --start 50 gives 1: it takes the clip to know that
  // it is shorter.
  struct Case {
    std::vector<std::string> args;  // OUT stands for the output's path
    int status;
    const char* message;
  } cases[] = {
      {{"paint", in.Path("missing.mp4"), "OUT"}, 1, "cannot open input"},
      {{"paint", in.Path("garbage.mp4"), "OUT"}, 1, "cannot open input"},
      {{"paint", in.Path("tone.wav"), "OUT"}, 1, "has no video stream"},
      {{"paint", in.Path("clip.mp4"), "OUT.unknownext"}, 1, "cannot tell the output format"},
      {{"paint", in.Path("clip.mp4"), "/nonexistent-folder/out.mkv"}, 1, "cannot write"},
      {{"paint", in.Path("tiny.png"), "OUT"}, 1, "6x6 are too small"},
      {{"paint", in.Path("wide.png"), "OUT"}, 1, "8200x8 are too large"},
      {{"paint", in.Path("clip.mp4"), "OUT", "--start", "50"}, 1, "no frames to paint"},
      {{"paint", in.Path("clip.mp4"), "OUT", "--plugin", "/nonexistent/effect.so"}, 1,
       "cannot load the effect module"},
      {{"paint", in.Path("clip.mp4"), "OUT", "--plugin", VELLICOR_FAILING_MODULE}, 1,
       "the effect failed on frame 2"},
      {{"paint", in.Path("clip.mp4"), "OUT", "--style", "pastel"}, 2, "pastel"},
      {{"paint", in.Path("clip.mp4"), "OUT", "--brush-size", "1.5"}, 2, "1.5"},
      {{"paint", in.Path("clip.mp4"), "OUT", "--threads", "0"}, 2, "--threads"},
      {{"paint", in.Path("clip.mp4"), "OUT", "--background", "pink"}, 2, "'pink' is not"},
      {{"paint"}, 2, "INPUT and OUTPUT are missing"},
      {{"paint", "a", "b", "c"}, 2, "vellicor: error: "},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, so that whatever is found in it afterwards was left by this
    // run.
    TempDir out;
    std::vector<std::string> args;
    // "OUT" alone becomes out.mkv in the folder; a longer word starting with OUT keeps its ending,
    // so "OUT.unknownext" becomes out.unknownext. Other arguments pass unchanged, among them the
    // output path in a folder that does not exist.
    for (const std::string& a : c.args)
      args.push_back(a == "OUT" ? out / "out.mkv" : a.rfind("OUT", 0) == 0 ? out / ("out" + a.substr(3)) : a);
    RunResult run = RunTool(args);
    std::string what = c.message;
    EXPECT_EQ(run.status, c.status) << what << ": " << run.err;
    EXPECT_NE(run.err.find(what), std::string::npos) << run.err;
    // Only failures with status 1 are held to the prefix at the very start of the output; for
    // status 2 the message may stand anywhere in it.
    if (c.status == 1) {
      EXPECT_EQ(run.err.rfind("vellicor: error: ", 0), 0u) << run.err;
    }
    // gtest evaluates the streamed part only when the check fails, so front() is not reached on an
    // empty list. The module that fails on frame 2 makes this cover a run that breaks off midway.
    EXPECT_TRUE(out.List().empty()) << what << ": left " << out.List().front();
  }
}

TEST(EndToEnd, EveryCommandNamesTheDamagedPicturesItSkips) {
  TempDir dir;
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 40 " + dir / "seq_%03d.png"));
  // Cut short, as a copy that stopped halfway leaves it.
  fs::resize_file(dir / "seq_013.png", 500);
  fs::resize_file(dir / "seq_031.png", 500);
  const std::string seq = dir / "seq_%03d.png";
  // The plan has to exist before the loop, since the --segment command reads it. This run is
  // checked for its status only; the loop plans again with -y and reads the warnings.
  ASSERT_EQ(RunTool({"plan", seq, dir / "p.json"}).status, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"paint", seq, dir / "plain.mkv"},
      {"plan", seq, dir / "p.json", "-y"},
      {"paint", seq, dir / "p-part-0000.mkv", "--plan", dir / "p.json", "--segment", "0"},
      {"paint", seq, dir / "jobs.mkv", "--jobs", "2"},
  };
  // Damage is no failure: each command must end with 0 and still name both pictures, the one that
  // paints only segment 0 included.
  for (const std::vector<std::string>& args : commands) {
    RunResult run = RunTool(args);
    const std::string what = args[0] + " " + args[2];
    EXPECT_EQ(run.status, 0) << what << ": " << run.err;
    for (const char* picture : {"seq_013.png", "seq_031.png"})
      EXPECT_NE(run.err.find("warning: input '" + seq + "': the picture " + picture +
                             " is damaged and was skipped"),
                std::string::npos)
          << what << ": " << run.err;
  }
}

TEST(EndToEnd, InterruptKeepsWhatWasPainted) {
  TempDir out;
  RunningTool tool({"paint", "--demo", out / "long.mkv", "--demo-size", "64x48", "--frames", "1000000"});
  // Once the bar counts a frame done, that frame is on its way to the file.
  ASSERT_TRUE(tool.WaitUntil([&] { return FramesShown(tool.terminal()) >= 1; })) << tool.terminal();
  // Sent only after the wait above: a signal before the first frame would leave nothing to keep. A
  // million frames make sure the run is still going.
  tool.Signal(SIGINT);
  RunResult run = tool.Wait();
  // 128 plus SIGINT's number, 2: the status shells give for a program ended by Ctrl-C.
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_NE(run.err.find("interrupted;"), std::string::npos) << run.err;
  ASSERT_EQ(out.List(), std::vector<std::string>{"long.mkv"});
  Clip clip = Decode(out / "long.mkv");
  EXPECT_GE(clip.frames.size(), 1u);
  // Fewer frames than asked for shows that the signal stopped the run; that the file decodes at
  // all shows it was left readable.
  EXPECT_LT(clip.frames.size(), 1000000u);
}

// Runs the program with its standard error on a terminal; returns what the terminal saw.
std::string RunOnTerminal(const std::vector<std::string>& args) {
  // O_NOCTTY keeps the new terminal from becoming the test's controlling one. grantpt and unlockpt
  // must come before the other end is opened. On failure the text returned matches nothing the
  // callers expect, so their tests fail and show it.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no terminal";
  ProcessOptions options;
  options.out = ChildStream::Open("/dev/null", O_WRONLY);
  options.err = ChildStream::Open(ptsname(master), O_RDWR | O_NOCTTY);
  pid_t pid = 0;
  SpawnTool(args, options, &pid);
  std::string seen;
  char buffer[4096];
  for (;;) {
    // Read to the end before waiting: a program that filled the terminal's buffer would block on
    // writing, and waitpid would then never return.
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has closed the terminal
    seen.append(buffer, static_cast<size_t>(n));
  }
  // Reaps the child and drops its exit status; the callers judge by the text alone.
  waitpid(pid, nullptr, 0);
  close(master);
  return seen;
}

TEST(EndToEnd, ProgressBarOnATerminalOnly) {
  TempDir out;
  std::string seen = RunOnTerminal({"paint", "--demo", out / "a.mkv", "--demo-size", "64x48",
                                    "--frames", "6"});
  EXPECT_NE(seen.find("6/6 frames"), std::string::npos) << seen;
  EXPECT_NE(seen.find("fps"), std::string::npos) << seen;
  seen = RunOnTerminal({"paint", "--demo", out / "b.mkv", "--demo-size", "64x48", "--frames",
                        "6", "--quiet"});
  // Not one byte may reach the terminal, control sequences included.
  EXPECT_EQ(seen, "");
}

TEST(EndToEnd, HelpAndVersionComeFromTheEffect) {
  RunResult run = RunTool({"paint", "--help"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* option : {"--style", "--brush-size", "--opacity", "--spacing", "--rate",
                             "--over-last", "--quality", "--background", "--start", "--frames",
                             "--demo", "--plugin", "--quiet", "--version", "paint"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;

  // The defaults and choices shown are the ones the effect declares.
  hostlib::EffectModule module(VELLICOR_MODULE_FILE);
  // The test loads the effect itself, so the help text is compared with what the module declares
  // and not with a second copy of the numbers.
  hostlib::EffectHost host(module);
  ASSERT_EQ(host.Start(), 0) << host.LastError();
  // Slider defaults are 16.16 fixed point, so 65536 stands for 1: a stored 32768 gives "0.5", and
  // 6554 gives 0.100006, which %.3g shortens to "0.1".
  auto slider = [&](const char* name) {
    char text[16];
    std::snprintf(text, sizeof text, "%.3g",
                  host.parameters().at(host.FindParameter(name)).def.u.slider.defaultValue / 65536.0);
    return std::string(text);
  };
  // Reduces each label to its first word in lower case and joins them with commas. A label like
  // "Slow, smooth" would give "slow"; one with neither space nor comma is taken whole.
  auto choices = [&](const char* name) {
    std::string all;
    for (std::string c : host.parameters().at(host.FindParameter(name)).ChoiceList()) {
      std::string word = c.substr(0, c.find_first_of(" ,"));
      for (char& ch : word) ch = static_cast<char>(std::tolower(ch));
      all += (all.empty() ? "" : ",") + word;
    }
    return all;
  };
  EXPECT_NE(run.out.find("[default: " + slider("Max Brush Size") + "]"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("[default: " + slider("Opacity") + "]"), std::string::npos);
  EXPECT_NE(run.out.find("[default: " + slider("Extra Distance Between Brushes") + "]"), std::string::npos);
  // The effect's own names are pinned here and the program's words below, so a style added to the
  // effect fails this test until both are brought up to date.
  EXPECT_EQ(choices("Style"), "oily,watercolor,chalk");
  EXPECT_EQ(choices("Rate of color/angle update"), "slow,medium,fast,instantaneous");
  EXPECT_NE(run.out.find("--style oily|watercolor|chalk|list"), std::string::npos) << run.out;
  // The program's word is "instant" where the effect's label says "instantaneous", so the two
  // lists cannot be compared directly.
  EXPECT_NE(run.out.find("--rate slow|medium|fast|instant"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("[0 - 1]"), std::string::npos) << run.out;

  run = RunTool({"--version"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string about;
  host.About(&about);
  // Only the first lines are compared. The program ends its line with \n and the effect's text
  // uses \r, hence the two different searches.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), about.substr(0, about.find('\r')));
  // rfind from position 0 tests for a beginning. The version is written out, so it has to change
  // here together with the effect's.
  EXPECT_EQ(run.out.rfind("Vellicor, v2.1\n", 0), 0u) << run.out;
}

}  // namespace
}  // namespace vellicor::cli::tooltest
