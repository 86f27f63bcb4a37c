// The command line through the real program: what it refuses, what it says, and that a
// file it was not told to write comes out byte for byte as it went in.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "apps/vellicor/tests/ClipTools.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace fs = std::filesystem;

namespace vellicor::cli::tooltest {
namespace {

// Without a newline find returns npos, and the whole text is the first line.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// `text` with every "'OUT'" naming `path` instead.
std::string WithOutput(const std::string& text, const std::string& path) {
  std::string result;
  size_t from = 0;
  // The search moves on in `text`, 5 characters past each match, the length of 'OUT' with its
  // quotes. Inserted paths are never searched, so a path that itself contains 'OUT' is not
  // replaced again. With /t/a.png, "'OUT' already exists" becomes "'/t/a.png' already exists".
  for (size_t at; (at = text.find("'OUT'", from)) != std::string::npos; from = at + 5)
    result += text.substr(from, at - from) + "'" + path + "'";
  return result + text.substr(from);
}

// Small inputs, made once: a picture, a numbered sequence of three and a short video.
class Inputs {
 public:
  static Inputs& Get() {
    // Made on first use, so ffmpeg runs only when a test needs the inputs, and destroyed at
    // process exit, when dir_ removes the folder. Tests share these files and must only read them
    // or copy them through Guarded.
    static Inputs inputs;
    return inputs;
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

 private:
  // dir_ is already constructed when this body runs, so Path works here. The sequence is numbered
  // from 1, as ffmpeg does by default: seq_001.png to seq_003.png. The test pattern moves, so the
  // later pictures differ from picture.png, which lets a test tell a replaced file from an
  // untouched one.
  Inputs() {
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=64x48 -frames:v 1 " + Path("picture.png")));
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 " +
                       Path("seq_%03d.png")));
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -c:v libx264 "
                       "-pix_fmt yuv420p " + Path("clip.mp4")));
  }
  TempDir dir_;
};

// A folder of files to guard: copies of the inputs, each remembered byte for byte.
class Guarded {
 public:
  // Copies input `name` in as `as`.
  std::string Add(const std::string& name, const std::string& as) {
    std::string path = dir_ / as;
    // copy_file throws when the target exists, so each name can be added only once per folder.
    fs::copy_file(Inputs::Get().Path(name), path);
    return Keep(path);
  }
  // Remembers `path` as it is now.
  std::string Keep(const std::string& path) {
    // Keeping a path again replaces the bytes remembered for it.
    kept_[path] = ReadFile(path);
    return path;
  }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  const TempDir& dir() const { return dir_; }
  // Every kept file is as it was.
  void ExpectUntouched(const std::string& context) const {
    // Only contents of kept files are compared. A deleted file reads as empty and so counts as
    // changed unless it was empty before, but a new file goes unnoticed: tests check List() for
    // that. The bytes are compared inside EXPECT_TRUE so that a failure prints the path and not
    // binary data.
    for (const auto& [path, bytes] : kept_)
      EXPECT_TRUE(ReadFile(path) == bytes) << context << ": " << path << " changed";
  }

 private:
  TempDir dir_;
  std::map<std::string, std::string> kept_;
};

