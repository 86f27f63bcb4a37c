// Starting other programs: the part painters of --jobs, sbatch and squeue for the farm,
// and the tool itself in its tests. Arguments go to the program as they are, never
// through a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace vellicor::cli {

// What one of the child's standard descriptors becomes.
struct ChildStream {
  enum class Kind { kInherit, kOpen, kDescriptor, kCapture };
  Kind kind = Kind::kInherit;
  std::string path;  // kOpen: a file, /dev/null, a terminal
  int flags = 0;     // kOpen
  mode_t mode = 0;   // kOpen, for a file it makes
  int fd = -1;       // kDescriptor: one of ours, such as a pipe's end

  static ChildStream Inherit() { return {}; }
  static ChildStream Open(std::string path, int flags, mode_t mode = 0644) {
    return {Kind::kOpen, std::move(path), flags, mode, -1};
  }
  static ChildStream Descriptor(int fd) { return {Kind::kDescriptor, {}, 0, 0, fd}; }
  // A pipe; its reading end is Child::out or Child::err.
  static ChildStream Capture() { return {Kind::kCapture, {}, 0, 0, -1}; }
};

struct ProcessOptions {
  ChildStream in, out, err;
  bool searchPath = false;  // find a bare name in PATH, as a shell would
  // For the part painters: SIGTERM when this program ends, however it ends, even killed;
  // SIGINT and SIGTERM at their defaults.
  bool diesWithUs = false;
};

struct Child {
  pid_t pid = -1;
  int out = -1, err = -1;  // reading ends of captured streams, the caller's to close
};

// Starts `args` (args[0] the program). Throws std::system_error with the errno of what
// failed (the program missing, no pipe, no process) once no child is left of it.
Child StartProcess(const std::vector<std::string>& args, const ProcessOptions& options = {});

// The exit status of a status from waitpid, or 128 + the signal that ended it.
int ExitStatus(int waitStatus);

// Waits for `pid` to end (through interruptions); its ExitStatus.
int WaitForProcess(pid_t pid);

struct CapturedRun {
  int status = -1;  // ExitStatus
  std::string out, err;
};

// Runs `args` to its end, collecting both its outputs; standard input as `options` say.
CapturedRun RunCaptured(const std::vector<std::string>& args, ProcessOptions options = {});

}  // namespace vellicor::cli
