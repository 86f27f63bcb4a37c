/*
 * Hands a plan's segments to Slurm and later asks what became of them, by running Slurm's command
 * line programs and parsing what they print. SubmitToSlurm writes the batch script, submits the
 * array first and then the join, whose dependency needs the array's id. The record beside the plan
 * carries ids and options over to later runs of the program, where QueuedJobs and LogPath find the
 * same tasks again. No state is kept in memory between calls: script, logs and record are tied
 * together by names derived from the plan's path without its extension.
 */
#include "apps/vellicor/farm/Farm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "apps/vellicor/farm/Process.h"
#include "apps/vellicor/farm/Segments.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vellicor::cli {

namespace {

using Captured = CapturedRun;

// Runs `args` (no shell, found in PATH) and collects what it prints. Throws MediaError when
// it cannot start.
Captured Capture(const std::vector<std::string>& args) {
  ProcessOptions options;
  // With an empty input a child that asks a question reads end of file instead of waiting on the
  // user's terminal.
  options.in = ChildStream::Open("/dev/null", O_RDONLY);
  options.searchPath = true;
  // A program that starts and then fails does not end up in the catch: its exit status comes back
  // in the result, and the callers test it.
  try {
    return RunCaptured(args, options);
  } catch (const std::system_error& e) {
    throw MediaError("cannot run '" + args[0] + "': " + std::strerror(e.code().value()));
  }
}

// Text of nothing but blanks gives an empty string, which JobId and Said rely on to tell that a
// program printed nothing.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// sbatch --parsable prints "ID" or "ID;CLUSTER".
std::string JobId(const Captured& run) {
  std::string id = Trimmed(run.out);
  // Without a ';' find gives npos and the whole text stays: "812;east" and "812" both become
  // "812".
  id = id.substr(0, id.find(';'));
  // Anything but digits counts as no id, so a submission whose output is not understood is handled
  // as refused, even with exit status 0.
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return std::string();
  return id;
}

// What sbatch said, for a message of ours.
std::string Said(const Captured& run) {
  std::string said = Trimmed(run.err);
  if (said.empty()) said = Trimmed(run.out);
  return said.empty() ? "exit status " + std::to_string(run.status) : said;
}

// Written under another name in the same folder and then renamed, so the script's path holds
// either the earlier script or the complete new one.
void WriteScript(const std::string& path) {
  const std::string partial = path + ".partial";
  {
    std::ofstream file(partial, std::ios::trunc);
    file << SlurmScript();
    // Closed before the test, because buffered text may meet a full disk only when it is flushed.
    file.close();
    if (!file) {
      std::remove(partial.c_str());
      throw MediaError("cannot write the batch script '" + path + "'");
    }
  }
  // Made executable before the rename, so the script never stands at its final path without its
  // mode.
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
  // The <= lets an empty last entry have its turn: for "/a:" the second round starts at 3, the
  // string's length, and the next start, 4, ends the loop.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry in PATH means the current directory, as it does to the shell.
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + name;
    struct stat info {};
    // A directory usually passes the X_OK test too, so the candidate must also be a regular file.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::string();
}

// The number of segments passed to the paint step tells where the segment and part pairs end and
// the paint options begin. With two segments, task 1 takes pairs[2] as its segment and pairs[3] as
// its part.
std::string SlurmScript() {
  // Bash for its arrays; written for the bash 4.2 of older clusters, where an empty array
  // under `set -u` needs the ${a[@]+...} form.
  return R"script(#!/bin/bash
# Written by vellicor farm slurm: the two jobs of one painting. Every path and option comes
# as an argument, so no file name is ever read as shell.
#   paint TOOL INPUT PLAN ATTEMPTS COUNT SEGMENT_0 PART_0 ... [PAINT OPTIONS...]
#       a task of the job array: the pair $SLURM_ARRAY_TASK_ID, a segment into its part,
#       tried up to ATTEMPTS times
#   join TOOL PLAN OUTPUT [JOIN OPTIONS...]
#       the parts, in order, into OUTPUT
set -eu
step=$1 tool=$2
shift 2
when() { date -u '+%F %T UTC'; }
# The cores Slurm gave the task, when it was asked for some (a --threads among the options
# comes later and wins).
threads=()
if [ -n "${SLURM_CPUS_PER_TASK:-}" ]; then threads=(--threads "$SLURM_CPUS_PER_TASK"); fi
case $step in
  paint)
    input=$1 plan=$2 attempts=$3 count=$4
    shift 4
    task=${SLURM_ARRAY_TASK_ID:?not a task of a job array}
    pairs=("${@:1:2*count}")
    shift $((2 * count))
    k=${pairs[2 * task]} part=${pairs[2 * task + 1]}
    status=0
    for attempt in $(seq "$attempts"); do
      echo "vellicor farm: segment $k, attempt $attempt of $attempts, on $(hostname) at $(when)"
      status=0
      "$tool" paint "$input" "$part" --plan "$plan" --segment "$k" -y \
        ${threads[@]+"${threads[@]}"} "$@" || status=$?
      if [ "$status" -eq 0 ]; then exit 0; fi
      echo "vellicor farm: segment $k, attempt $attempt of $attempts failed (exit status $status) at $(when)"
      # Stopped by a signal (scancel, the time limit): trying again would not help.
      if [ "$status" -ge 128 ]; then exit "$status"; fi
    done
    exit "$status"
    ;;
  join)
    plan=$1 output=$2
    shift 2
    echo "vellicor farm: join on $(hostname) at $(when)"
    exec "$tool" join "$plan" "$output" --stats ${threads[@]+"${threads[@]}"} "$@"
    ;;