// Runs the program with standard input and standard error on a terminal, typing `typed`
// there; returns the exit status and what the terminal showed.
RunResult RunOnTerminal(const std::vector<std::string>& args, const std::string& typed) {
  RunResult result;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no terminal";
    return result;
  }
  const std::string slave = ptsname(master);
  ProcessOptions options;
  options.in = ChildStream::Open(slave, O_RDWR | O_NOCTTY);
  options.out = ChildStream::Open("/dev/null", O_WRONLY);
  options.err = ChildStream::Open(slave, O_RDWR | O_NOCTTY);
  pid_t pid = 0;
  int spawned = SpawnTool(args, options, &pid);
  if (spawned != 0) {
    close(master);
    ADD_FAILURE() << "cannot start " << VELLICOR_TOOL;
    return result;
  }
  if (!typed.empty() && write(master, typed.data(), typed.size()) < 0)
    ADD_FAILURE() << "cannot type";
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has closed the terminal
    result.err.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TEST(CommandLine, ErrorsSayWhatToChange) {
  Inputs& in = Inputs::Get();
  const std::string clip = in.Path("clip.mp4");
  struct Case {
    std::vector<std::string> args;  // OUT stands for the output's path
    int status;
    std::string message;            // the first line on standard error, after "vellicor: error: "
  } cases[] = {
      {{"paint", clip, "OUT", "--frames", "0"}, 2,
       "--frames: 0 is out of range: give a number of frames from 1 up"},
      {{"paint", clip, "OUT", "--frames", "abc"}, 2, "--frames: 'abc' is not a whole number"},
      {{"paint", clip, "OUT", "--frames", "2.5"}, 2, "--frames: '2.5' is not a whole number"},
      {{"paint", clip, "OUT", "--frames", "99999999999999999999"}, 2,
       "--frames: 99999999999999999999 is too large"},
      {{"paint", clip, "OUT", "--start", "-1"}, 2,
       "--start: -1 is out of range: give a frame number from 0 up"},
      {{"paint", clip, "OUT", "--start-number", "2147483648"}, 2,
       "--start-number: 2147483648 is out of range: give a file number from 0 to 2147483647"},
      {{"paint", clip, "OUT", "--threads", "abc"}, 2, "--threads: 'abc' is not a whole number"},
      {{"paint", clip, "OUT", "--threads", "0"}, 2,
       "--threads: 0 is out of range: give a number of threads from 1 to 1024"},
      {{"paint", clip, "OUT", "--opacity", "abc"}, 2, "--opacity: 'abc' is not a number"},
      {{"paint", clip, "OUT", "--opacity", "nan"}, 2, "--opacity: 'nan' is not a number"},
      {{"paint", clip, "OUT", "--brush-size", "nan"}, 2, "--brush-size: 'nan' is not a number"},
      {{"paint", clip, "OUT", "--brush-size", "inf"}, 2,
       "--brush-size: inf is out of range: give a number from 0 to 1"},
      {{"paint", clip, "OUT", "--spacing", "-inf"}, 2,
       "--spacing: -inf is out of range: give a number from 0 to 1"},
      {{"paint", clip, "OUT", "--brush-size", "1.5"}, 2,
       "--brush-size: 1.5 is out of range: give a number from 0 to 1"},
      {{"paint", clip, "OUT", "--opacity"}, 2, "--opacity needs a value"},
      {{"paint", clip, "OUT", "--style", "pastel"}, 2,
       "--style: 'pastel' is not a style: give oily, watercolor or chalk ('vellicor styles' "
       "shows them)"},
      {{"paint", clip, "OUT", "--background", "pink"}, 2,
       "--background: 'pink' is not black, white, source or #RRGGBB"},
      {{"demo", "OUT", "--demo-size", "4x4"}, 2,
       "--demo-size: 4x4 is out of range: give sides from 8 to 8191"},
      {{"demo", "OUT", "--demo-size", "big"}, 2, "--demo-size: 'big' is not WIDTHxHEIGHT"},
      // A segment is painted from its plan's input, never from the sample: with one file
      // given the segment painter read a second that was not there.
      {{"paint", "--demo", "OUT", "--plan", "p.json", "--segment", "0"}, 2,
       "--plan and --segment belong to paint INPUT PART.mkv"},
      {{"paint", clip, "OUT", "--bogus"}, 2,
       "unknown option '--bogus'; to give a file whose name starts with '-', put -- before it"},
      {{"paint", clip, "OUT", "--bogus", "3"}, 2,
       "unknown option '--bogus'; to give a file whose name starts with '-', put -- before it"},
      {{clip, "OUT"}, 2,
       "unknown command '" + clip + "': give 'paint INPUT OUTPUT', 'demo OUTPUT', 'preview INPUT "
       "OUT.png', 'plan INPUT PLAN.json', 'join PLAN.json OUTPUT' or 'farm slurm INPUT OUTPUT' "
       "('vellicor help' lists them)"},
      {{"paint", clip}, 2,
       "OUTPUT is missing: give paint INPUT OUTPUT (demo OUTPUT paints the built-in sample)"},
      {{"paint"}, 2, "INPUT and OUTPUT are missing: give paint INPUT OUTPUT"},
      {{"paint", clip, "OUT", "c"}, 2,
       "too many files: give paint INPUT OUTPUT, but 3 are given ('c' is the third)"},
      {{"demo"}, 2, "OUTPUT is missing: give demo OUTPUT"},
      {{"paint", "--demo", clip, "OUT"}, 2,
       "the built-in sample needs only OUTPUT, but 2 files are given: '" + clip + "', 'OUT'"},
      {{"paint", clip, "OUT", "-y", "-n"}, 2,
       "-y (--overwrite) and -n (--no-overwrite) contradict each other"},
      {{"--", "paint", clip, "OUT"}, 2,
       "give a command before --: 'paint INPUT OUTPUT', 'demo OUTPUT', 'preview INPUT OUT.png', "
       "'plan INPUT PLAN.json', 'join PLAN.json OUTPUT' or 'farm slurm INPUT OUTPUT' ('vellicor "
       "help' lists them)"},
      // ffmpeg's habits.
      {{"paint", "-i", clip, "OUT"}, 2,
       "INPUT needs no -i: give it by itself, before OUTPUT, as in 'vellicor paint INPUT OUTPUT'"},
      // Times: one kind of range, inside the input (clip.mp4 is 3 frames at 25 a second).
      {{"paint", clip, "OUT", "--from", "0.04", "--start", "2"}, 2,
       "--from (-ss) and --start both say where to begin: give one, --from in time or --start "
       "in frames"},
      {{"paint", clip, "OUT", "-t", "1", "--frames", "2"}, 2,
       "--duration (-t) and --frames both say where to end: give one, in time or in frames"},
      {{"paint", clip, "OUT", "-t", "1", "-to", "2"}, 2,
       "--duration (-t) and --to (-to) both say where to end: give one"},
      {{"paint", clip, "OUT", "-ss", "0.1", "-to", "0.05"}, 2,
       "--to (-to) 0.05 is not after where the painting begins (0.100 s)"},
      {{"paint", clip, "OUT", "-ss", "5"}, 2,
       "--from 5.000 s starts past the end of the input: its frames end at 0.120 s"},
      {{"paint", clip, "OUT", "-ss", "0.05", "-t", "1:00"}, 2,
       "--duration 60.000 s ends past the end of the input: its frames end at 0.120 s; leave "
       "the end out to paint to the end"},
      {{"paint", clip, "OUT", "--from", "1:x"}, 2,
       "--from: '1:x' is not a time: give seconds (12.5) or [HH:]MM:SS[.frac] (1:02:03.5)"},
      {{"paint", clip, "OUT", "-ss", "-1"}, 2,
       "--from: '-1' is not a time: give seconds (12.5) or [HH:]MM:SS[.frac] (1:02:03.5)"},
      {{"paint", "-", "OUT", "-ss", "0.04"}, 2,
       "times (--from, --duration, --to, --at) need INPUT as a file: standard input cannot be "
       "read twice; give --start and --frames in frames, or cut before the pipe with ffmpeg's "
       "-ss and -t"},
      {{"join", "p.json", "OUT", "--from", "1"}, 2,
       "join paints what its plan holds: --from, --duration and --to belong to the plan "
       "(vellicor plan)"},
      // preview: one frame into one picture.
      {{"preview", clip, "OUT", "--at", "0.04"}, 2,
       "preview writes one picture: give OUT.png (or .jpg), not 'OUT'"},
      {{"preview", clip, "OUT"}, 2,
       "which frame? give preview INPUT OUT.png --at TIME (or --start FRAME)"},
      {{"preview", clip, "OUT", "--at", "0.04", "--frames", "2"}, 2,
       "preview paints one frame: give --at TIME or --start FRAME, without --frames, --duration "
       "or --to"},
      {{"preview", clip, "OUT", "--at", "0.04", "--start", "1"}, 2,
       "--at and --start both name the frame to preview: give one"},
      {{"help", "nope"}, 2,
       "unknown command 'nope': give 'paint INPUT OUTPUT', 'demo OUTPUT', 'preview INPUT "
       "OUT.png', 'plan INPUT PLAN.json', 'join PLAN.json OUTPUT' or 'farm slurm INPUT OUTPUT' "
       "('vellicor help' lists them)"},
      {{"paint", clip, "OUT", "--plugin", "/nonexistent/effect.so"}, 1,
       "cannot load the effect module /nonexistent/effect.so: /nonexistent/effect.so: cannot "
       "open shared object file: No such file or directory"},
  };
  for (Case& c : cases) {
    TempDir out;
    for (std::string& a : c.args)
      if (a == "OUT") a = out / "out.mkv";
    c.message = WithOutput(c.message, out / "out.mkv");
    RunResult run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status) << c.message << ": " << run.err;
    EXPECT_EQ(FirstLine(run.err), "vellicor: error: " + c.message);
    // Bad command lines say where to look; other failures are one line.
    if (c.status == 2) EXPECT_NE(run.err.find("\nRun with --help"), std::string::npos) << run.err;
    else EXPECT_EQ(run.err, "vellicor: error: " + c.message + "\n");
    EXPECT_TRUE(out.List().empty()) << c.message << ": left " << out.List().front();
  }
}

