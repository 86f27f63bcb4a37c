// Starting programs: their exit status, what they print, what they are given, and the
// reasons they cannot start.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "apps/vellicor/farm/Process.h"
#include "apps/vellicor/tests/ClipTools.h"

namespace vellicor::cli {
namespace {

// Runs small programs and checks what comes back: exit status and captured output through
// RunCaptured, files as standard streams through StartProcess and WaitForProcess, and the error
// thrown when a program cannot start. Shell is for the cases that need a script; the others name
// their program directly.
CapturedRun Shell(const std::string& script, ProcessOptions options = {}) {
  return RunCaptured({"/bin/sh", "-c", script}, options);
}

TEST(Process, ExitStatusAndBothOutputs) {
  struct Case {
    std::string script;
    // A child ended by a signal gives 128 plus its number: 143 for SIGTERM, which is 15.
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {"exit 0", 0, "", ""},
      {"printf out; printf err >&2; exit 3", 3, "out", "err"},
      {"kill -TERM $$", 128 + SIGTERM, "", ""},
      // More than a pipe holds on each, so that reading one alone would stall the other.
      {"head -c 200000 /dev/zero; head -c 300000 /dev/zero >&2", 0, std::string(200000, '\0'),
       std::string(300000, '\0')},
  };
  for (const Case& c : cases) {
    const CapturedRun run = Shell(c.script);
    EXPECT_EQ(run.status, c.status) << c.script;
    // Compared inside EXPECT_TRUE so that a failure prints the sizes, not hundreds of thousands of
    // NUL bytes.
    EXPECT_TRUE(run.out == c.out) << c.script << ": " << run.out.size() << " bytes out";
    EXPECT_TRUE(run.err == c.err) << c.script << ": " << run.err.size() << " bytes err";
  }
}

TEST(Process, ArgumentsGoAsTheyAreAndNamesAreFoundInPath) {
  ProcessOptions options;
  options.searchPath = true;
  // No shell comes between, so nothing is expanded or split; printf repeats its format for each
  // argument left.
  const CapturedRun run = RunCaptured({"printf", "%s|", "a b", "$HOME", "*"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "a b|$HOME|*|");
}

TEST(Process, StandardInputFromAFileAndOutputIntoOne) {
  tooltest::TempDir dir;
  {
    ProcessOptions options;
    options.out = ChildStream::Open(dir / "said", O_WRONLY | O_CREAT | O_TRUNC);
    // Waiting for the child makes sure that the file is complete before cat reads it.
    EXPECT_EQ(WaitForProcess(StartProcess({"/bin/sh", "-c", "echo hello"}, options).pid), 0);
  }
  ProcessOptions options;
  options.in = ChildStream::Open(dir / "said", O_RDONLY);
  EXPECT_EQ(RunCaptured({"/bin/cat"}, options).out, "hello\n");
}

TEST(Process, AProgramThatCannotStartLeavesNoChild) {
  tooltest::TempDir dir;
  const std::string notRunnable = dir / "plain";
  // Created without execute permission, so running it gives EACCES.
  close(open(notRunnable.c_str(), O_WRONLY | O_CREAT, 0644));
  struct Case {
    std::vector<std::string> args;
    bool searchPath;
    int error;
  };
  const Case cases[] = {
      {{dir / "missing"}, false, ENOENT},
      {{"vellicor-no-such-program"}, true, ENOENT},
      {{"printf"}, false, ENOENT},  // no lookup: a bare name is a file here
      {{notRunnable}, false, EACCES},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.searchPath = c.searchPath;
    options.diesWithUs = true;
    try {
      StartProcess(c.args, options);
      ADD_FAILURE() << c.args[0] << " started";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), c.error) << c.args[0];
    }
  }
  errno = 0;
  // With WNOHANG, a running child would give 0 and an ended one its pid; -1 with ECHILD means
  // there is none, not even a zombie.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child is left";
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace vellicor::cli
