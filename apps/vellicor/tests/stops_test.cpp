// Stopping the real program: Ctrl-C and SIGTERM in every command, a second Ctrl-C, and a
// --jobs run killed outright. Each signal is sent once the program has got to where the
// test needs it, seen in what it shows or writes, never after a fixed time.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/vellicor/tests/ClipTools.h"

namespace fs = std::filesystem;

namespace vellicor::cli::tooltest {
namespace {

// Names in `dir` that begin with a dot: what a run writes before it is done.
std::vector<std::string> Hidden(const TempDir& dir) {
  std::vector<std::string> hidden;
  for (const std::string& name : dir.List())
    if (name[0] == '.') hidden.push_back(name);
  return hidden;
}

// A named pipe as the program's input: the program cannot reach the input's end while the
// test holds it open, so a stop can only come from the signal.
class Fifo {
 public:
  explicit Fifo(const std::string& path) : path_(path) { EXPECT_EQ(mkfifo(path.c_str(), 0600), 0); }
  ~Fifo() { Close(); }
  // Waits until `tool` has opened the pipe to read (it has set up its signals before),
  // then writes what the pipe takes of `bytes`.
  bool Feed(RunningTool& tool, const std::string& bytes) {
    tool.WaitUntil([&] {
      fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return fd_ >= 0;
    });
    if (fd_ < 0) return false;
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = write(fd_, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;  // full: the program has enough to chew on
      at += static_cast<size_t>(n);
    }
    return true;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// A safety net only: a stop takes well under a second.
constexpr double kStopSeconds = 60;

class Stops : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A write to a pipe whose reader has gone fails, instead of ending the test.
    signal(SIGPIPE, SIG_IGN);
  }
  // Inputs made once: a little over a second of video, small enough to sit in a pipe, and
  // two minutes of a small one.
  static std::string Input(const std::string& name) {
    static TempDir dir;
    static const bool made =
        Ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 30 -c:v libx264 " + dir / "clip.mkv") &&
        Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3000 -c:v libx264 " + dir / "long.mkv");
    EXPECT_TRUE(made);
    return dir / name;
  }
};

TEST_F(Stops, PlanningStopsAtOnceWhileTheInputStillComes) {
  const std::string clip = ReadFile(Input("clip.mkv"));
  struct Case {
    std::vector<std::string> args;  // IN and OUT stand for the input and the output
    int signal;
  } cases[] = {
      {{"plan", "IN", "OUT.json"}, SIGINT},
      {{"plan", "IN", "OUT.json"}, SIGTERM},
      {{"paint", "IN", "OUT.mkv", "--jobs", "2"}, SIGINT},
      {{"paint", "IN", "OUT.mkv", "--jobs", "2"}, SIGTERM},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Fifo input(dir / "in.mkv");
    std::vector<std::string> args;
    for (const std::string& a : c.args)
      args.push_back(a == "IN" ? dir / "in.mkv" : a.rfind("OUT", 0) == 0 ? dir / ("out" + a.substr(3)) : a);
    const std::string what = c.args[0] + " " + strsignal(c.signal);
    RunningTool tool(args);
    ASSERT_TRUE(input.Feed(tool, clip)) << what << ": the input was never opened\n" << tool.terminal();
    tool.Signal(c.signal);
    // It ends with the input still open: the signal stopped it, not the input's end.
    RunResult run = tool.Wait(kStopSeconds);
    input.Close();
    EXPECT_EQ(run.status, 130) << what << ": " << run.err;
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << what << ": " << run.err;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"in.mkv"}) << what;
  }
}

// The test process adopts the orphans of its children while this lives, and can wait for them.
class Adopting {
 public:
  Adopting() { EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  ~Adopting() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  // Waits for every child; their exit statuses, as RunTool gives them.
  std::vector<int> WaitForAll(double seconds) {
    std::vector<int> statuses;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      int status = 0;
      const pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid < 0) return statuses;  // ECHILD: none left
      if (pid > 0) {
        statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        continue;
      }
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "processes still running after " << seconds << " s";
        return statuses;
      }
      usleep(10000);  // polling for their ends
    }
  }
};

// The folder of a --jobs run beside OUTPUT, or empty.
std::string JobsFolder(const TempDir& dir) {
  for (const std::string& name : dir.List())
    if (name.rfind(".vellicor-jobs-", 0) == 0) return dir / name;
  return std::string();
}