esac
echo "vellicor farm: unknown step '$step'" >&2
exit 2
)script";
}

std::string SlurmLogName(const std::string& name, const std::string& pattern,
                         const std::string& suffix) {
  // A backslash anywhere turns Slurm's patterns off: the name is then taken as it is, and
  // every task writes (appends) to the one file.
  if (name.find('\\') != std::string::npos) return name + suffix;
  // Doubling makes Slurm print a plain percent sign: the name "50%-paint-" with the pattern
  // "%A_%a" gives "50%%-paint-%A_%a.log".
  std::string escaped;
  for (char c : name) {
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped + pattern + suffix;
}

std::vector<size_t> LongestFirst(const Plan& plan, std::vector<size_t> from) {
  if (from.empty())
    for (size_t k = 0; k < plan.segments.size(); ++k) from.push_back(k);
  // Counts what a task really paints, from paintFrom on, not just the frames that it keeps.
  auto frames = [&](size_t k) { return plan.segments[k].keepTo - plan.segments[k].paintFrom; };
  // Stable, so equal lengths keep their order and the same call gives the same result.
  // PlanAndSubmit needs that: it calls this once for the submission and once for the record, and
  // task i must mean the same segment in both. Lengths 40, 90, 90 give 1, 2, 0.
  std::stable_sort(from.begin(), from.end(), [&](size_t a, size_t b) { return frames(a) > frames(b); });
  return from;
}

SlurmJobs SubmitToSlurm(const Plan& plan, const SlurmSubmission& s,
                        const std::vector<size_t>& segments, const std::vector<std::string>& after) {
  const fs::path planPath(s.planPath);
  // "/work/farm.json" gives the stem "/work/farm", hence "/work/farm.sh" and logs starting with
  // "/work/farm-paint-" and "/work/farm-join-". LogPath must build the same names.
  const std::string stem = (planPath.parent_path() / planPath.stem()).string();
  const std::string script = stem + ".sh";
  WriteScript(script);

  SlurmJobs jobs;
  // Besides having nothing to paint, an empty list would make size() - 1 below wrap round to a
  // huge array bound.
  if (!segments.empty()) {
    // A node that fails puts its task back in the queue (--requeue); a task that fails
    // tries again itself (the script's attempts).
    std::vector<std::string> paint = {s.sbatch, "--parsable", "--job-name=vellicor-paint",
                                      "--array=0-" + std::to_string(segments.size() - 1),
                                      "--requeue", "--open-mode=append",
                                      "--output=" + SlurmLogName(stem + "-paint-", "%A_%a", ".log")};
    // sbatch takes its own options before the script's name and hands the rest to the script, so
    // the user's options have to go in here. Coming after ours, they win where both set the same
    // one.
    paint.insert(paint.end(), s.sbatchOptions.begin(), s.sbatchOptions.end());
    // At least one attempt: with 0 the script's loop would not run and the task would exit with
    // status 0, which the join takes for a painted segment.
    paint.insert(paint.end(), {script, "paint", s.tool, plan.input, s.planPath,
                               std::to_string(std::max(1, s.attempts)), std::to_string(segments.size())});
    // The order of these pairs is the numbering of the tasks: the script looks up its pair by the
    // array index, and the record's segments must list them in the same order.
    for (size_t k : segments)
      paint.insert(paint.end(), {std::to_string(k), PartPath(s.planPath, plan.segments.at(k))});
    paint.insert(paint.end(), s.paintOptions.begin(), s.paintOptions.end());
    const Captured array = Capture(paint);
    jobs.paint = JobId(array);
    if (array.status != 0 || jobs.paint.empty())
      throw MediaError("sbatch refused the job array of the segments: " + Said(array));
  }

  // A failed segment cancels the join rather than leaving it waiting for ever.
  // Jobs of an earlier submission may still fail: the join then names the missing part.
  std::string dependency;
  // The comma makes Slurm wait for all the conditions. With array 812 and earlier arrays 790 and
  // 791 this becomes "afterok:812,afterany:790,afterany:791"; without a new array it starts at
  // "afterany:790".
  if (!jobs.paint.empty()) dependency = "afterok:" + jobs.paint;
  for (const std::string& id : after) dependency += (dependency.empty() ? "afterany:" : ",afterany:") + id;
  std::vector<std::string> join = {s.sbatch, "--parsable", "--job-name=vellicor-join"};
  if (!dependency.empty())
    join.insert(join.end(), {"--dependency=" + dependency, "--kill-on-invalid-dep=yes"});
  join.insert(join.end(), {"--open-mode=append", "--output=" + SlurmLogName(stem + "-join-", "%j", ".log")});
  join.insert(join.end(), s.sbatchOptions.begin(), s.sbatchOptions.end());
  // Last among the sbatch options, so that the join's own --cpus-per-task wins over one that the
  // user gave for both jobs.
  join.insert(join.end(), s.joinSbatchOptions.begin(), s.joinSbatchOptions.end());
  join.insert(join.end(), {script, "join", s.tool, s.planPath, s.output});
  join.insert(join.end(), s.joinOptions.begin(), s.joinOptions.end());
  const Captured joined = Capture(join);
  jobs.join = JobId(joined);
  // Without an array of this call there is nothing to take back, and the refusal is reported as it
  // is.
  if ((joined.status != 0 || jobs.join.empty()) && jobs.paint.empty())
    throw MediaError("sbatch refused the join job: " + Said(joined));
  if (joined.status != 0 || jobs.join.empty()) {
    // The segments would be painted for nothing.
    const fs::path sbatch(s.sbatch);
    // Taken from sbatch's own folder, so that both talk to the same Slurm installation; a bare
    // name is left to PATH.
    const std::string scancel =
        sbatch.has_parent_path() ? (sbatch.parent_path() / "scancel").string() : "scancel";
    std::string cancelled = "the job array " + jobs.paint + " is cancelled";
    // Trouble with scancel is caught and worded into the message, since an exception from here
    // would hide why sbatch refused the join.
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

// "/work/farm.json" gives "/work/farm-jobs.json".
std::string FarmRecordPath(const std::string& planPath) {
  const fs::path plan(planPath);
  return (plan.parent_path() / plan.stem()).string() + "-jobs.json";
}

void WriteFarmRecord(const FarmRecord& record, const std::string& planPath) {
  const SlurmSubmission& s = record.submission;
  json runs = json::array();
  for (const FarmRun& run : record.runs)
    runs.push_back({{"paint", run.paint}, {"segments", run.segments}, {"join", run.join}});
  // ReadFarmRecord asks for these keys by name and fails on a missing one, so the two must change
  // together. The plan's path is left out: the reader fills it in from its own argument.
  const json all = {{"sbatch", s.sbatch},
                    {"tool", s.tool},
                    {"output", s.output},
                    {"attempts", s.attempts},
                    {"paintOptions", s.paintOptions},
                    {"joinOptions", s.joinOptions},
                    {"sbatchOptions", s.sbatchOptions},
                    {"joinSbatchOptions", s.joinSbatchOptions},
                    {"runs", runs}};
  // A failed write leaves an earlier record as it was, and with it the ids of the runs already
  // submitted.
  const std::string path = FarmRecordPath(planPath), partial = path + ".partial";
  {
    std::ofstream file(partial, std::ios::trunc);
    file << all.dump(2) << "\n";
    file.close();
    if (!file) {
      std::remove(partial.c_str());
      throw MediaError("cannot write '" + path + "': " + std::strerror(errno));
    }
  }
  std::error_code ec;
  fs::rename(partial, path, ec);
  if (ec) {
    std::remove(partial.c_str());
    throw MediaError("cannot write '" + path + "': " + ec.message());
  }
}

FarmRecord ReadFarmRecord(const std::string& planPath) {
  const std::string path = FarmRecordPath(planPath);
  std::ifstream file(path);
  if (!file)
    throw MediaError("'" + path + "' is missing: the plan '" + planPath +
                     "' was not handed to a farm by vellicor farm slurm");
  FarmRecord record;
  // Broken JSON, a missing key and a value of the wrong type all throw kinds of json::exception,
  // and so end in the one message below.
  try {
    const json all = json::parse(file);
    SlurmSubmission& s = record.submission;
    all.at("sbatch").get_to(s.sbatch);
    all.at("tool").get_to(s.tool);
    all.at("output").get_to(s.output);
    all.at("attempts").get_to(s.attempts);
    all.at("paintOptions").get_to(s.paintOptions);
    all.at("joinOptions").get_to(s.joinOptions);
    all.at("sbatchOptions").get_to(s.sbatchOptions);
    all.at("joinSbatchOptions").get_to(s.joinSbatchOptions);
    // The runs keep their order in the file, as the search for a segment's latest task goes from
    // the last one backwards.
    for (const json& run : all.at("runs"))
      record.runs.push_back({run.at("paint").get<std::string>(),
                             run.at("segments").get<std::vector<size_t>>(),
                             run.at("join").get<std::string>()});
  } catch (const json::exception& e) {
    throw MediaError("'" + path + "' cannot be read: " + e.what());
  }
  record.submission.planPath = planPath;
  return record;
}

// "812_3|RUNNING|node7|None" becomes job 812, task 3, on node7 with no reason;
// "813|PENDING||Dependency" becomes job 813 with task -1, no node and the reason "Dependency".
std::vector<QueuedJob> QueuedJobs(const std::string& sbatch) {
  const fs::path program(sbatch);
  const std::string squeue = program.has_parent_path() ? (program.parent_path() / "squeue").string() : "squeue";
  // One line a task, pending ones too (-r), of our jobs alone.
  const Captured run = Capture({squeue, "-h", "-r", "--name=vellicor-paint,vellicor-join",
                                "-o", "%i|%T|%N|%r"});
  if (run.status != 0) throw MediaError("squeue failed: " + Said(run));
  std::vector<QueuedJob> jobs;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '|');) fields.push_back(Trimmed(field));
    // Skips blank lines and others that lack a field, so the indexes below stay in range.
    if (fields.size() < 4) continue;
    QueuedJob job;
    const size_t underscore = fields[0].find('_');
    // Without an underscore the length is npos and the whole field is the id: that is the join,
    // whose task stays -1.
    job.job = fields[0].substr(0, underscore);
    if (underscore != std::string::npos) job.task = std::atol(fields[0].c_str() + underscore + 1);
    job.state = fields[1];
    job.node = fields[2];
    // Slurm's word for no reason becomes empty, so that a status line shows no "(None)".
    job.reason = fields[3] == "None" ? std::string() : fields[3];
    jobs.push_back(job);
  }
  return jobs;
}

