// plan, paint --plan --segment, join and paint --jobs: a plan of the input's shots and
// segments (Plan.h), its parts painted apart (Segments.h, Jobs.h) and joined.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "apps/vellicor/media/Denoise.h"
#include "apps/vellicor/farm/Jobs.h"
#include "apps/vellicor/cli/ProgressBar.h"
#include "apps/vellicor/farm/Pieces.h"
#include "apps/vellicor/farm/Segments.h"
#include "apps/vellicor/cli/Stop.h"
#include "apps/vellicor/cli/Commands.h"
#include "apps/vellicor/media/Threads.h"

namespace fs = std::filesystem;

namespace vellicor::cli {

namespace {

// Ctrl-C and SIGTERM (Stop.h).
const std::atomic<bool>& gStop = StopFlag();

std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// paint --plan and join paint as the plan says. An option given that says otherwise is
// refused, rather than one of the two silently winning: parts painted apart would no
// longer match, or the plan would not be painted as it was planned.
void RefuseContradictions(const CommandLine& cl, const Plan& plan, const std::string& planPath) {
  const PaintingOptions mine = PaintingFrom(cl), planned = plan.painting;
  auto check = [&](const char* option, bool agrees, const std::string& given,
                   const std::string& theirs) {
    if (!cl.given.count(option) || agrees) return;
    throw UsageError(std::string(option) + (given.empty() ? "" : " " + given) +
                     " contradicts the plan '" + planPath + "', which has " + theirs +
                     ": leave the option out (the plan's options hold), or make a new plan");
  };
  auto fraction = [&](const char* option, const std::optional<double>& given,
                      const std::optional<double>& theirs) {
    check(option, given == theirs, given ? Number(*given) : "",
          theirs ? std::string(option) + " " + Number(*theirs) : "the effect's default");
  };
  auto name = [&](const char* option, const std::string& given, const std::string& theirs) {
    check(option, given == theirs, given, std::string(option) + " " + theirs);
  };
  name("--style", mine.style, planned.style);
  fraction("--brush-size", mine.brushSize, planned.brushSize);
  fraction("--opacity", mine.opacity, planned.opacity);
  fraction("--spacing", mine.spacing, planned.spacing);
  name("--rate", mine.rate, planned.rate);
  check("--over-last", planned.overLast, "", "each frame painted afresh");
  name("--quality", mine.quality, planned.quality);
  name("--denoise", mine.denoise, planned.denoise);
  check("--cut-threshold", cl.cutThreshold == plan.options.cutThreshold, Number(cl.cutThreshold),
        "--cut-threshold " + Number(plan.options.cutThreshold));
  if (!cl.restartAtCuts)
    throw UsageError("--no-restart-at-cuts contradicts the plan '" + planPath +
                     "', whose shots start afresh at their cuts");
  check("--start", cl.start == plan.start, std::to_string(cl.start),
        "--start " + std::to_string(plan.start));
  check("--frames", cl.frames == plan.frames, std::to_string(cl.frames),
        "--frames " + std::to_string(plan.frames));
  check("--start-number", cl.startNumber == plan.startNumber, std::to_string(cl.startNumber),
        plan.startNumber < 0 ? std::string("the first file of 0 to 4")
                             : "--start-number " + std::to_string(plan.startNumber));
}

// paint --plan and join read more than INPUT: OUTPUT may be none of it (but the segment's
// own part, which paint --plan writes).
void RefuseOverwritingThePlan(const CommandLine& cl, const Plan& plan, const std::string& planPath,
                              size_t own = SIZE_MAX) {
  const std::string& output = cl.files[1];
  if (std::string replaced = PlanFileThatOutputReplaces(plan, planPath, output, own); !replaced.empty())
    throw MediaError("OUTPUT '" + output + "' would replace " + replaced + ": choose another OUTPUT");
}

// OUTPUT's setup, and whether the plan's segments were painted into pieces of it that the
// join can copy: its muxer then, else empty.
std::string PiecesReady(const CommandLine& cl, const Plan& plan, const std::string& planPath) {
  const std::string input = InputOf(plan, planPath);
  MediaReader probe(input, plan.start, 1, plan.startNumber);
  const std::string muxer = PieceMuxer(WriterSetupFor(cl, probe));
  if (muxer.empty()) return muxer;
  std::string problem;
  bool painted = false;  // some segment has pieces
  for (size_t k = 0; k < plan.segments.size(); ++k) {
    std::error_code ec;
    painted = painted || fs::exists(PiecesOf(plan, k, PartPath(planPath, plan.segments[k]), muxer).body, ec);
    if (problem.empty()) problem = PieceProblem(plan, planPath, k, muxer);
  }
  if (problem.empty()) return muxer;
  // Segments painted into pieces that cannot all be joined: that is what to mend, unless
  // every lossless part is there.
  if (painted) {
    const std::string identity = PlanIdentity(plan);
    for (size_t k = 0; k < plan.segments.size(); ++k)
      if (!PartProblem(plan, planPath, k, identity).empty()) throw MediaError(problem);
  }
  return std::string();
}

// The pieces of `plan` copied into OUTPUT with the input's sound.
int JoinPlanPieces(const CommandLine& cl, const Plan& plan, const std::string& planPath) {
  const auto started = std::chrono::steady_clock::now();
  const std::string input = InputOf(plan, planPath);
  MediaReader probe(input, plan.start, 1, plan.startNumber);
  // The crossfades are encoded a few at once, on the cores the join was given (the
  // budget counts those the process may run on).
  const int threads = cl.threads > 0 ? cl.threads : std::max(1, Threads().total / 2);
  const int64_t frames = JoinPieces(plan, planPath, WriterSetupFor(cl, probe), threads, gStop);
  if (cl.stats)
    std::fprintf(stderr, "vellicor: %lld frames joined from the pieces of %zu segments by copying, "
                 "whole run %.3f s\n", static_cast<long long>(frames), plan.segments.size(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return 0;
}

// The parts of `plan` into OUTPUT, timed and with the sound as paint times the same frames.
int JoinPlan(const CommandLine& cl, const Plan& plan, const std::string& planPath) {
  if (!PiecesReady(cl, plan, planPath).empty()) return JoinPlanPieces(cl, plan, planPath);
  JoinedFrames joined(plan, planPath);
  const std::string input = InputOf(plan, planPath);
  // An input that ends short fails the run before OUTPUT is finished: nothing is moved
  // into place, and an OUTPUT that was there stays.
  std::unique_ptr<FrameSource> source = std::make_unique<PlannedInput>(
      std::make_unique<MediaReader>(input, plan.start, plan.frames, plan.startNumber), input,
      plan.frames);
  // Under the paint, the frames plain paint lays it over: denoised as it denoises them,
  // afresh at every shot's first frame.
  if (const Denoise denoise = ParseDenoise(plan.painting.denoise); denoise != Denoise::kOff) {
    std::vector<int64_t> shotStarts;
    for (const Shot& shot : plan.shots) shotStarts.push_back(shot.first);
    source = std::make_unique<DenoisedSource>(
        std::move(source), denoise, [shotStarts](int64_t index) {
          return std::binary_search(shotStarts.begin(), shotStarts.end(), index);
        });
  }
  if (source->info().width != plan.width || source->info().height != plan.height)
    throw MediaError("'" + input + "' is no longer the input the plan was made of");
  MediaWriter writer(WriterSetupFor(cl, *source));
  PaintFunction paint = [&](ArgbFrame&, ArgbFrame& out, int64_t index) { joined.Frame(index, out); };
  const PipelineResult result = RunPipeline(*source, paint, writer, gStop);
  if (cl.stats) PrintStats(result, source->info(), writer);
  return Outcome(cl, result);
}

// What the processes that paint the parts need besides the plan: the same module, and
// each its share of this process's threads (which it shares out among its own stages),
// shared among as many as run at once (a plan of fewer segments than --jobs leaves no
// core idle), rounded up: a thread too many costs less than a core left idle (15 cores,
// --jobs 4: 4 threads each, not 3).
std::vector<std::string> ProcessOptions(const CommandLine& cl, const std::string& module, size_t segments) {
  const int threads = Threads().total;
  const int running = std::max(1, std::min(cl.jobs, static_cast<int>(segments)));
  std::vector<std::string> options = {"--plugin", module, "--threads",
                                      std::to_string((threads + running - 1) / running)};
  // Pieces of OUTPUT where its codec allows: the join then only copies them.
  if (cl.files[1] != "-") options.insert(options.end(), {"--encode-for", cl.files[1]});
  for (const auto& [option, value] : OutputOptions(cl)) options.insert(options.end(), {option, value});
  return options;
}

}  // namespace

// vellicor plan: reads the input through for its cuts and writes the plan, with the
// painting options every segment is to be painted with.
int RunPlan(const CommandLine& cl) {
  if (cl.files[0] == "-") throw MediaError("a plan's segments read the input again: it cannot be standard input");
  const std::string& path = cl.files[1];
  // Said before the input is read through, not after.
  if (const fs::path folder = fs::path(path).parent_path(); !folder.empty() && !fs::is_directory(folder))
    throw MediaError("cannot write the plan '" + path + "': its folder '" + folder.string() +
                     "' does not exist");
  if (!ConfirmOverwrite(cl)) return kExitInterrupted;
  std::vector<std::string> warnings;
  Plan plan = PlanInput(cl.files[0], RangeFrom(cl), cl.planOptions, PaintingFrom(cl),
                        fs::path(path).stem().string(), &warnings, cl.threads);
  Warn(warnings);
  if (gStop) throw Interrupted("interrupted; no plan written");
  WritePlan(plan, path);
  if (!cl.quiet) {
    std::fprintf(stderr, "vellicor: %lld frames, %zu shots, %zu segments: '%s'\n",
                 static_cast<long long>(plan.frames), plan.shots.size(), plan.segments.size(),
                 path.c_str());
  }
  return 0;
}

// paint --plan --segment: one segment into a lossless part, painted as the plan says.
int RunSegment(const CommandLine& cl, const std::string& module) {
  // A part painter of a --jobs run that was killed removes the run's folder if it is the
  // last of them to end, however it ends itself.
  struct Leaving {
    const std::string& plan;
    ~Leaving() { LeaveJobsFolder(plan); }
  } leaving{cl.planPath};
  Plan plan = ReadPlan(cl.planPath);
  RefuseContradictions(cl, plan, cl.planPath);
  if (static_cast<size_t>(cl.segment) >= plan.segments.size())
    throw MediaError("the plan '" + cl.planPath + "' has " + std::to_string(plan.segments.size()) +
                     " segments: give --segment 0 to " + std::to_string(plan.segments.size() - 1));
  RefuseOverwritingThePlan(cl, plan, cl.planPath, static_cast<size_t>(cl.segment));
  if (!ConfirmOverwrite(cl)) return kExitInterrupted;
  const Segment& segment = plan.segments[static_cast<size_t>(cl.segment)];
  // The segment's first frame starts the denoising afresh, as a cut does in a plain run.
  const auto started = std::chrono::steady_clock::now();
  auto reading = std::make_unique<MediaReader>(cl.files[0], segment.paintFrom,
                                               segment.keepTo - segment.paintFrom, plan.startNumber);
  const MediaReader& reader = *reading;
  // With --encode-for, pieces of OUTPUT where its codec can be cut, else the lossless part.
  WriterSetup output;
  std::string muxer, why;
  if (!cl.encodeFor.empty()) {
    output = WriterSetupFor(cl, reader);
    output.path = cl.encodeFor;
    muxer = PieceMuxer(output, &why);
    if (muxer.empty() && !cl.quiet)
      std::fprintf(stderr, "vellicor: segment %lld is painted into a lossless part: %s\n",
                   static_cast<long long>(cl.segment), why.c_str());
  }
  const int64_t planStart = muxer.empty() ? 0 : PlanStartTime(plan, cl.files[0]);
  std::unique_ptr<FrameSource> source = std::move(reading);
  if (const Denoise denoise = ParseDenoise(plan.painting.denoise); denoise != Denoise::kOff)
    source = std::make_unique<DenoisedSource>(std::move(source), denoise);
  EffectRenderer renderer(module, SettingsFrom(plan.painting), TimeStepFor(source->info()));
  ProgressBar bar(!cl.quiet && isatty(STDERR_FILENO), segment.keepTo - segment.paintFrom);
  int64_t written = 0;
  try {
    const auto progress = [&](int64_t painted) { bar.Update(painted, 0); };
    if (muxer.empty()) {
      written = PaintSegment(plan, static_cast<size_t>(cl.segment), *source, cl.files[1], renderer,
                             gStop, progress);
    } else {
      const PieceFiles files = PiecesOf(plan, static_cast<size_t>(cl.segment), cl.files[1], muxer);
      // The segment's first frame is read by the time its first kept frame is written.
      written = PaintSegmentPieces(plan, static_cast<size_t>(cl.segment), *source, files, output,
                                   [&] { return reader.firstFrameTime() - planStart; }, renderer,
                                   gStop, progress);
    }
  } catch (...) {
    Warn(source->warnings());  // a picture skipped may be why the segment is short
    throw;
  }
  bar.Finish(written);
  Warn(source->warnings());
  // What a farm's log keeps of the task.
  if (!cl.quiet) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const int64_t warmup = segment.keepFrom - segment.paintFrom;
    std::fprintf(stderr,
                 "vellicor: segment %lld: frames %lld to %lld painted into %s '%s' (%lld warm-up "
                 "frames before them; %lld frames decoded to reach frame %lld) in %.1f s\n",
                 static_cast<long long>(cl.segment), static_cast<long long>(segment.keepFrom),
                 static_cast<long long>(segment.keepTo - 1), muxer.empty() ? "the part" : "pieces of",
                 muxer.empty() ? cl.files[1].c_str() : cl.encodeFor.c_str(),
                 static_cast<long long>(warmup),
                 static_cast<long long>(reader.framesDecoded() - (segment.keepTo - segment.paintFrom)),
                 static_cast<long long>(segment.paintFrom), seconds);
  }
  return 0;
}

// join: the parts of a plan in order, with the input's audio, into OUTPUT.
int RunJoin(const CommandLine& cl) {
  Plan plan = ReadPlan(cl.files[0]);
  RefuseContradictions(cl, plan, cl.files[0]);
  RefuseOverwritingThePlan(cl, plan, cl.files[0]);
  // A missing part is named before any question.
  if (PiecesReady(cl, plan, cl.files[0]).empty()) JoinedFrames check(plan, cl.files[0]);
  if (!ConfirmOverwrite(cl)) return kExitInterrupted;
  return JoinPlan(cl, plan, cl.files[0]);
}

// paint --jobs N: the input planned, its segments painted by N processes, joined.
int RunJobs(const CommandLine& cl, const std::string& module) {
  if (cl.files[0] == "-") throw MediaError("--jobs reads the input more than once: it cannot be standard input");
  if (!ConfirmOverwrite(cl)) return kExitInterrupted;
  const std::string beside = cl.files[1] == "-" ? "./-" : cl.files[1];
  for (const std::string& left : RemoveAbandonedJobsFolders(beside))
    if (!cl.quiet)
      std::fprintf(stderr, "vellicor: removed '%s', left by a --jobs run that was killed\n", left.c_str());
  TemporaryFolder folder(beside);
  using Clock = std::chrono::steady_clock;
  const auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  const Clock::time_point began = Clock::now();
  PlanOptions options;
  options.cutThreshold = cl.cutThreshold;
  Plan plan = PlanInput(cl.files[0], RangeFrom(cl), options, PaintingFrom(cl), "part", nullptr, cl.threads);
  // Shots seldom share the work evenly and one long shot would keep a single process busy
  // while the others wait: long shots are split so that each process has about its share.
  options.maxSegment =
      std::max<int64_t>(3 * options.fade, (plan.frames + cl.jobs - 1) / cl.jobs + options.fade);
  if (options.maxSegment < PlanOptions{}.maxSegment) plan = Replan(plan, options, "part");
  const std::string planPath = folder.path() + "/plan.json";
  WritePlan(plan, planPath);
  const double planning = since(began);
  const Clock::time_point painting = Clock::now();
  PaintSegmentsInProcesses(ThisProgram(), plan, planPath, ProcessOptions(cl, module, plan.segments.size()), cl.jobs, gStop);
  if (gStop) {
    std::fprintf(stderr, "vellicor: interrupted; nothing written\n");
    return kExitInterrupted;
  }
  const double paintingTook = since(painting);
  const Clock::time_point joining = Clock::now();
  const int status = JoinPlan(cl, plan, planPath);
  // Where the time of a run goes: the plan's reading through, the parts, the join.
  if (cl.stats && status == 0) {
    std::fprintf(stderr,
                 "vellicor: --jobs %d: %zu segments planned in %.1f s, painted in %.1f s, joined in %.1f s\n",
                 cl.jobs, plan.segments.size(), planning, paintingTook, since(joining));
  }
  return status;
}

}  // namespace vellicor::cli
