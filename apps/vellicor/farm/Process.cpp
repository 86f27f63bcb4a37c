#include "apps/vellicor/farm/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

extern char** environ;

namespace vellicor::cli {

namespace {

[[noreturn]] void Fail(const std::string& what, int error) {
  throw std::system_error(error, std::generic_category(), what);
}

// The file a bare name stands for, looked up before the fork: between fork and exec only
// async-signal-safe calls may run. As execvp does: the first executable one, else the
// reason the last one found could not be run.
std::string FindInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/bin:/usr/bin";
  int error = ENOENT;
  for (size_t begin = 0;;) {
    const size_t end = dirs.find(':', begin);
    std::string dir = dirs.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat file;
    if (stat(candidate.c_str(), &file) == 0 && S_ISREG(file.st_mode)) {
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      error = EACCES;
    }
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  Fail(name, error);
}

// The descriptors of our end, closed however the start goes.
struct Pipes {
  int capture[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  int report[2] = {-1, -1};
  ~Pipes() {
    for (auto& pair : capture)
      for (int fd : pair)
        if (fd >= 0) close(fd);
    for (int fd : report)
      if (fd >= 0) close(fd);
  }
};

// In the child, before exec: puts `stream` on descriptor `target`; false with errno set.
bool Place(const ChildStream& stream, int target, int captureEnd) {
  int fd = -1;
  switch (stream.kind) {
    case ChildStream::Kind::kInherit:
      return true;
    case ChildStream::Kind::kOpen:
      fd = open(stream.path.c_str(), stream.flags, stream.mode);
      if (fd < 0) return false;
      break;
    case ChildStream::Kind::kDescriptor:
      fd = stream.fd;
      break;
    case ChildStream::Kind::kCapture:
      fd = captureEnd;
      break;
  }
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;  // dup2 would leave it close-on-exec
  if (dup2(fd, target) < 0) return false;
  if (stream.kind == ChildStream::Kind::kOpen) close(fd);
  return true;
}

// The child's side, from fork to exec. Only async-signal-safe calls.
[[noreturn]] void RunChild(const char* program, char* const* argv, const ProcessOptions& options, const Pipes& pipes,
                           pid_t parent, const sigset_t& mask) {
  // Our handlers must not run here: they would act for this program. At exec they go
  // anyway; the part painters get the defaults even where we were told to ignore them.
  for (int signal : {SIGINT, SIGTERM}) {
    struct sigaction was {};
    sigaction(signal, nullptr, &was);
    if (options.diesWithUs || was.sa_handler != SIG_IGN) {
      struct sigaction plain {};
      plain.sa_handler = SIG_DFL;
      sigemptyset(&plain.sa_mask);
      sigaction(signal, &plain, nullptr);
    }
  }
  if (options.diesWithUs) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the parent was gone before the signal was set
  }
  const ChildStream* streams[3] = {&options.in, &options.out, &options.err};
  bool placed = true;
  for (int target = 0; target < 3 && placed; ++target)
    placed = Place(*streams[target], target, pipes.capture[target][1]);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  if (placed) execve(program, argv, environ);
  const int err = errno;
  (void)!write(pipes.report[1], &err, sizeof err);
  _exit(127);
}

}  // namespace

Child StartProcess(const std::vector<std::string>& args, const ProcessOptions& options) {
  // The child's argv[0] is the name as given; the file run, the one found.
  const std::string program = options.searchPath ? FindInPath(args.at(0)) : args.at(0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Pipes pipes;
  const ChildStream* streams[3] = {&options.in, &options.out, &options.err};
  for (int i = 0; i < 3; ++i)
    if (streams[i]->kind == ChildStream::Kind::kCapture && pipe2(pipes.capture[i], O_CLOEXEC) != 0)
      Fail(args[0], errno);
  if (pipe2(pipes.report, O_CLOEXEC) != 0) Fail(args[0], errno);

  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) RunChild(program.c_str(), argv.data(), options, pipes, parent, before);
  const int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) Fail(args[0], forkError);

  close(pipes.report[1]);
  pipes.report[1] = -1;
  int err = 0;
  ssize_t n;
  while ((n = read(pipes.report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof err)) {
    WaitForProcess(pid);
    Fail(args[0], err);
  }
  Child child;
  child.pid = pid;
  std::swap(child.out, pipes.capture[1][0]);
  std::swap(child.err, pipes.capture[2][0]);
  return child;
}

int ExitStatus(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

int WaitForProcess(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ExitStatus(status);
}

CapturedRun RunCaptured(const std::vector<std::string>& args, ProcessOptions options) {
  options.out = ChildStream::Capture();
  options.err = ChildStream::Capture();
  const Child child = StartProcess(args, options);
  CapturedRun result;
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  std::string* into[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  close(child.out);
  close(child.err);
  result.status = WaitForProcess(child.pid);
  return result;
}

}  // namespace vellicor::cli
