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

// Runs `program paint INPUT PART --plan PLAN --segment K paintOptions...` for every segment,
// `jobs` at a time, each process given its arguments as a vector (no shell). Throws
// MediaError naming the first segment that failed, after stopping the others; returns
// early, the others stopped, when `stop` is raised.
void PaintSegmentsInProcesses(const std::string& program, const std::string& input,
                              const Plan& plan, const std::string& planPath,
                              const std::vector<std::string>& paintOptions, int jobs,
                              const std::atomic<bool>& stop);

}  // namespace vellicor::cli
