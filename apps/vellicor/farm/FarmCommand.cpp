// farm slurm INPUT OUTPUT: the input planned, its segments and their join handed to a
// render farm's queue (Farm.h).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

#include "apps/vellicor/farm/Farm.h"
#include "apps/vellicor/farm/Jobs.h"
#include "apps/vellicor/farm/Pieces.h"
#include "apps/vellicor/farm/Segments.h"

extern "C" {
#include <libavformat/avformat.h>
}
#include "apps/vellicor/cli/Stop.h"
#include "apps/vellicor/cli/Commands.h"

namespace fs = std::filesystem;

namespace vellicor::cli {

namespace {

// Ctrl-C and SIGTERM (Stop.h).
const std::atomic<bool>& gStop = StopFlag();

// Where a segment of a plan handed to the farm stands.
struct SegmentState {
  enum Kind { kDone, kQueued, kFailed, kNotRun } kind = kNotRun;
  std::string job;     // its latest task: the array
  long task = -1;      // and the task
  const QueuedJob* queued = nullptr;
  std::string problem;  // why its part is not done
};

// Each segment: done when its part is there and painted for the plan; else its latest
// task, in the queue or ended without the part.
std::vector<SegmentState> SegmentStates(const Plan& plan, const std::string& planPath,
                                        const FarmRecord& record, const std::vector<QueuedJob>& queue) {
  const std::string identity = PlanIdentity(plan);
  // Tasks told --encode-for paint pieces of OUTPUT where its codec allows, else parts.
  std::string pieces;
  const std::vector<std::string>& options = record.submission.paintOptions;
  const auto given = [&](const char* name) {
    auto at = std::find(options.begin(), options.end(), name);
    return at != options.end() && at + 1 != options.end() ? *(at + 1) : std::string();
  };
  if (const std::string output = given("--encode-for"); !output.empty()) {
    const std::string format = given("--format");
    if (const AVOutputFormat* f = av_guess_format(format.empty() ? nullptr : format.c_str(), output.c_str(), nullptr))
      pieces = f->name;
  }
  std::vector<SegmentState> states(plan.segments.size());
  for (size_t k = 0; k < plan.segments.size(); ++k) {
    SegmentState& state = states[k];
    state.problem = PartProblem(plan, planPath, k, identity);
    if (!state.problem.empty() && !pieces.empty() && PieceProblem(plan, planPath, k, pieces).empty())
      state.problem.clear();
    if (state.problem.empty()) {
      state.kind = SegmentState::kDone;
      continue;
    }
    for (auto run = record.runs.rbegin(); run != record.runs.rend() && state.job.empty(); ++run) {
      auto at = std::find(run->segments.begin(), run->segments.end(), k);
      if (at == run->segments.end()) continue;
      state.job = run->paint;
      state.task = static_cast<long>(at - run->segments.begin());
    }
    if (state.job.empty()) continue;
    for (const QueuedJob& q : queue)
      if (q.job == state.job && q.task == state.task) state.queued = &q;
    state.kind = state.queued != nullptr ? SegmentState::kQueued : SegmentState::kFailed;
  }
  return states;
}

// The last `count` lines of a log that say something, or empty.
std::vector<std::string> LastLines(const std::string& path, size_t count) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
  return lines;
}

std::string FramesOf(const Segment& segment) {
  return "frames " + std::to_string(segment.keepFrom) + " to " + std::to_string(segment.keepTo - 1);
}

std::string Where(const QueuedJob& q) {
  std::string where = q.state == "RUNNING" ? "running" : q.state == "PENDING" ? "waiting" : q.state;
  if (!q.node.empty() && q.state != "PENDING") where += " on " + q.node;
  if (!q.reason.empty()) where += " (" + q.reason + ")";
  return where;
}

// The sbatch the farm's jobs were handed to: the one on PATH now, else the recorded one.
std::string SbatchOf(const FarmRecord& record) {
  const std::string found = FindOnPath("sbatch");
  return found.empty() ? record.submission.sbatch : found;
}

const QueuedJob* QueuedJoin(const FarmRecord& record, const std::vector<QueuedJob>& queue) {
  for (const FarmRun& run : record.runs)
    for (const QueuedJob& q : queue)
      if (q.task < 0 && q.job == run.join) return &q;
  return nullptr;
}

// sbatch's path, once the run can be handed to it at all.
std::string FindSbatch(const CommandLine& cl) {
  if (cl.files[0] == "-" || cl.files[1] == "-")
    throw MediaError("the farm's jobs read and write files: INPUT and OUTPUT cannot be - there");
  const std::string sbatch = FindOnPath("sbatch");
  if (sbatch.empty())
    throw MediaError("sbatch is not on PATH: farm slurm hands the jobs to Slurm's sbatch "
                     "(Debian's slurm-client)");
  return sbatch;
}

// What the submission hands to sbatch and to the tasks, the paths aside.
void AddJobOptions(const CommandLine& cl, SlurmSubmission& submission) {
  // The tasks paint as the plan says; they need only the module and the cores.
  if (!cl.plugin.empty())
    submission.paintOptions.insert(submission.paintOptions.end(),
                                   {"--plugin", fs::absolute(cl.plugin).string()});
  if (cl.threads > 0)
    submission.paintOptions.insert(submission.paintOptions.end(), {"--threads", std::to_string(cl.threads)});
  // The join writes OUTPUT so; the tasks encode their pieces of it so, where its codec
  // allows the join to copy them.
  submission.paintOptions.insert(submission.paintOptions.end(), {"--encode-for", submission.output});
  for (const auto& [option, value] : OutputOptions(cl)) {
    submission.joinOptions.insert(submission.joinOptions.end(), {option, value});
    submission.paintOptions.insert(submission.paintOptions.end(), {option, value});
  }
  // The question about OUTPUT was asked here; the join, with no one to ask, has the answer.
  if (cl.overwrite != Overwrite::kNever) submission.joinOptions.push_back("-y");
  else submission.joinOptions.push_back("-n");
  if (cl.verbose) {
    submission.paintOptions.push_back("-v");
    submission.joinOptions.push_back("-v");
  }
  if (!cl.partition.empty()) submission.sbatchOptions.push_back("--partition=" + cl.partition);
  submission.sbatchOptions.insert(submission.sbatchOptions.end(), cl.engineOptions.begin(),
                                  cl.engineOptions.end());
  // The join decodes every part and encodes the whole: cores of its own, not a task's.
  // No more than the largest node has, or Slurm refuses the join outright.
  int joinCpus = cl.joinCpus;
  if (const int largest = LargestNodeCpus(submission.sbatch, cl.partition); largest > 0)
    joinCpus = std::min(joinCpus, largest);
  submission.joinSbatchOptions = {"--cpus-per-task=" + std::to_string(joinCpus)};
  submission.attempts = cl.attempts;
}

// The input planned into the folder and handed to Slurm. On a failure or a stop nothing is
// left behind: the folder, when `made` here, else what was written into it.
SlurmJobs PlanAndSubmit(const CommandLine& cl, const SlurmSubmission& submission,
                        const fs::path& folder, bool made) {
  // Until its jobs are handed over, a folder made here is ours to remove, a second Ctrl-C too.
  RemovedOnSecondStop madeMark;
  if (made) madeMark.Set(folder.string(), true);
  try {
    std::vector<std::string> warnings;
    Plan plan = PlanInput(cl.files[0], RangeFrom(cl), cl.planOptions, PaintingFrom(cl), "farm", &warnings);
    Warn(warnings);
    WritePlan(plan, submission.planPath);
    if (!cl.quiet)
      std::fprintf(stderr, "vellicor: %lld frames, %zu shots, %zu segments: '%s'\n",
                   static_cast<long long>(plan.frames), plan.shots.size(), plan.segments.size(),
                   submission.planPath.c_str());
    if (gStop) throw Interrupted("interrupted; nothing handed to Slurm");
    // Jobs handed over may already read the folder: from here only a failure removes it.
    madeMark.Clear();
    SlurmJobs jobs = SubmitToSlurm(plan, submission, LongestFirst(plan));
    FarmRecord record{submission, {{jobs.paint, LongestFirst(plan), jobs.join}}};
    try {
      WriteFarmRecord(record, submission.planPath);
    } catch (const MediaError& e) {
      // The jobs run all the same; only status and resume will not know them.
      std::fprintf(stderr, "vellicor: %s: farm status and farm resume cannot follow the jobs\n", e.what());
    }
    if (!cl.quiet)
      std::fprintf(stderr,
                   "vellicor: job %s paints the %zu segments, job %s joins them into '%s' "
                   "(logs in '%s')\n",
                   jobs.paint.c_str(), plan.segments.size(), jobs.join.c_str(),
                   submission.output.c_str(), folder.c_str());
    return jobs;
  } catch (...) {
    // Nothing runs on the farm now (a refused join cancels its array): leave nothing behind.
    std::error_code ec;
    if (made) {
      fs::remove_all(folder, ec);
    } else {
      fs::remove(submission.planPath, ec);
      fs::remove(folder / "farm.sh", ec);
      fs::remove(FarmRecordPath(submission.planPath), ec);
    }
    throw;
  }
}

}  // namespace

