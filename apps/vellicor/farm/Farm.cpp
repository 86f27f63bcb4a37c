#include "apps/vellicor/farm/Farm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "apps/vellicor/farm/Process.h"
#include "apps/vellicor/farm/Segments.h"

namespace fs = std::filesystem;

namespace vellicor::cli {

namespace {

using Captured = CapturedRun;

// Runs `args` (no shell, found in PATH) and collects what it prints. Throws MediaError when
// it cannot start.
Captured Capture(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.in = ChildStream::Open("/dev/null", O_RDONLY);
  options.searchPath = true;
  try {
    return RunCaptured(args, options);
  } catch (const std::system_error& e) {
    throw MediaError("cannot run '" + args[0] + "': " + std::strerror(e.code().value()));
  }
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// sbatch --parsable prints "ID" or "ID;CLUSTER".
std::string JobId(const Captured& run) {
  std::string id = Trimmed(run.out);
  id = id.substr(0, id.find(';'));
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return std::string();
  return id;
}

// What sbatch said, for a message of ours.
std::string Said(const Captured& run) {
  std::string said = Trimmed(run.err);
  if (said.empty()) said = Trimmed(run.out);
  return said.empty() ? "exit status " + std::to_string(run.status) : said;
}

void WriteScript(const std::string& path) {
  const std::string partial = path + ".partial";
  {
    std::ofstream file(partial, std::ios::trunc);
    file << SlurmScript();
    file.close();
    if (!file) {
      std::remove(partial.c_str());
      throw MediaError("cannot write the batch script '" + path + "'");
    }
  }
  chmod(partial.c_str(), 0755);
  std::error_code ec;
  fs::rename(partial, path, ec);
  if (ec) {
    std::remove(partial.c_str());
    throw MediaError("cannot write the batch script '" + path + "': " + ec.message());
  }
}

}  // namespace

std::string FindOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::string();
}

std::string SlurmScript() {
  // Bash for its arrays; written for the bash 4.2 of older clusters, where an empty array
  // under `set -u` needs the ${a[@]+...} form.
  return R"(#!/bin/bash
# Written by vellicor farm slurm: the two jobs of one painting. Every path and option comes
# as an argument, so no file name is ever read as shell.
#   paint TOOL INPUT PLAN COUNT PART_0 ... PART_(COUNT-1) [PAINT OPTIONS...]
#       a task of the job array: segment $SLURM_ARRAY_TASK_ID into its part
#   join TOOL PLAN OUTPUT [JOIN OPTIONS...]
#       the parts, in order, into OUTPUT
set -eu
step=$1 tool=$2
shift 2
case $step in
  paint)
    input=$1 plan=$2 count=$3
    shift 3
    k=${SLURM_ARRAY_TASK_ID:?not a task of a job array}
    parts=("${@:1:count}")
    shift "$count"
    # The cores Slurm gave the task, when it was asked for some (a --threads among the
    # options comes later and wins).
    threads=()
    if [ -n "${SLURM_CPUS_PER_TASK:-}" ]; then threads=(--threads "$SLURM_CPUS_PER_TASK"); fi
    exec "$tool" paint "$input" "${parts[$k]}" --plan "$plan" --segment "$k" -q -y \
      ${threads[@]+"${threads[@]}"} "$@"
    ;;
  join)
    plan=$1 output=$2
    shift 2
    exec "$tool" join "$plan" "$output" -q "$@"
    ;;
esac
echo "vellicor farm: unknown step '$step'" >&2
exit 2
)";
}

std::string SlurmLogName(const std::string& name, const std::string& pattern,
                         const std::string& suffix) {
  // A backslash anywhere turns Slurm's patterns off: the name is then taken as it is, and
  // every task writes (appends) to the one file.
  if (name.find('\\') != std::string::npos) return name + suffix;
  std::string escaped;
  for (char c : name) {
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped + pattern + suffix;
}

SlurmJobs SubmitToSlurm(const Plan& plan, const SlurmSubmission& s) {
  const fs::path planPath(s.planPath);
  const std::string stem = (planPath.parent_path() / planPath.stem()).string();
  const std::string script = stem + ".sh";
  WriteScript(script);

  const std::string count = std::to_string(plan.segments.size());
  std::vector<std::string> paint = {s.sbatch, "--parsable", "--job-name=vellicor-paint",
                                    "--array=0-" + std::to_string(plan.segments.size() - 1),
                                    "--open-mode=append",
                                    "--output=" + SlurmLogName(stem + "-paint-", "%A_%a", ".log")};
  paint.insert(paint.end(), s.sbatchOptions.begin(), s.sbatchOptions.end());
  paint.insert(paint.end(), {script, "paint", s.tool, plan.input, s.planPath, count});
  for (const Segment& segment : plan.segments) paint.push_back(PartPath(s.planPath, segment));
  paint.insert(paint.end(), s.paintOptions.begin(), s.paintOptions.end());
  const Captured array = Capture(paint);
  SlurmJobs jobs;
  jobs.paint = JobId(array);
  if (array.status != 0 || jobs.paint.empty())
    throw MediaError("sbatch refused the job array of the segments: " + Said(array));

  // A failed segment cancels the join rather than leaving it waiting for ever.
  std::vector<std::string> join = {s.sbatch, "--parsable", "--job-name=vellicor-join",
                                   "--dependency=afterok:" + jobs.paint, "--kill-on-invalid-dep=yes",
                                   "--open-mode=append",
                                   "--output=" + SlurmLogName(stem + "-join-", "%j", ".log")};
  join.insert(join.end(), s.sbatchOptions.begin(), s.sbatchOptions.end());
  join.insert(join.end(), {script, "join", s.tool, s.planPath, s.output});
  join.insert(join.end(), s.joinOptions.begin(), s.joinOptions.end());
  const Captured joined = Capture(join);
  jobs.join = JobId(joined);
  if (joined.status != 0 || jobs.join.empty()) {
    // The segments would be painted for nothing.
    const fs::path sbatch(s.sbatch);
    const std::string scancel =
        sbatch.has_parent_path() ? (sbatch.parent_path() / "scancel").string() : "scancel";
    std::string cancelled = "the job array " + jobs.paint + " is cancelled";
    try {
      const Captured cancel = Capture({scancel, jobs.paint});
      if (cancel.status != 0) cancelled = "cancelling the job array " + jobs.paint + " failed too: " + Said(cancel);
    } catch (const MediaError& e) {
      cancelled = "cancel the job array " + jobs.paint + " by hand (" + e.what() + ")";
    }
    throw MediaError("sbatch refused the join job: " + Said(joined) + "; " + cancelled);
  }
  return jobs;
}

}  // namespace vellicor::cli
