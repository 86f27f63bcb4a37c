// farm slurm INPUT OUTPUT: the input planned, its segments and their join handed to a
// render farm's queue (Farm.h).
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "apps/vellicor/farm/Farm.h"
#include "apps/vellicor/farm/Jobs.h"
#include "apps/vellicor/cli/Stop.h"
#include "apps/vellicor/cli/Commands.h"

namespace fs = std::filesystem;

namespace vellicor::cli {

namespace {

// Ctrl-C and SIGTERM (Stop.h).
const std::atomic<bool>& gStop = StopFlag();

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
  if (cl.backgroundGiven) submission.joinOptions.insert(submission.joinOptions.end(), {"--background", cl.background});
  if (!cl.codec.empty()) submission.joinOptions.insert(submission.joinOptions.end(), {"--codec", cl.codec});
  if (!cl.format.empty()) submission.joinOptions.insert(submission.joinOptions.end(), {"--format", cl.format});
  for (const auto& [option, value] : {std::pair{"--crf", &cl.crf}, {"--preset", &cl.preset}, {"--bitrate", &cl.bitrate}})
    if (!value->empty()) submission.joinOptions.insert(submission.joinOptions.end(), {option, *value});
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
    SlurmJobs jobs = SubmitToSlurm(plan, submission);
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

}  // namespace vellicor::cli