// farm slurm: the input planned into OUTPUT.farm, its segments and their join handed to
// Slurm; prints the two job ids.
int RunFarm(const CommandLine& cl) {
  const std::string sbatch = FindSbatch(cl);
  if (!ConfirmOverwrite(cl)) return kExitInterrupted;
  const std::string output = fs::absolute(cl.files[1]).lexically_normal().string();
  const fs::path folder =
      fs::absolute(cl.farmFolder.empty() ? output + ".farm" : cl.farmFolder).lexically_normal();
  std::error_code ec;
  const bool made = fs::create_directories(folder, ec);
  if (ec) throw MediaError("cannot make the farm's folder '" + folder.string() + "': " + ec.message());
  SlurmSubmission submission;
  submission.sbatch = sbatch;
  submission.tool = cl.farmTool.empty() ? ThisProgram() : fs::absolute(cl.farmTool).string();
  submission.planPath = (folder / "farm.json").string();
  submission.output = output;
  AddJobOptions(cl, submission);
  const SlurmJobs jobs = PlanAndSubmit(cl, submission, folder, made);
  std::printf("%s\n%s\n", jobs.paint.c_str(), jobs.join.c_str());
  return 0;
}

// farm status PLAN.json: each segment's part, task and log, and the join's.
int RunFarmStatus(const CommandLine& cl) {
  const std::string& planPath = cl.files[0];
  const Plan plan = ReadPlan(planPath);
  const FarmRecord record = ReadFarmRecord(planPath);
  const std::vector<QueuedJob> queue = QueuedJobs(SbatchOf(record));
  const std::vector<SegmentState> states = SegmentStates(plan, planPath, record, queue);
  size_t done = 0, running = 0, waiting = 0, failed = 0;
  for (const SegmentState& state : states) {
    done += state.kind == SegmentState::kDone;
    running += state.kind == SegmentState::kQueued && state.queued->state != "PENDING";
    waiting += state.kind == SegmentState::kQueued && state.queued->state == "PENDING";
    failed += state.kind == SegmentState::kFailed || state.kind == SegmentState::kNotRun;
  }
  std::printf("%zu segments: %zu done, %zu running, %zu waiting, %zu failed or not painted\n",
              states.size(), done, running, waiting, failed);
  for (size_t k = 0; k < states.size(); ++k) {
    const SegmentState& state = states[k];
    if (state.kind == SegmentState::kDone) continue;
    const std::string task = state.job + "_" + std::to_string(state.task);
    const std::string head = "segment " + std::to_string(k) + " (" + FramesOf(plan.segments[k]) + "): ";
    if (state.kind == SegmentState::kQueued) {
      std::printf("%s%s, task %s\n", head.c_str(), Where(*state.queued).c_str(), task.c_str());
    } else if (state.kind == SegmentState::kNotRun) {
      std::printf("%snot handed to the farm\n", head.c_str());
      continue;
    } else {
      std::printf("%sfailed, task %s: %s\n", head.c_str(), task.c_str(), state.problem.c_str());
    }
    const std::string log = LogPath(planPath, state.job, state.task);
    for (const std::string& line : LastLines(log, state.kind == SegmentState::kFailed ? 4 : 1))
      std::printf("    %s\n", line.c_str());
  }
  const FarmRun& last = record.runs.back();
  const std::string& output = record.submission.output;
  std::error_code ec;
  if (const QueuedJob* join = QueuedJoin(record, queue)) {
    std::printf("join: %s, job %s\n", Where(*join).c_str(), join->job.c_str());
  } else if (fs::exists(output, ec)) {
    std::printf("join: done, '%s' is written\n", output.c_str());
  } else {
    std::printf("join: not in the queue and '%s' is not written%s\n", output.c_str(),
                failed > 0 ? ": farm resume paints what is missing and joins" : "");
    for (const std::string& line : LastLines(LogPath(planPath, last.join, -1), 4))
      std::printf("    %s\n", line.c_str());
  }
  return 0;
}

