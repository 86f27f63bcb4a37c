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
  std::vector<std::string> joinSbatchOptions;  // for the join alone, after those
  int attempts = 3;                         // a task's tries of its segment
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

// The segments `from` (every one when empty), longest first: the farm's last task to
// start is then a short one.
std::vector<size_t> LongestFirst(const Plan& plan, std::vector<size_t> from = {});

// Writes the script beside the plan (PLAN-STEM.sh) and submits a job array whose task i
// paints segments[i] and, waiting on it and on the jobs `after` (still in the queue from
// an earlier submission), the join; no array when `segments` is empty. Throws MediaError
// with sbatch's own words when it fails or refuses; when the join is refused, the array
// is cancelled first.
SlurmJobs SubmitToSlurm(const Plan& plan, const SlurmSubmission& submission,
                        const std::vector<size_t>& segments,
                        const std::vector<std::string>& after = {});

// What was handed to Slurm for a plan, beside it (PLAN-STEM-jobs.json), so that status and
// resume know the jobs and can submit again as the first time.
struct FarmRun {
  std::string paint;             // the array's id, empty when none
  std::vector<size_t> segments;  // task i's segment
  std::string join;
};
struct FarmRecord {
  SlurmSubmission submission;
  std::vector<FarmRun> runs;  // in the order they were submitted
};
std::string FarmRecordPath(const std::string& planPath);
void WriteFarmRecord(const FarmRecord& record, const std::string& planPath);
// Throws MediaError when there is none or it cannot be read.
FarmRecord ReadFarmRecord(const std::string& planPath);

// A task of ours in Slurm's queue.
struct QueuedJob {
  std::string job;      // the array's id, or the join's
  long task = -1;       // the array task, -1 for the join
  std::string state;    // PENDING, RUNNING ...
  std::string node;     // where it runs
  std::string reason;   // why it waits
};
// The queue's vellicor jobs, through squeue beside `sbatch`. Throws MediaError when it fails.
std::vector<QueuedJob> QueuedJobs(const std::string& sbatch);

// The most cores a node of `partition` (every partition when empty) has, through sinfo
// beside `sbatch`; 0 when it cannot be known.
int LargestNodeCpus(const std::string& sbatch, const std::string& partition);

// Cancels our jobs `ids` through scancel beside `sbatch`. Throws MediaError when it fails.
void CancelJobs(const std::string& sbatch, const std::vector<std::string>& ids);

// The log of array `job`'s task `task`, or of the join `job` (task -1).
std::string LogPath(const std::string& planPath, const std::string& job, long task);

}  // namespace vellicor::cli
