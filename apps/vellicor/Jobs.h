// Painting a plan's segments as several processes of this program at once, for one
// machine with many cores: each paints apart, so nothing is shared but the files.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "apps/vellicor/Plan.h"

namespace vellicor::cli {

// This program, as a file another process can run.
std::string ThisProgram();

// A fresh folder beside `path`, removed with everything in it when this goes away.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& besidePath);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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
// early, the others stopped, when `stop` is raised.
void PaintSegmentsInProcesses(const std::string& program, const Plan& plan,
                              const std::string& planPath,
                              const std::vector<std::string>& processOptions, int jobs,
                              const std::atomic<bool>& stop);

}  // namespace vellicor::cli
