#include "apps/vellicor/cli/Stop.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace vellicor::cli {

namespace {

std::atomic<bool> gStop{false};

// What the signal handler may read: fixed slots, each published by its state.
enum SlotState : int { kFree, kTaken, kFile, kFolder };
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
constexpr int kSlots = 8;
Slot gSlots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads them");

// System calls only: this runs in the signal handler.
void RemoveFiles(const char* path) {
  const int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  alignas(dirent64) char buffer[8192];
  for (;;) {
    const ssize_t n = getdents64(dir, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) unlinkat(dir, name, 0);
      at += entry->d_reclen;
    }
  }
  close(dir);
}

// The writer's thread goes on while this runs and may put the next picture of a sequence
// in the folder after its files were listed: then the folder is emptied again.
void RemoveFolder(const char* path) {
  for (int tries = 0; tries < 1000; ++tries) {
    RemoveFiles(path);
    if (rmdir(path) == 0 || errno != ENOTEMPTY) return;
  }
}

extern "C" void OnStopSignal(int signal) {
  if (!gStop.exchange(true)) return;  // the first: every loop stops at its next turn
  // The second: at once, and nothing half written left behind.
  for (Slot& slot : gSlots) {
    const int state = slot.state.load();
    if (state == kFile) unlink(slot.path);
    if (state == kFolder) RemoveFolder(slot.path);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // delivered, with the default action, once the handler returns
}

}  // namespace

const std::atomic<bool>& StopFlag() { return gStop; }

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  // One at a time, so that the second sees what the first did. No SA_RESTART: a question
  // on the terminal, or a read of a stalled input, gives up when the signal comes.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void RemovedOnSecondStop::Set(const std::string& path, bool folder) {
  Clear();
  if (path.empty() || path.size() >= PATH_MAX) return;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!gSlots[i].state.compare_exchange_strong(expected, kTaken)) continue;
    std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
    gSlots[i].state.store(folder ? kFolder : kFile);
    slot_ = i;
    return;
  }
}

void RemovedOnSecondStop::Clear() {
  if (slot_ < 0) return;
  gSlots[slot_].state.store(kFree);
  slot_ = -1;
}

}  // namespace vellicor::cli
