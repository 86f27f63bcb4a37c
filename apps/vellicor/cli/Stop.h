// Stopping on request. The first Ctrl-C (SIGINT) or SIGTERM raises one flag that every
// long loop reads: reading, planning, painting and the processes of --jobs stop where
// they are, and what is finished is kept. A second one ends the program at once, after
// removing the temporaries still in the making, so that nothing half written is left.
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>

namespace vellicor::cli {

// Raised by the first SIGINT or SIGTERM once InstallStopSignals has run.
const std::atomic<bool>& StopFlag();
inline bool StopRequested() { return StopFlag().load(std::memory_order_relaxed); }

void InstallStopSignals();

// Thrown where a stop leaves nothing worth keeping (a plan read halfway, a run stopped
// before its first frame). The message is a complete sentence.
class Interrupted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A temporary file or folder that a second stop removes: held from when it is made until
// it has been moved into place or removed. A folder's files are removed with it, not its
// subfolders. Only a few are held at once (a run makes one or two); a path beyond them,
// or too long, is left to the usual cleanup.
class RemovedOnSecondStop {
 public:
  RemovedOnSecondStop() = default;
  ~RemovedOnSecondStop() { Clear(); }
  RemovedOnSecondStop(const RemovedOnSecondStop&) = delete;
  RemovedOnSecondStop& operator=(const RemovedOnSecondStop&) = delete;

  void Set(const std::string& path, bool folder);
  void Clear();

 private:
  int slot_ = -1;
};

}  // namespace vellicor::cli