// farm resume PLAN.json: only the segments with neither a part nor a task in the queue
// handed to the farm again, longest first, and a join that waits for every one still to come.
int RunFarmResume(const CommandLine& cl) {
  const std::string& planPath = cl.files[0];
  const Plan plan = ReadPlan(planPath);
  FarmRecord record = ReadFarmRecord(planPath);
  const std::string sbatch = SbatchOf(record);
  const std::vector<QueuedJob> queue = QueuedJobs(sbatch);
  const std::vector<SegmentState> states = SegmentStates(plan, planPath, record, queue);
  std::vector<size_t> missing;
  std::set<std::string> coming;  // arrays with tasks still in the queue
  for (size_t k = 0; k < states.size(); ++k) {
    if (states[k].kind == SegmentState::kFailed || states[k].kind == SegmentState::kNotRun) missing.push_back(k);
    if (states[k].kind == SegmentState::kQueued) coming.insert(states[k].job);
  }
  const std::string& output = record.submission.output;
  const QueuedJob* join = QueuedJoin(record, queue);
  std::error_code ec;
  if (missing.empty() && (join != nullptr || (coming.empty() && fs::exists(output, ec)))) {
    if (!cl.quiet)
      std::fprintf(stderr, "vellicor: nothing is missing: %s\n",
                   join != nullptr ? ("the join job " + join->job + " is " + Where(*join)).c_str()
                                   : ("'" + output + "' is written").c_str());
    return 0;
  }
  // A join still waiting would join before the new tasks end (or never run): a new one waits
  // for them all.
  if (join != nullptr) CancelJobs(sbatch, {join->job});
  SlurmSubmission submission = record.submission;
  submission.sbatch = sbatch;
  submission.planPath = planPath;
  if (fs::path(planPath).is_relative()) submission.planPath = fs::absolute(planPath).lexically_normal().string();
  const std::vector<size_t> order = LongestFirst(plan, missing);
  const SlurmJobs jobs = SubmitToSlurm(plan, submission, order,
                                       std::vector<std::string>(coming.begin(), coming.end()));
  record.runs.push_back({jobs.paint, order, jobs.join});
  WriteFarmRecord(record, planPath);
  if (!cl.quiet) {
    std::string which;
    for (size_t k : missing) which += (which.empty() ? "" : ", ") + std::to_string(k);
    if (jobs.paint.empty())
      std::fprintf(stderr, "vellicor: every part is there or coming; job %s joins them into '%s'\n",
                   jobs.join.c_str(), output.c_str());
    else
      std::fprintf(stderr, "vellicor: job %s paints %zu of the %zu segments (%s), job %s joins "
                   "them into '%s'\n", jobs.paint.c_str(), missing.size(), plan.segments.size(),
                   which.c_str(), jobs.join.c_str(), output.c_str());
  }
  if (!jobs.paint.empty()) std::printf("%s\n", jobs.paint.c_str());
  std::printf("%s\n", jobs.join.c_str());
  return 0;
}

}  // namespace vellicor::cli
