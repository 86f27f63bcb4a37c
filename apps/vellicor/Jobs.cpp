/*
 * Runs one child process per segment and keeps a table from process id to segment number, so that
 * an exit status can be traced back to its segment. SegmentCommand builds the arguments, Spawn
 * starts the child, and PaintSegmentsInProcesses refills free places as children end. Failures
 * surface as MediaError, and children still in the table are ended and reaped before control
 * returns to the caller.
 */
#include "apps/vellicor/Jobs.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>

#include "apps/vellicor/Segments.h"

extern char** environ;

namespace fs = std::filesystem;

namespace vellicor::cli {

std::string ThisProgram() {
  char self[PATH_MAX];
  // readlink adds no terminating zero, so one byte is held back for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) throw MediaError("cannot find this program to run its parts");
  self[n] = 0;
  return self;
}

TemporaryFolder::TemporaryFolder(const std::string& besidePath) {
  fs::path folder = fs::path(besidePath).parent_path();
  std::string pattern = ((folder.empty() ? fs::path(".") : folder) / ".vellicor-jobs-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs a writable, zero-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr)
    throw MediaError("cannot make a folder for the parts beside '" + besidePath +
                     "': " + std::strerror(errno));
  path_ = name.data();
}

TemporaryFolder::~TemporaryFolder() {
  // With an error code, a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow from `args`, which must stay unchanged until posix_spawn returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (err != 0) throw MediaError("cannot start '" + args[0] + "': " + std::strerror(err));
  return pid;
}

}  // namespace

std::vector<std::string> SegmentCommand(const std::string& program, const Plan& plan,
                                        const std::string& planPath, size_t k) {
  return {program,  "paint",     plan.input,        PartPath(planPath, plan.segments.at(k)),
          "--plan", planPath,    "--segment",       std::to_string(k),
          "-q",     "-y"};
}

void PaintSegmentsInProcesses(const std::string& program, const Plan& plan,
                              const std::string& planPath,
                              const std::vector<std::string>& processOptions, int jobs,
                              const std::atomic<bool>& stop) {
  std::map<pid_t, size_t> running;  // process -> segment
  auto stopAll = [&] {
    // Signalling all before waiting for any lets the children shut down side by side.
    for (auto& [pid, k] : running) kill(pid, SIGTERM);
    for (auto& [pid, k] : running) waitpid(pid, nullptr, 0);
    running.clear();
  };
  size_t next = 0;
  try {
    while (next < plan.segments.size() || !running.empty()) {
      // With 5 segments and 2 jobs, 0 and 1 start at once, and 2 starts when either ends.
      while (!stop.load() && next < plan.segments.size() && static_cast<int>(running.size()) < jobs) {
        std::vector<std::string> args = SegmentCommand(program, plan, planPath, next);
        args.insert(args.end(), processOptions.begin(), processOptions.end());
        running[Spawn(args)] = next;
        ++next;
      }
      if (running.empty()) break;  // stopped before all were started
      int status = 0;
      const pid_t pid = waitpid(-1, &status, 0);
      if (pid < 0) {
        if (errno == EINTR) {
          if (stop.load()) break;
          continue;
        }
        throw MediaError(std::string("cannot wait for the parts: ") + std::strerror(errno));
      }
      auto it = running.find(pid);
      // Waiting on -1 reaps any child of this process, including ones not started here.
      if (it == running.end()) continue;
      const size_t k = it->second;
      // Erased before stopAll can run: a reaped id may already belong to another process.
      running.erase(it);
      if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        stopAll();
        // Once a stop is asked for, a child's bad exit counts as part of stopping, not as a
        // failure.
        if (stop.load()) return;
        throw MediaError("painting segment " + std::to_string(k) + " of " +
                         std::to_string(plan.segments.size()) + " failed");
      }
    }
  } catch (...) {
    stopAll();
    throw;
  }
  stopAll();
}

}  // namespace vellicor::cli
