// The tool's command line: what was asked for, read and checked once, before anything runs.
// Every command reads the one CommandLine; `command` says which of them runs.
#pragma once

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/vellicor/farm/Plan.h"
#include "apps/vellicor/media/Shots.h"
#include "image/CanvasLimits.h"  // kMinCanvasSide, kMaxCanvasSide: the frames the effect paints

namespace vellicor::cli {

// Exit statuses.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// A command line that cannot be carried out as written: exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Overwrite { kAsk, kAlways, kNever };

// What one run does, decided once from the command line.
enum class Command {
  kVersion,  // --version
  kPaint,    // paint INPUT OUTPUT
  kDemo,     // demo OUTPUT, paint --demo OUTPUT: the built-in sample
  kPlan,     // plan INPUT PLAN.json
  kSegment,  // paint --plan PLAN.json --segment K INPUT PART.mkv
  kJoin,     // join PLAN.json OUTPUT
  kJobs,     // paint --jobs N INPUT OUTPUT
  kFarm,     // farm slurm INPUT OUTPUT
  kPreview,  // preview INPUT OUT.png --at TIME: one frame, painted as a whole run paints it
  kFarmStatus,  // farm status PLAN.json
  kFarmResume,  // farm resume PLAN.json
};

// The frames a preview paints before its frame for the painting to settle, by --rate:
// how many it takes to look as a run from the start does there (measured in the README).
int DefaultWarmUp(const std::string& rate);

struct CommandLine {
  Command command = Command::kPaint;
  std::vector<std::string> files;
  bool demo = false;  // the built-in sample is the input
  std::string demoSize = "960x540";
  std::string style = "oily";
  double brushSize = 0, opacity = 1, spacing = 0;
  bool brushSizeGiven = false, opacityGiven = false, spacingGiven = false;
  std::string rate = "slow";
  bool overLast = false;
  std::string quality = "high";
  std::string background = "source";
  std::string denoise = "light";
  bool backgroundGiven = false;
  int64_t start = 0;
  int64_t frames = -1;
  int64_t startNumber = -1;
  std::string format;
  std::string codec;
  std::string crf, preset, bitrate;  // the encoder's quality; empty: the format's own
  std::string plugin;
  Overwrite overwrite = Overwrite::kAsk;
  bool quiet = false;
  bool stats = false;
  bool verbose = false;
  bool version = false;
  int threads = 0;  // 0: every core
  bool restartAtCuts = true;
  double cutThreshold = kDefaultCutThreshold;
  std::string planPath;  // paint --plan PLAN.json --segment K
  int64_t segment = -1;
  std::string encodeFor;  // paint --plan --segment: pieces of this OUTPUT
  int jobs = 1;  // processes painting a plan of the input at once
  std::string farmEngine;
  std::string farmFolder;  // the plan, parts and logs [default: OUTPUT.farm]
  std::string farmTool;    // the vellicor the jobs run [default: this one]
  std::string partition;
  int attempts = 3;  // a farm task's tries of its segment
  int joinCpus = 4;  // the cores the farm's join job asks for
  std::vector<std::string> engineOptions;  // after --, for the engine's submissions
  bool framesGiven = false, startGiven = false;
  // --from, --duration, --to (or -ss, -t, -to) in microseconds, -1 when not given; made
  // into start and frames by ResolveTimes once the input is open.
  int64_t fromTime = -1, durationTime = -1, toTime = -1;
  // preview: the frame (--at TIME, or --start) and the frames painted before it.
  int64_t atTime = -1;
  int64_t warmUp = -1;  // -1: DefaultWarmUp(rate)
  int64_t previewFrame = -1;  // the frame preview writes, once the times are resolved
  int64_t previewTime = -1;   // its time in microseconds, -1 when unknown (a pipe)
  PlanOptions planOptions;
  // The options given on the command line that a plan also holds (--style, --start ...).
  std::set<std::string> given;
};

// Parses the command line; returns -1 to go on, else the exit status (after --help, or
// with nothing to do). Throws UsageError.
int Parse(int argc, char** argv, CommandLine& cl);

// The files: INPUT OUTPUT, or only OUTPUT for the built-in sample. Throws UsageError.
void CheckFiles(const CommandLine& cl);

// WIDTHxHEIGHT; a side too long to be a size comes out as kMaxCanvasSide + 1.
bool ParseSize(const std::string& text, int& width, int& height);

}  // namespace vellicor::cli