// Only a bound for the join's cores, so a failing sinfo stops nothing: the caller takes 0 as
// unknown and keeps the number it has.
int LargestNodeCpus(const std::string& sbatch, const std::string& partition) {
  const fs::path program(sbatch);
  std::vector<std::string> args = {
      program.has_parent_path() ? (program.parent_path() / "sinfo").string() : "sinfo", "-h", "-o", "%c"};
  if (!partition.empty()) args.push_back("--partition=" + partition);
  try {
    const Captured run = Capture(args);
    if (run.status != 0) return 0;
    int largest = 0;
    std::istringstream lines(run.out);
    // atoi stops at the first character that is no digit, so "64+" counts as 64, and a line
    // without a leading number counts as 0.
    for (std::string line; std::getline(lines, line);) largest = std::max(largest, std::atoi(line.c_str()));
    return largest;
  } catch (const MediaError&) {
    return 0;
  }
}

void CancelJobs(const std::string& sbatch, const std::vector<std::string>& ids) {
  // No ids means no work, and scancel is not started without a job to name.
  if (ids.empty()) return;
  const fs::path program(sbatch);
  std::vector<std::string> args = {
      program.has_parent_path() ? (program.parent_path() / "scancel").string() : "scancel"};
  args.insert(args.end(), ids.begin(), ids.end());
  const Captured run = Capture(args);
  if (run.status != 0) throw MediaError("scancel failed: " + Said(run));
}

// Repeats the names that SubmitToSlurm gave to Slurm, with the ids filled in: task 3 of array 812
// logs to "farm-paint-812_3.log", join 813 to "farm-join-813.log". A percent sign stays single
// here, since Slurm turns the doubled one back when it makes the file.
std::string LogPath(const std::string& planPath, const std::string& job, long task) {
  const fs::path plan(planPath);
  const std::string stem = (plan.parent_path() / plan.stem()).string();
  // Where Slurm reads no patterns (SlurmLogName), every task writes the one file.
  if (stem.find('\\') != std::string::npos) return stem + (task < 0 ? "-join-" : "-paint-") + ".log";
  if (task < 0) return stem + "-join-" + job + ".log";
  return stem + "-paint-" + job + "_" + std::to_string(task) + ".log";
}

}  // namespace vellicor::cli