// Inputs FFmpeg cannot open as given, each with what to give instead.
TEST(CommandLine, InputsThatCannotBeReadSayWhatToDo) {
  TempDir in, out;
  // A sequence whose numbers start past those FFmpeg looks at (0 to 4).
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -start_number 100 " +
                     (in / "seq_%04d.png")));
  RunResult run = RunTool({"paint", in / "seq_%04d.png", out / "a.mkv"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "vellicor: error: cannot open input '" + (in / "seq_%04d.png") +
                         "': it has no file numbered 0 to 4; its first is seq_0100.png: give "
                         "--start-number 100\n");
  EXPECT_EQ(RunTool({"paint", in / "seq_%04d.png", out / "a.mkv", "--start-number", "100"}).status, 0);
  // An MP4 whose index follows its frames, on standard input: too long for FFmpeg to hold
  // in its buffer while it looks for the index, so it can only be read from the file.
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 200 -c:v libx264 "
                     "-pix_fmt yuv420p " + (in / "late-index.mp4")));
  ProcessOptions options;
  options.in = ChildStream::Open(in / "late-index.mp4", O_RDONLY);
  options.err = ChildStream::Open(out / "err", O_WRONLY | O_CREAT | O_TRUNC);
  pid_t pid = 0;
  ASSERT_EQ(SpawnTool({"paint", "-", out / "b.mkv", "-q"}, options, &pid), 0);
  EXPECT_EQ(WaitForProcess(pid), 1);
  EXPECT_EQ(ReadFile(out / "err"),
            "vellicor: error: an MP4 or MOV file cannot be read from a pipe (standard input) "
            "unless its index comes first: reading it needs a file it can seek in. Give the "
            "file's name as INPUT, or send it down the pipe as Matroska: ffmpeg -i INPUT.mp4 -c "
            "copy -f matroska - | vellicor paint - ...\n");
  EXPECT_EQ(out.List(), (std::vector<std::string>{"a.mkv", "err"}));
}

