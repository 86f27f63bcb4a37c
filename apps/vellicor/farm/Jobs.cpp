#include "apps/vellicor/farm/Jobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "apps/vellicor/farm/Farm.h"
#include "apps/vellicor/farm/Process.h"
#include "apps/vellicor/farm/Segments.h"

namespace fs = std::filesystem;

namespace vellicor::cli {

std::string ThisProgram() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) throw MediaError("cannot find this program to run its parts");
  self[n] = 0;
  return self;
}

namespace {

constexpr const char* kFolderPrefix = ".vellicor-jobs-";
constexpr const char* kOwnerFile = "owner";

// Whether no process holds the lock of the owner file `owner` (of a folder of --jobs);
// false too when it cannot be told. While true, `held` keeps it taken.
bool Abandoned(const std::string& owner, int& held) {
  held = open(owner.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (held < 0) return false;
  if (flock(held, LOCK_EX | LOCK_NB) == 0) return true;
  close(held);
  held = -1;
  return false;
}

}  // namespace

TemporaryFolder::TemporaryFolder(const std::string& besidePath) {
  fs::path folder = fs::path(besidePath).parent_path();
  std::string pattern = ((folder.empty() ? fs::path(".") : folder) / (std::string(kFolderPrefix) + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr)
    throw MediaError("cannot make a folder for the parts beside '" + besidePath +
                     "': " + std::strerror(errno));
  path_ = name.data();
  mark_.Set(path_, true);
  // Locked before it gets its name, so that an owner file found is one whose lock tells.
  // Not closed on exec: the part painters hold it too. Where locks are not to be had the
  // folder has no owner file, and only this program removes it.
  const std::string taking = path_ + "/.owner", owner = path_ + "/" + kOwnerFile;
  const int fd = open(taking.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd >= 0 && flock(fd, LOCK_EX) == 0 && rename(taking.c_str(), owner.c_str()) == 0) {
    lock_ = fd;
  } else {
    if (fd >= 0) close(fd);
    unlink(taking.c_str());
  }
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  mark_.Clear();
  if (lock_ >= 0) close(lock_);
}

std::vector<std::string> RemoveAbandonedJobsFolders(const std::string& besidePath) {
  fs::path folder = fs::path(besidePath).parent_path();
  if (folder.empty()) folder = ".";
  std::vector<std::string> removed;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    if (name.rfind(kFolderPrefix, 0) != 0 || !fs::is_directory(it->symlink_status(kind))) continue;
    int held = -1;
    if (!Abandoned((it->path() / kOwnerFile).string(), held)) continue;
    std::error_code gone;
    fs::remove_all(it->path(), gone);
    close(held);
    if (!gone) removed.push_back(it->path().string());
  }
  return removed;
}

void LeaveJobsFolder(const std::string& planPath) noexcept try {
  const fs::path folder = fs::path(planPath).parent_path();
  if (folder.filename().string().rfind(kFolderPrefix, 0) != 0) return;
  const std::string owner = (folder / kOwnerFile).string();
  struct stat ownerFile;
  if (lstat(owner.c_str(), &ownerFile) != 0) return;
  // Our own copy of the lock goes first: inherited, it would keep the lock taken.
  if (DIR* fds = opendir("/proc/self/fd")) {
    std::vector<int> copies;
    while (const dirent* entry = readdir(fds)) {
      struct stat open;
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != dirfd(fds) && fstat(fd, &open) == 0 && open.st_dev == ownerFile.st_dev &&
          open.st_ino == ownerFile.st_ino)
        copies.push_back(fd);
    }
    closedir(fds);
    for (int fd : copies) close(fd);
  }
  int held = -1;
  if (!Abandoned(owner, held)) return;
  std::error_code ec;
  fs::remove_all(folder, ec);
  close(held);
} catch (...) {
  // Out of memory at the very end: a later --jobs beside it removes the folder.
}

namespace {

// Started with a parent-death signal, so that a part painter never outlives this program
// however it ends, even killed.
pid_t Spawn(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.diesWithUs = true;
  try {
    return StartProcess(args, options).pid;
  } catch (const std::system_error& e) {
    throw MediaError("cannot start '" + args[0] + "': " + std::strerror(e.code().value()));
  }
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
    for (auto& [pid, k] : running) kill(pid, SIGTERM);
    for (auto& [pid, k] : running) waitpid(pid, nullptr, 0);
    running.clear();
  };
  // The longest first, so that the last to start are short and the processes end together.
  const std::vector<size_t> order = LongestFirst(plan);
  size_t next = 0;
  try {
    while (next < order.size() || !running.empty()) {
      while (!stop.load() && next < order.size() && static_cast<int>(running.size()) < jobs) {
        std::vector<std::string> args = SegmentCommand(program, plan, planPath, order[next]);
        args.insert(args.end(), processOptions.begin(), processOptions.end());
        running[Spawn(args)] = order[next];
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
      if (it == running.end()) continue;
      const size_t k = it->second;
      running.erase(it);
      if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        stopAll();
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
