// Painting a plan on a render farm. Slurm runs its segments as the tasks of one job array
// (a task's number is its segment) and the join as one job that waits for them all. The
// jobs reach the tool, the input, the plan and its parts by the paths given here, so these
// must lie on storage that every node sees at the same place.
#pragma once

#include <string>
#include <vector>

#include "apps/vellicor/farm/Plan.h"

namespace vellicor::cli {

struct SlurmSubmission {
  std::string sbatch;                       // the submitting program, as FindOnPath gives it
  std::string tool;                         // the vellicor the jobs run: an absolute path
  std::string planPath;                     // absolute; script and logs go beside it
  std::string output;                       // the joined video: an absolute path
  std::vector<std::string> paintOptions;    // for every segment's paint
  std::vector<std::string> joinOptions;     // for the join
  std::vector<std::string> sbatchOptions;   // for both submissions, after ours
};

struct SlurmJobs {
  std::string paint;  // the job array's id
  std::string join;   // the join's id
};

// The program `name` as found on PATH (or `name` itself when it holds a '/' and can be
// run); empty when there is none.
std::string FindOnPath(const std::string& name);

// The batch script of both jobs. It holds no value of its own: every path and option
// reaches it as an argument, so nothing a file is called is ever read as shell.
std::string SlurmScript();

// `name` as a Slurm log file name that Slurm does not read %-patterns in; `pattern`
// (Slurm's %A, %a, %j) is appended as a pattern when the name allows it.
std::string SlurmLogName(const std::string& name, const std::string& pattern,
                         const std::string& suffix);

// Writes the script beside the plan (PLAN-STEM.sh) and submits the job array and, waiting
// on it, the join. Throws MediaError with sbatch's own words when it fails or refuses;
// when the join is refused, the array is cancelled first.
SlurmJobs SubmitToSlurm(const Plan& plan, const SlurmSubmission& submission);

}  // namespace vellicor::cli