// Extreme but valid numbers must give the frames that exist, with nothing on standard error. A
// count far beyond the input is no error: painting stops where the input ends.
TEST(CommandLine, NumbersAtTheirLimitsPaint) {
  Inputs& in = Inputs::Get();
  TempDir out;
  // The expected counts follow from numbering frames from 0. Starting at 1 in a sequence of three
  // leaves frames 1 and 2. The sample started at 9223372036854775804 has 9223372036854775807 -
  // 9223372036854775804 = 3 frames left, and start plus count would not fit in a signed 64-bit
  // number.
  const std::string kLast = "9223372036854775807";  // the largest frame number there is
  struct Case {
    std::vector<std::string> args;
    size_t frames;
  } cases[] = {
      {{"paint", in.Path("seq_%03d.png"), out / "a_%d.png", "--start", "1", "--frames", kLast}, 2},
      {{"paint", in.Path("clip.mp4"), out / "b.mkv", "--opacity", "0", "--brush-size", "1",
        "--spacing", "1e0", "--frames", kLast}, 3},
      // Frame numbers near the end of the range: nothing may overflow.
      {{"demo", out / "c.mkv", "--demo-size", "32x24", "--start", "9223372036854775804",
        "--frames", kLast}, 3},
  };
  for (const Case& c : cases) {
    RunResult run = RunTool(c.args);
    EXPECT_EQ(run.status, 0) << c.args[2] << ": " << run.err;
    EXPECT_EQ(run.err, "");
    // OUTPUT is the second argument of demo but the third of paint.
    std::string written = c.args[0] == "demo" ? c.args[1] : c.args[2];
    // A % marks a numbered sequence, where each frame is a file of its own, so files are counted
    // instead of decoded frames.
    if (written.find('%') != std::string::npos)
      EXPECT_EQ(out.List().size(), c.frames) << written;  // the first case writes alone
    else
      EXPECT_EQ(Decode(written).frames.size(), c.frames) << written;
  }
}

