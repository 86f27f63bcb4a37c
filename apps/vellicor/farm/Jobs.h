// Painting a plan's segments as several processes of this program at once, for one
// machine with many cores: each paints apart, so nothing is shared but the files.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "apps/vellicor/farm/Plan.h"
#include "apps/vellicor/cli/Stop.h"

namespace vellicor::cli {

// This program, as a file another process can run.
std::string ThisProgram();

// A fresh folder beside `path` for the plan and parts of --jobs, removed with everything
// in it when this goes away (or by a second Ctrl-C). Its file "owner" stays locked while
// this program or a process it started runs: the processes painting the parts inherit the
// lock, so the last of them to end after this program was killed removes the folder
// (LeaveJobsFolder), and a later --jobs beside it removes one whose owners are all gone.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& besidePath);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int lock_ = -1;  // the open owner file, inherited by the part painters
  RemovedOnSecondStop mark_;
};

// Removes the folders of --jobs runs beside `path` whose owners have all ended without
// removing them (killed); returns their paths.
std::vector<std::string> RemoveAbandonedJobsFolders(const std::string& besidePath);

// For a process that painted a part of the plan at `planPath`, at its end: when the plan
// is in a folder of --jobs whose run was killed and no other of its processes is left,
// removes the folder. Changes nothing for any other plan.
void LeaveJobsFolder(const std::string& planPath) noexcept;

// The command line that paints segment `k` of the plan at `planPath`, as an argument
// vector (no shell in between): `program paint INPUT PART --plan PLAN --segment K -q -y`,
// INPUT the plan's input and PART the segment's part beside the plan. It needs no painting
// option: the segment paints with the plan's, and refuses any given that contradicts them.
// Options of the process alone (--plugin, --threads, -v) may follow. Every route that
// paints segments apart (--jobs here, the farm's tasks) builds its command lines here.
std::vector<std::string> SegmentCommand(const std::string& program, const Plan& plan,
                                        const std::string& planPath, size_t k);

// Runs SegmentCommand(...) + `processOptions` for every segment, `jobs` at a time. Throws
// MediaError naming the first segment that failed, after stopping the others; returns
// early, the others stopped, when `stop` is raised. However this program ends, the
// processes end with it (a parent-death signal: SIGTERM, which stops them as Ctrl-C does).
void PaintSegmentsInProcesses(const std::string& program, const Plan& plan,
                              const std::string& planPath,
                              const std::vector<std::string>& processOptions, int jobs,
                              const std::atomic<bool>& stop);

}  // namespace vellicor::cli