size_t PartsInTheMaking(const std::string& folder) {
  size_t parts = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    parts += entry.path().filename().string().find(".mkv.vellicor-") != std::string::npos;
  return parts;
}

TEST_F(Stops, AKilledJobsRunTakesItsPartPaintersAlongAndLeavesNothing) {
  TempDir dir;
  Adopting adopting;
  RunningTool tool({"paint", Input("long.mkv"), dir / "out.mkv", "--jobs", "2", "--threads", "2"});
  // Both part painters have begun to paint (and set up their signals).
  ASSERT_TRUE(tool.WaitUntil([&] {
    const std::string folder = JobsFolder(dir);
    return !folder.empty() && PartsInTheMaking(folder) == 2;
  })) << tool.terminal();
  tool.Signal(SIGKILL);
  EXPECT_EQ(tool.Wait().status, 128 + SIGKILL);
  // Each stopped where it was (a finished part would have exited 0), and the last one out
  // removed the folder.
  const std::vector<int> painters = adopting.WaitForAll(kStopSeconds);
  EXPECT_EQ(painters.size(), 2u);
  for (int status : painters) EXPECT_NE(status, 0) << "a part painter painted on to its end";
  EXPECT_EQ(dir.List(), std::vector<std::string>{}) << "left " << dir.List().front();
}

TEST_F(Stops, AJobsRunRemovesTheFoldersOfKilledRunsOnly) {
  TempDir dir;
  // A folder whose run is gone (its owner file unlocked), and one whose run still lives.
  for (const char* name : {".vellicor-jobs-gone", ".vellicor-jobs-live"}) {
    fs::create_directory(dir / name);
    std::ofstream(dir / name + "/owner");
    std::ofstream(dir / name + "/part-0000.mkv") << "a part";
  }
  const int live = open((dir / ".vellicor-jobs-live/owner").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  RunningTool tool({"paint", Input("clip.mkv"), dir / "out.mkv", "--jobs", "2"});
  RunResult run = tool.Wait();
  close(live);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("removed '" + dir / ".vellicor-jobs-gone'"), std::string::npos) << run.err;
  EXPECT_EQ(dir.List(), (std::vector<std::string>{".vellicor-jobs-live", "out.mkv"}));
}

TEST_F(Stops, ASecondInterruptLeavesNoTemporaries) {
  // The first Ctrl-C finishes what was painted; the next ones, while it does, end the run
  // at once: an .mp4's encoder still holds frames then, a sequence's pictures wait in a
  // folder of their own.
  for (const char* output : {"out.mp4", "out_%04d.png"}) {
    TempDir dir;
    RunningTool tool({"paint", "--demo", dir / output, "--demo-size", "320x240", "--frames", "100000"});
    ASSERT_TRUE(tool.WaitUntil([&] { return FramesShown(tool.terminal()) >= 1; })) << tool.terminal();
    // Pressed again and again until it has gone, as an impatient user does.
    for (int pressed = 0; pressed < 10000 && !tool.WaitUntil([&] { return tool.ended(); }, 0.002); ++pressed)
      tool.Signal(SIGINT);
    RunResult run = tool.Wait();
    EXPECT_EQ(run.status, 130) << output << ": " << run.err;
    EXPECT_EQ(Hidden(dir), std::vector<std::string>{}) << output << ": left " << Hidden(dir).front();
  }
}

TEST_F(Stops, NothingGoesDownAPipeBeforeTheFirstFrame) {
  TempDir dir;
  // Stopped while the input is still to come, before any frame was painted.
  {
    Fifo input(dir / "in.y4m");
    RunningTool tool({"paint", dir / "in.y4m", "-", "--format", "matroska"});
    ASSERT_TRUE(input.Feed(tool, "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg\n"));
    tool.Signal(SIGINT);
    input.Close();
    RunResult run = tool.Wait();
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("nothing written"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.size(), 0u);
  }
  // Failed before the first frame.
  RunResult run = RunningTool({"paint", Input("clip.mkv"), "-", "--format", "matroska", "--start", "500"}).Wait();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out.size(), 0u);
  // With frames, the header goes first and the frames after it.
  run = RunningTool({"paint", Input("clip.mkv"), "-", "--format", "matroska", "--frames", "2"}).Wait();
  EXPECT_EQ(run.status, 0) << run.err;
  std::ofstream(dir / "piped.mkv", std::ios::binary) << run.out;
  EXPECT_EQ(Decode(dir / "piped.mkv").frames.size(), 2u);
}

}  // namespace
}  // namespace vellicor::cli::tooltest