TEST(CommandLine, DashDashEndsTheOptions) {
  Guarded files;
  files.Add("picture.png", "-picture.png");
  // Names that start with '-' are relative ones: run in their folder.
  fs::path was = fs::current_path();
  // The child inherits the working folder. It is a setting of the whole process, so it is put back
  // right after the run, before an ASSERT can leave the test.
  fs::current_path(files.dir().path());
  RunResult run = RunTool({"paint", "--style", "chalk", "--", "-picture.png", "-painted.png"});
  fs::current_path(was);
  ASSERT_EQ(run.status, 0) << run.err;
  // The output is looked up by its full path, which shows that the name after -- was taken as a
  // file in the folder the tool ran in.
  EXPECT_EQ(Decode(files / "-painted.png").frames.size(), 1u);
  files.ExpectUntouched("--");
}

// The mistakes that used to paint over a user's file: each leaves every file as it was.
TEST(Files, AForgottenOutputOrAGlobTouchesNothing) {
  // One folder serves all cases, since none of them may change it.
  Guarded files;
  std::string a = files.Add("clip.mp4", "a.mp4");
  std::string b = files.Add("clip.mp4", "b.mp4");
  std::string c = files.Add("picture.png", "c.png");
  // a.mp4 is read-only, so the last case also shows that an existing output is refused with the
  // usual message when its mode forbids writing.
  fs::permissions(a, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"paint", a}, 2, "OUTPUT is missing"},                        // OUTPUT forgotten
      {{"paint", a, b, c}, 2, "too many files"},                     // paint *
      {{"paint", a, b}, 1, "'" + b + "' already exists: give -y to replace it"},  // paint *.mp4
      {{"paint", "--demo", a}, 1, "'" + a + "' already exists: give -y to replace it"},
  };
  for (const Case& test : cases) {
    // No case passes -y or has a terminal to ask on, so a shell glob that expands to existing
    // files must end in a refusal.
    RunResult run = RunTool(test.args);
    EXPECT_EQ(run.status, test.status) << test.message << ": " << run.err;
    EXPECT_NE(run.err.find(test.message), std::string::npos) << run.err;
    files.ExpectUntouched(test.message);
    // The list catches stray or partial files, which ExpectUntouched cannot see.
    EXPECT_EQ(files.dir().List(), (std::vector<std::string>{"a.mp4", "b.mp4", "c.png"}));
  }
}

// `demo` and `paint --demo` must give the same first frame, byte for byte. at(0) throws when
// nothing was decoded, so an empty clip fails the test instead of reading out of bounds.
TEST(Files, TheSampleIsPaintedOnlyWhenNamed) {
  TempDir out;
  RunResult run = RunTool({"demo", out / "a.png", "--demo-size", "48x32", "--frames", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunTool({"paint", "--demo", out / "b.png", "--demo-size", "48x32", "--frames", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Decode(out / "a.png").frames.at(0), Decode(out / "b.png").frames.at(0));
}

TEST(Files, AnExistingOutputIsReplacedOnlyWhenTheUserSaysSo) {
  // A row combines the options, whether there is a terminal, and what is typed there. Only a typed
  // y or an explicit option replaces the file; n, a bare return and end of input all keep it. \x04
  // is the terminal's end-of-file character, which ends input without a line. --no-overwrite wins
  // even when y is waiting on the terminal.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool onTerminal;
    std::string typed;
    bool numbered;  // OUTPUT is out_%02d.png, whose first file exists
    int status;
    std::string said;  // on standard error; OUT stands for the existing file
  } cases[] = {
      {"no terminal", {}, false, "", false, 1, "'OUT' already exists: give -y to replace it"},
      {"-n", {"-n"}, false, "", false, 1, "'OUT' already exists; not replacing it (-n)"},
      {"--no-overwrite on a terminal", {"--no-overwrite"}, true, "y\n", false, 1,
       "not replacing it (-n)"},
      {"-y", {"-y"}, false, "", false, 0, ""},
      {"--overwrite", {"--overwrite"}, false, "", false, 0, ""},
      {"yes on a terminal", {}, true, "y\n", false, 0, "'OUT' already exists. Replace it? [y/N]"},
      {"no on a terminal", {}, true, "n\n", false, 1, "not replacing 'OUT'"},
      {"return on a terminal", {}, true, "\n", false, 1, "not replacing 'OUT'"},
      {"end of input on a terminal", {}, true, "\x04", false, 1, "not replacing 'OUT'"},
      {"numbered, no terminal", {}, false, "", true, 1,
       "'OUT' already exists: give -y to replace it"},
      {"numbered, -y", {"-y"}, false, "", true, 0, ""},
  };
  for (Case& c : cases) {
    // Made anew for each case, because the accepted ones overwrite the file.
    Guarded files;
    std::string output = files / (c.numbered ? "out_%02d.png" : "out.png");
    // The existing file holds seq_002.png while the input is picture.png. For the numbered output,
    // the single painted picture goes to out_01.png, which is the file placed here.
    std::string existing = files.Add("seq_002.png", c.numbered ? "out_01.png" : "out.png");
    c.said = WithOutput(c.said, existing);
    std::vector<std::string> args{"paint", Inputs::Get().Path("picture.png"), output};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // RunTool sends standard error to a file, so the tool has no terminal there to ask on.
    RunResult run = c.onTerminal ? RunOnTerminal(args, c.typed) : RunTool(args);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << ": " << run.err;
    if (c.status == 0) {
      std::vector<uint8_t> painted = Decode(existing).frames.at(0);
      // A successful run must have replaced the picture; finding the old one still there would
      // mean that nothing was written.
      EXPECT_NE(painted, Decode(Inputs::Get().Path("seq_002.png")).frames.at(0)) << c.name;
    } else {
      files.ExpectUntouched(c.name);
      // A refusal leaves the one existing file and no partial output beside it.
      EXPECT_EQ(files.dir().List().size(), 1u) << c.name;
    }
  }
}

// Each pair leads to the same file by a different route, and -y is always given, so only
// recognising the input can stop the run. For the video named v_002.png, painting its three frames
// to v_%03d.png would write v_001.png, v_002.png and v_003.png, and the second is the input.
TEST(Files, AnOutputThatIsTheInputIsRefusedEvenWithYes) {
  struct Case {
    const char* name;
    std::string input, output;  // in the guarded folder
  } cases[] = {
      {"the same name", "a.png", "a.png"},
      {"another path", "a.png", "sub/../a.png"},
      {"a symbolic link to it", "a.png", "link.png"},
      {"from a symbolic link", "link.png", "a.png"},
      {"a hard link", "a.png", "hard.png"},
      {"the same numbered name", "s_%03d.png", "s_%03d.png"},
      {"the numbered name by another path", "s_%03d.png", "sub/../s_%03d.png"},
      {"one picture of the sequence", "s_%03d.png", "s_002.png"},
      {"a sequence whose first picture it is", "s_001.png", "s_%03d.png"},
      {"a video named as a picture of it", "v_002.png", "v_%03d.png"},
  };
  for (const Case& c : cases) {
    Guarded files;
    files.Add("picture.png", "a.png");
    // The link's target is relative and is resolved from the link's own folder, so it means the
    // a.png beside it.
    fs::create_symlink("a.png", files / "link.png");
    // A hard link is a second name for the same data: writing through hard.png would change a.png,
    // though no path comparison shows it.
    fs::create_hard_link(files / "a.png", files / "hard.png");
    // "sub/.." resolves only if sub exists.
    fs::create_directory(files / "sub");
    for (const char* number : {"001", "002", "003"})
      files.Add(std::string("seq_") + number + ".png", std::string("s_") + number + ".png");
    files.Add("clip.mp4", "v_002.png");
    // Taken after the setup, so the later comparison finds both added and removed names.
    std::vector<std::string> before = files.dir().List();
    RunResult run = RunTool({"paint", files / c.input, files / c.output, "-y"});
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find("would replace the input"), std::string::npos)
        << c.name << ": " << run.err;
    // The links are not kept themselves, but writing through one would show in a.png.
    files.ExpectUntouched(c.name);
    EXPECT_EQ(files.dir().List(), before) << c.name;
  }
}

TEST(Output, ABackgroundKeepsTheContainersOwnEncoder) {
  TempDir out;
  struct Case {
    const char* name;
    const char* codec;  // as the decoder names it
  } cases[] = {{"a.mov", "prores"}, {"a.mkv", "utvideo"}, {"a.avi", "utvideo"}, {"a.webm", "vp9"}};
  for (const Case& c : cases) {
    RunResult run = RunTool({"paint", Inputs::Get().Path("clip.mp4"), out / c.name,
                             "--background", "white", "--frames", "1"});
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    Clip clip = Decode(out / c.name);
    EXPECT_EQ(clip.codec.substr(0, std::string(c.codec).size()), c.codec) << c.name;
    EXPECT_FALSE(clip.hasAlpha) << c.name << ": " << clip.pixelFormat;
  }
}

// Players refuse 4:4:4 H.264 and 4:2:0 cannot hold an odd size: one more column and row.
TEST(Output, AnOddSizedMp4IsWrittenSoThatPlayersPlayIt) {
  TempDir out;
  // The same 65x49 sample goes to three outputs. Only the mp4 is expected to grow, to 66x50; the
  // other two keep their size, and their pixel format is not checked.
  struct Case {
    const char* name;
    int width, height;        // as written
    const char* pixelFormat;
  } cases[] = {
      {"odd.mp4", 66, 50, "yuv420p"},
      {"odd.mkv", 65, 49, nullptr},  // lossless: the exact size
      {"odd.png", 65, 49, nullptr},
  };
  for (const Case& c : cases) {
    RunResult run = RunTool({"demo", out / c.name, "--demo-size", "65x49", "--frames", "2"});
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    Clip clip = Decode(out / c.name);
    EXPECT_EQ(clip.width, c.width) << c.name;
    EXPECT_EQ(clip.height, c.height) << c.name;
    // The expected width tells the padded case apart, and the notice about the new size must
    // appear in that case and no other.
    bool padded = c.width == 66;
    EXPECT_EQ(run.err.find("frames of 65x49 are written as 66x50") != std::string::npos, padded)
        << c.name << ": " << run.err;
    if (!padded) continue;
    EXPECT_EQ(clip.pixelFormat, c.pixelFormat);
    // The added column and row repeat the edge.
    const std::vector<uint8_t>& px = clip.frames.back();
    // Rows of the padded picture are 66 pixels of 4 bytes: at(65, 0, 0) reads byte 260. The result
    // is an int, so differences can be negative before abs.
    auto at = [&](int x, int y, int channel) { return int{px[(y * 66 + x) * 4 + channel]}; };
    // Column 65 is compared with 64 and row 49 with 48, in red, green and blue but not alpha. That
    // makes 50 * 3 = 150 and 66 * 3 = 198 differences. A mean below 4 of 255 leaves room for lossy
    // coding, while a black or unfilled edge beside a brighter picture would exceed it.
    double column = 0, row = 0;
    for (int y = 0; y < 50; ++y)
      for (int ch = 0; ch < 3; ++ch) column += std::abs(at(65, y, ch) - at(64, y, ch));
    for (int x = 0; x < 66; ++x)
      for (int ch = 0; ch < 3; ++ch) row += std::abs(at(x, 49, ch) - at(x, 48, ch));
    EXPECT_LT(column / (50 * 3), 4.0);
    EXPECT_LT(row / (66 * 3), 4.0);
  }
  // Even sizes are written as they are.
  RunResult run = RunTool({"demo", out / "even.mp4", "--demo-size", "64x48", "--frames", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  // With nothing padded there is no notice either, so standard error must be empty.
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Decode(out / "even.mp4").width, 64);
}

// Encoders that write to the terminal themselves are as quiet as FFmpeg's own messages.
TEST(Output, EncodersSayNothingUnlessAsked) {
  TempDir out;
  // libx265 keeps an allocation of its own to the end of the process: not ours to report.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string options = asan ? asan : "";
  setenv("ASAN_OPTIONS", (options + ":detect_leaks=0").c_str(), 1);
  for (const char* encoder : {"libx265", "libsvtav1"}) {
    if (!avcodec_find_encoder_by_name(encoder)) continue;  // not in this FFmpeg
    RunResult run = RunTool({"demo", out / (std::string(encoder) + ".mkv"), "--demo-size", "96x64",
                             "--frames", "2", "--codec", encoder});
    EXPECT_EQ(run.status, 0) << encoder << ": " << run.err;
    EXPECT_EQ(run.err, "") << encoder;
  }
  if (asan) setenv("ASAN_OPTIONS", options.c_str(), 1);
  else unsetenv("ASAN_OPTIONS");
}

#if !defined(__SANITIZE_ADDRESS__)
// Memory running out anywhere, parsing too, is an error message, never an abort: the
// preloaded allocator refuses every allocation from the N-th on.
TEST(CommandLine, RunningOutOfMemoryIsAnErrorNotACrash) {
  const std::string missing = Inputs::Get().Path("missing.png");
  RunResult normal = RunTool({"paint", missing, "/nonexistent/out.png"});
  ASSERT_EQ(normal.status, 1) << normal.err;
  setenv("LD_PRELOAD", VELLICOR_FAIL_NEW, 1);
  int tried = 0;
  for (int n = 1; n < 100000; n += n < 40 ? 1 : 9) {
    setenv("VELLICOR_FAIL_NEW_AT", std::to_string(n).c_str(), 1);
    RunResult run = RunTool({"paint", missing, "/nonexistent/out.png"});
    ++tried;
    EXPECT_EQ(run.status, 1) << "allocation " << n << ": " << run.err;
    if (run.err == normal.err) break;  // the whole run got through
    EXPECT_EQ(run.err, "vellicor: error: out of memory\n") << "allocation " << n;
    if (HasFailure()) break;
  }
  unsetenv("VELLICOR_FAIL_NEW_AT");
  unsetenv("LD_PRELOAD");
  EXPECT_GT(tried, 40);
}

// The effect answers every failure with its error 4; when its memory ran out, the program
// says so. The preloaded malloc refuses the module's own requests from a size on; one
// thread, so that they come from the thread that asked for the frame.
TEST(CommandLine, TheEffectRunningOutOfMemorySaysSo) {
  TempDir out;
  struct Case {
    const char* refusedFrom;  // bytes
    const char* message;
  } cases[] = {
      {"1", "vellicor: error: out of memory starting the effect module ("},
      {"100000", "vellicor: error: out of memory painting frame 0 ("},
  };
  setenv("LD_PRELOAD", VELLICOR_FAIL_EFFECT_MALLOC, 1);
  for (const Case& c : cases) {
    setenv("VELLICOR_FAIL_EFFECT_MALLOC", c.refusedFrom, 1);
    RunResult run = RunTool({"demo", out / "a.mkv", "--demo-size", "320x240", "--frames", "2", "--threads", "1"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
  }
  unsetenv("VELLICOR_FAIL_EFFECT_MALLOC");
  unsetenv("LD_PRELOAD");
  EXPECT_EQ(out.List(), std::vector<std::string>{});
}

// Under a limit on the address space (ulimit -v) memory runs out wherever the limit falls:
// a thread's stack, a codec's buffers, a filter's. At every limit the run paints or fails
// with a message, never a crash, and a failure leaves nothing.
TEST(CommandLine, AnAddressSpaceLimitIsAnErrorNotACrash) {
  TempDir out;
  int painted = 0;
  for (int megabytes = 200; megabytes <= 800; megabytes += 10) {
    const std::string command = "ulimit -v " + std::to_string(megabytes * 1024) + " && exec '" +
                                VELLICOR_TOOL + "' demo '" + out / "a.mkv" +
                                "' --demo-size 640x360 --frames 2 -y 2>'" + out / "err" + "'";
    const int status = std::system(command.c_str());
    const std::string err = ReadFile(out / "err");
    fs::remove(out / "err");
    ASSERT_TRUE(WIFEXITED(status)) << megabytes << " MB: " << err;
    const int code = WEXITSTATUS(status);
    // Too little for the shared libraries: the loader's refusal, before the program runs.
    if (code == 127 && err.find("error while loading shared libraries") != std::string::npos) continue;
    EXPECT_TRUE(code == 0 || code == 1) << megabytes << " MB: exit " << code << ": " << err;
    EXPECT_EQ(err.find("terminate called"), std::string::npos) << megabytes << " MB: " << err;
    if (code == 0) ++painted;
    else EXPECT_EQ(out.List(), std::vector<std::string>{}) << megabytes << " MB: " << err;
    fs::remove(out / "a.mkv");
  }
  EXPECT_GT(painted, 0) << "no limit was enough";
}
#endif

}  // namespace
}  // namespace vellicor::cli::tooltest
