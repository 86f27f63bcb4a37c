// vellicor: paints videos, image sequences and pictures with the effect module.
//
//   vellicor paint INPUT OUTPUT [options]
//   vellicor demo OUTPUT [options]         (or paint --demo OUTPUT: the built-in sample)
//   vellicor plan INPUT PLAN.json, vellicor join PLAN.json OUTPUT
//   vellicor farm slurm INPUT OUTPUT [options] [-- sbatch options]
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>

#include "apps/vellicor/DemoScene.h"
#include "apps/vellicor/Denoise.h"
#include "apps/vellicor/EffectRenderer.h"
#include "apps/vellicor/Farm.h"
#include "apps/vellicor/Jobs.h"
#include "apps/vellicor/Media.h"
#include "apps/vellicor/OutputGuard.h"
#include "apps/vellicor/Pipeline.h"
#include "apps/vellicor/Plan.h"
#include "apps/vellicor/ProgressBar.h"
#include "apps/vellicor/Segments.h"
#include "apps/vellicor/Shots.h"
#include "apps/vellicor/Stop.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/rational.h>
}

using namespace vellicor::cli;
namespace fs = std::filesystem;

namespace {

// Exit statuses.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// Frames the effect can paint: its analysis works at half size and needs a few pixels,
// and stroke positions are 16-bit quarter pixels.
constexpr int kMinSide = 8;
constexpr int kMaxSide = 8191;

// A command line that cannot be carried out as written: exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Ctrl-C and SIGTERM (Stop.h).
const std::atomic<bool>& gStop = StopFlag();

// Allocates nothing, so that it can report running out of memory.
void Error(const char* message) { std::fprintf(stderr, "vellicor: error: %s\n", message); }

void Warn(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) std::fprintf(stderr, "vellicor: warning: %s\n", warning.c_str());
}

enum class Overwrite { kAsk, kAlways, kNever };

struct CommandLine {
  std::vector<std::string> files;
  bool demo = false;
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
  std::string plugin;
  Overwrite overwrite = Overwrite::kAsk;
  bool quiet = false;
  bool stats = false;
  bool verbose = false;
  bool version = false;
  int threads = 0;  // 0: every core
  bool restartAtCuts = true;
  double cutThreshold = kDefaultCutThreshold;
  bool plan = false;  // vellicor plan INPUT PLAN.json
  bool join = false;  // vellicor join PLAN.json OUTPUT
  std::string planPath;  // paint --plan PLAN.json --segment K
  int64_t segment = -1;
  int jobs = 1;  // processes painting a plan of the input at once
  bool farm = false;  // vellicor farm ENGINE INPUT OUTPUT
  std::string farmEngine;
  std::string farmFolder;  // the plan, parts and logs [default: OUTPUT.farm]
  std::string farmTool;    // the vellicor the jobs run [default: this one]
  std::string partition;
  std::vector<std::string> engineOptions;  // after --, for the engine's submissions
  bool framesGiven = false, startGiven = false;
  PlanOptions planOptions;
  // The options given on the command line that a plan also holds (--style, --start ...).
  std::set<std::string> given;
};

const char* kFooter = R"(Alpha: PNG pictures and sequences, .mov (ProRes 4444), .mkv and .avi (FFV1) and
.webm (VP9) keep the paint over transparent black. Other formats get the paint laid over
--background (default source: the input frame, so that the thin gaps strokes leave along
edges and in busy detail show the picture's own colour, not dark specks); giving
--background composites in every format and keeps the format's own encoder.
A single picture as OUTPUT receives the last frame painted; a numbered name such as
out_%04d.png one picture per frame.
Odd sizes: 4:2:0 video (.mp4, .webm over a background, other lossy encoders that take it)
cannot hold an odd width or height, and players refuse 4:4:4 H.264: such frames are
written one column or row larger, its edge repeated, so that players can play them.
.mkv, .mov and PNG keep the exact size.
An existing OUTPUT is replaced only after asking on a terminal, or with -y; an OUTPUT that
is one of the input's files is refused.

Examples:
  vellicor demo demo.mp4                               the built-in sample
  vellicor paint holiday.mp4 painted.mov --style watercolor --rate fast
  vellicor paint frames_%04d.png out_%04d.png --brush-size 0.1 --start 100 --frames 50
  vellicor paint -- -odd-name.mp4 out.mkv              -- ends the options

Exit status: 0 done, 1 failed (nothing is left under OUTPUT), 2 bad command line,
130 interrupted (what was painted so far is kept).
The effect module is found through --plugin, $VELLICOR_MODULE, or ../lib/vellicor/
beside this program.)";

// --- Values -------------------------------------------------------------------------

// A whole number from `min` to `max`, in decimal digits; empty when `text` is one, else what
// is wrong with it.
std::string CheckWholeNumber(const std::string& text, int64_t min, const char* what,
                             int64_t max = INT64_MAX) {
  const char* digits = text.c_str() + (text[0] == '-' ? 1 : 0);
  if (!*digits || std::strspn(digits, "0123456789") != std::strlen(digits))
    return "'" + text + "' is not a whole number";
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE) return text + " is too large";
  if (value < min || value > max)
    return text + " is out of range: give " + what + " from " + std::to_string(min) +
           (max < INT64_MAX ? " to " + std::to_string(max) : std::string(" up"));
  return std::string();
}

CLI::Validator WholeNumber(int64_t min, const char* what, int64_t max = INT64_MAX) {
  return CLI::Validator(
      [min, what, max](std::string& text) { return CheckWholeNumber(text, min, what, max); },
      "");
}

constexpr const char* kFractionType = "NUMBER in [0 - 1]";

// A finite number from 0 to 1 (NaN and infinities are not: the effect would paint nothing).
CLI::Validator Fraction() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end || std::isnan(value)) return "'" + text + "' is not a number";
        if (!(value >= 0 && value <= 1))
          return text + " is out of range: give a number from 0 to 1";
        return std::string();
      },
      "");
}

// WIDTHxHEIGHT; a side too long to be a size comes out as kMaxSide + 1.
bool ParseSize(const std::string& text, int& width, int& height) {
  auto side = [](const std::string& digits, int& value) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    value = digits.size() > 5 ? kMaxSide + 1 : std::stoi(digits);
    return true;
  };
  size_t x = text.find('x');
  return x != std::string::npos && side(text.substr(0, x), width) &&
         side(text.substr(x + 1), height);
}

CLI::Validator FrameSize() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        int w, h;
        if (!ParseSize(text, w, h)) return "'" + text + "' is not WIDTHxHEIGHT";
        if (w < kMinSide || h < kMinSide || w > kMaxSide || h > kMaxSide)
          return text + " is out of range: give sides from " + std::to_string(kMinSide) +
                 " to " + std::to_string(kMaxSide);
        return std::string();
      },
      "");
}

// scdet's scores run to 100; at 0 every frame would be a cut.
CLI::Validator CutThreshold() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end || std::isnan(value)) return "'" + text + "' is not a number";
        if (!(value > 0 && value <= 100))
          return text + " is out of range: give a number above 0, up to 100";
        return std::string();
      },
      "");
}

CLI::Validator BackgroundName() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        try {
          ParseBackground(text);
        } catch (const MediaError&) {
          return "'" + text + "' is not black, white, source or #RRGGBB";
        }
        return std::string();
      },
      "");
}

// --- The command line ---------------------------------------------------------------

constexpr const char* kCommands =
    "'paint INPUT OUTPUT', 'demo OUTPUT', 'plan INPUT PLAN.json', 'join PLAN.json OUTPUT' or "
    "'farm slurm INPUT OUTPUT'";

// A few of CLI11's messages, reworded to say what to change.
std::string Explain(const CLI::ParseError& e, CLI::App& app) {
  std::string what = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    std::vector<std::string> extras = app.remaining(true);
    std::string first = extras.empty() ? what : extras.front();
    if (first.size() > 1 && first[0] == '-')
      return "unknown option '" + first + "'; to give a file whose name starts with '-', "
             "put -- before it";
    bool command = false;
    for (const CLI::App* sub : app.get_subcommands({}))
      command = command || sub->parsed();
    if (!command)
      return "unknown command '" + first + "': give " + kCommands;
    return "unexpected argument '" + first + "'";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
    size_t colon = what.find(": ");
    if (colon != std::string::npos && what.find(" missing") != std::string::npos)
      return what.substr(0, colon) + " needs a value";
  }
  return what;
}

// Parses the command line; returns -1 to go on, else the exit status. Throws UsageError.
int Parse(int argc, char** argv, CommandLine& cl) {
  // Everything after "--" is a file, even a name that starts with '-'.
  int optionCount = argc;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--") == 0) {
      optionCount = i;
      break;
    }

  CLI::App app{"vellicor paint INPUT OUTPUT [OPTIONS]\n"
               "vellicor demo OUTPUT [OPTIONS]\n"
               "vellicor plan INPUT PLAN.json [OPTIONS]\n"
               "vellicor join PLAN.json OUTPUT [OPTIONS]\n"
               "vellicor farm slurm INPUT OUTPUT [OPTIONS] [-- SBATCH OPTIONS]\n\n"
               "Paints every frame of a video, image sequence or picture as brush strokes that\n"
               "live on from frame to frame; 'demo' (or paint --demo) paints the built-in sample.",
               "vellicor"};
  app.footer(kFooter);
  app.set_help_all_flag("", "");
  app.require_subcommand(0, 1);
  // As in ffmpeg, an option given twice takes the last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--version", cl.version, "Print the effect's version and exit");
  // The options a plan holds: given with --plan or to join, they must agree with it.
  std::vector<CLI::Option*> plannedOptions;
  auto planned = [&](CLI::Option* option) {
    plannedOptions.push_back(option);
    return option;
  };
  CLI::App* paint = app.add_subcommand("paint", "Paint INPUT into OUTPUT (the format from OUTPUT's extension)");
  paint->fallthrough();
  paint->add_option("files", cl.files, "INPUT OUTPUT");
  CLI::App* demo = app.add_subcommand("demo", "Paint the built-in sample into OUTPUT");
  demo->fallthrough();
  demo->add_option("output", cl.files, "OUTPUT");
  CLI::App* join = app.add_subcommand(
      "join", "Join the painted parts of PLAN.json into OUTPUT, with the input's audio");
  join->fallthrough();
  join->add_option("files", cl.files, "PLAN.json OUTPUT");
  CLI::App* plan = app.add_subcommand(
      "plan", "Write PLAN.json: INPUT's shots, split into segments that can be painted apart");
  plan->fallthrough();
  plan->add_option("files", cl.files, "INPUT PLAN.json");
  CLI::App* farm = app.add_subcommand(
      "farm", "Plan INPUT and hand its segments and their join to a render farm's queue "
              "(slurm): one job array, one join job");
  farm->fallthrough();
  farm->add_option("engine", cl.farmEngine, "slurm");
  farm->add_option("files", cl.files, "INPUT OUTPUT");
  farm->add_option("--partition", cl.partition, "The Slurm partition the jobs run in")
      ->type_name("NAME");
  farm->add_option("--folder", cl.farmFolder,
                   "Where the plan, its parts, the batch script and the jobs' logs go, on "
                   "storage every node sees [default: OUTPUT.farm beside OUTPUT]")
      ->type_name("DIR");
  farm->add_option("--tool", cl.farmTool,
                   "The vellicor the jobs run, as the nodes see it [default: this program]")
      ->type_name("FILE");
  for (CLI::App* planning : {plan, farm}) {
    planning->add_option("--max-segment", cl.planOptions.maxSegment,
                         "Frames a segment keeps at most; longer shots are split")
        ->check(WholeNumber(1, "a number of frames"))
        ->type_name("FRAMES")
        ->default_str(std::to_string(PlanOptions{}.maxSegment));
    planning->add_option("--warmup", cl.planOptions.warmup,
                         "Frames a split segment paints before its first kept frame, so that its "
                         "strokes have settled there")
        ->check(WholeNumber(0, "a number of frames"))
        ->type_name("FRAMES")
        ->default_str(std::to_string(PlanOptions{}.warmup));
    planning->add_option("--fade", cl.planOptions.fade,
                         "Frames two segments of a split shot share, crossfaded when joined")
        ->check(WholeNumber(0, "a number of frames"))
        ->type_name("FRAMES")
        ->default_str(std::to_string(PlanOptions{}.fade));
  }

  planned(app.add_option("--style", cl.style,
                         "Brush style; watercolor paints at half opacity by design and never "
                         "covers fully, so over black it comes out darker")
      ->check(CLI::IsMember({"oily", "watercolor", "chalk"}, CLI::ignore_case))
      ->default_str("oily"));
  CLI::Option* brushSizeOption =
      app.add_option("--brush-size", cl.brushSize,
                     "Largest brush: 0 = 0.15% of the frame's larger side, 1 = a fifth of it")
          ->check(Fraction())
          ->type_name(kFractionType)
          ->default_str("0.198");
  CLI::Option* opacityOption = app.add_option("--opacity", cl.opacity, "Opacity of the paint")
                         ->check(Fraction())
                         ->type_name(kFractionType)
                         ->default_str("1");
  CLI::Option* spacingOption = app.add_option("--spacing", cl.spacing, "Extra distance between brushes")
                         ->check(Fraction())
                         ->type_name(kFractionType)
                         ->default_str("0");
  planned(app.add_option("--rate", cl.rate,
                 "How fast stroke colour, angle and length follow the picture: slow (a "
                 "dissolve-like effect; the steadiest, for camera footage and still "
                 "shots) .. instant (a livelier effect, for fast action; it repaints "
                 "camera noise every frame, so still parts shimmer as much as the input)")
      ->check(CLI::IsMember({"slow", "medium", "fast", "instant"}, CLI::ignore_case))
      ->default_str("slow"));
  planned(app.add_flag("--over-last", cl.overLast, "Paint each frame over the last result (multiple exposure)"));
  planned(app.add_option("--quality", cl.quality, "Render quality; high samples the brushes trilinearly")
      ->check(CLI::IsMember({"high", "draft"}, CLI::ignore_case))
      ->default_str("high"));
  CLI::Option* backgroundOption =
      app.add_option("--background", cl.background,
                     "Under the paint, for formats without alpha: source (the input frame, "
                     "so gaps between strokes show no dark specks), black, white or #RRGGBB")
          ->check(BackgroundName())
          ->default_str("source");
  planned(app.add_option("--denoise", cl.denoise,
                 "Smooth camera noise over time before painting (FFmpeg's hqdn3d), so that "
                 "still parts of the picture do not shimmer in the painting: off, light or strong")
      ->check(CLI::IsMember({"off", "light", "strong"}, CLI::ignore_case))
      ->default_str("light"));
  planned(app.add_flag("--restart-at-cuts,!--no-restart-at-cuts", cl.restartAtCuts,
               "Start the painting afresh at each cut between shots, so that the old shot's "
               "colours do not linger in the new one [default: on]"));
  planned(app.add_option("--cut-threshold", cl.cutThreshold,
                 "How different a frame must be from the one before to count as a cut, on "
                 "FFmpeg's scene score (scdet): from 0 (the same picture) to 100")
      ->check(CutThreshold())
      ->type_name("NUMBER in (0 - 100]")
      ->default_str(std::to_string(static_cast<int>(kDefaultCutThreshold))));
  app.add_option("--plan", cl.planPath,
                 "With --segment: paint one segment of a plan (vellicor plan) into OUTPUT, "
                 "a lossless part (FFV1 in Matroska, with alpha) for vellicor join")
      ->type_name("PLAN.json");
  app.add_option("--segment", cl.segment, "The segment of --plan to paint, counting from 0")
      ->check(WholeNumber(0, "a segment number"))
      ->type_name("K");
  app.add_option("--jobs", cl.jobs,
                 "Paint the input's shots and segments (as vellicor plan splits them) in this "
                 "many processes at once, then join them")
      ->check(WholeNumber(1, "a number of processes", 1024))
      ->type_name("NUMBER in [1 - 1024]")
      ->default_str("1");
  CLI::Option* startOption = app.add_option("--start", cl.start, "First input frame to paint (counting from 0)")
      ->check(WholeNumber(0, "a frame number"))
      ->type_name("FRAME")
      ->default_str("0");
  CLI::Option* framesOption = app.add_option("--frames", cl.frames, "Number of frames to paint [default: all]")
      ->check(WholeNumber(1, "a number of frames"))
      ->type_name("COUNT");
  planned(app.add_option("--start-number", cl.startNumber,
                 "Number of the first file of a numbered image sequence [default: the first "
                 "of 0 to 4 that exists]")
      ->check(WholeNumber(0, "a file number", INT_MAX))  // FFmpeg counts files in an int
      ->type_name("NUMBER"));
  app.add_flag("--demo", cl.demo, "Paint the built-in sample (a pan over a painted landscape)");
  app.add_option("--demo-size", cl.demoSize, "Size of the built-in sample")
      ->check(FrameSize())
      ->type_name("WIDTHxHEIGHT")
      ->default_str("960x540");
  app.add_option("--format", cl.format,
                 "Output format by its FFmpeg name (matroska, nut, mp4...) instead of OUTPUT's "
                 "extension; needed when OUTPUT is - (standard output)");
  app.add_option("--codec", cl.codec, "Video encoder to use instead of the format's own (e.g. libx264)");
  app.add_option("--plugin", cl.plugin, "The effect module to load");
  bool yes = false, no = false;
  app.add_flag("-y,--overwrite", yes, "Replace an existing OUTPUT without asking");
  app.add_flag("-n,--no-overwrite", no, "Never replace an existing OUTPUT");
  app.add_flag("-q,--quiet", cl.quiet, "No progress bar and no notes");
  app.add_flag("-v,--verbose", cl.verbose, "Show FFmpeg's own warnings and errors too");
  app.add_flag("--stats", cl.stats, "Print the time spent painting and the time of the whole run");
  app.add_option("--threads", cl.threads, "Threads the painting may use [default: all cores]")
      ->check(WholeNumber(1, "a number of threads", 1024))
      ->type_name("NUMBER in [1 - 1024]");

  try {
    app.parse(optionCount, argv);
  } catch (const CLI::CallForHelp&) {
    // The options belong to the whole program, so "paint --help" shows them all too.
    std::cout << app.get_formatter()->make_help(&app, "vellicor", CLI::AppFormatMode::Normal);
    // plan and farm have options of their own besides (the footer was said once).
    for (CLI::App* own : {plan, farm}) {
      own->footer("");
      if (own->parsed())
        std::cout << "\n" << own->get_formatter()->make_help(own, "vellicor " + own->get_name(),
                                                           CLI::AppFormatMode::Normal);
    }
    return 0;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help-like requests
    throw UsageError(Explain(e, app));
  }
  if (!cl.version && !paint->parsed() && !demo->parsed() && !plan->parsed() && !join->parsed() &&
      !farm->parsed()) {
    if (optionCount < argc)
      throw UsageError("give a command before --: " + std::string(kCommands));
    // Nothing to do: say how, and fail like any other incomplete command line.
    std::cerr << app.get_formatter()->make_help(&app, "vellicor", CLI::AppFormatMode::Normal);
    return kExitUsage;
  }
  // After --, files; for farm, the engine's own options.
  cl.farm = farm->parsed();
  for (int i = optionCount + 1; i < argc; ++i) (cl.farm ? cl.engineOptions : cl.files).push_back(argv[i]);
  if (cl.farm && cl.farmEngine != "slurm")
    throw UsageError(cl.farmEngine.empty() ? "give farm slurm INPUT OUTPUT"
                                           : "unknown farm '" + cl.farmEngine +
                                                 "': give farm slurm INPUT OUTPUT");

  cl.demo = cl.demo || demo->parsed();
  cl.plan = plan->parsed();
  cl.join = join->parsed();
  cl.startGiven = startOption->count() > 0;
  cl.framesGiven = framesOption->count() > 0;
  if (cl.jobs > 1) {
    if (!paint->parsed() || cl.demo || !cl.planPath.empty())
      throw UsageError("--jobs belongs to paint INPUT OUTPUT");
    if (!cl.restartAtCuts)
      throw UsageError("--jobs splits the painting at cuts: --no-restart-at-cuts cannot go with it");
  }
  if (cl.planPath.empty() != (cl.segment < 0))
    throw UsageError("--plan and --segment go together: give both to paint one segment");
  if (!cl.planPath.empty() && !paint->parsed())
    throw UsageError("--plan and --segment belong to paint INPUT PART.mkv");
  cl.planOptions.cutThreshold = cl.cutThreshold;
  if (cl.plan || cl.farm) {
    if (cl.demo)
      throw UsageError(std::string(cl.plan ? "plan" : "farm") +
                       " needs an INPUT file, not the built-in sample");
    if (!cl.restartAtCuts)
      throw UsageError("a plan splits the painting at cuts: --no-restart-at-cuts cannot go with it");
    if (std::string why = CheckPlanOptions(cl.planOptions); !why.empty()) throw UsageError(why);
  }
  if (yes && no) throw UsageError("-y (--overwrite) and -n (--no-overwrite) contradict each other");
  cl.overwrite = yes ? Overwrite::kAlways : no ? Overwrite::kNever : Overwrite::kAsk;
  cl.brushSizeGiven = brushSizeOption->count() > 0;
  cl.opacityGiven = opacityOption->count() > 0;
  cl.spacingGiven = spacingOption->count() > 0;
  cl.backgroundGiven = backgroundOption->count() > 0;
  for (CLI::Option* o : {brushSizeOption, opacityOption, spacingOption, startOption, framesOption})
    plannedOptions.push_back(o);
  for (CLI::Option* o : plannedOptions)
    if (o->count() > 0) cl.given.insert(o->get_name());
  for (char& c : cl.style) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : cl.rate) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : cl.quality) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : cl.denoise) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return -1;
}

// The files: INPUT OUTPUT, or only OUTPUT for the built-in sample. The sample is painted
// only when asked for by name, so a forgotten OUTPUT never paints over the INPUT.
void CheckFiles(const CommandLine& cl) {
  if (cl.version) return;
  size_t wanted = cl.demo ? 1 : 2;
  if (cl.files.size() == wanted) {
    if (cl.files.back() == "-" && cl.format.empty())
      throw UsageError("writing to standard output (-) needs a format: add --format NAME, "
                       "for example --format matroska");
    return;
  }
  if (cl.demo) {
    if (cl.files.empty()) throw UsageError("OUTPUT is missing: give demo OUTPUT");
    throw UsageError("the built-in sample needs only OUTPUT, but " +
                     std::to_string(cl.files.size()) + " files are given: '" + cl.files[0] +
                     "', '" + cl.files[1] + "'" + (cl.files.size() > 2 ? " ..." : ""));
  }
  if (cl.farm) {
    if (cl.files.size() < 2) throw UsageError("give farm slurm INPUT OUTPUT");
    throw UsageError("too many files: give farm slurm INPUT OUTPUT (sbatch's options after --)");
  }
  if (cl.plan) {
    if (cl.files.size() < 2) throw UsageError("give plan INPUT PLAN.json");
    throw UsageError("too many files: give plan INPUT PLAN.json");
  }
  if (cl.join) {
    if (cl.files.size() < 2) throw UsageError("give join PLAN.json OUTPUT");
    throw UsageError("too many files: give join PLAN.json OUTPUT");
  }
  if (cl.files.empty()) throw UsageError("INPUT and OUTPUT are missing: give paint INPUT OUTPUT");
  if (cl.files.size() == 1)
    throw UsageError("OUTPUT is missing: give paint INPUT OUTPUT (demo OUTPUT paints the "
                     "built-in sample)");
  throw UsageError("too many files: give paint INPUT OUTPUT, but " +
                   std::to_string(cl.files.size()) + " are given ('" + cl.files[2] +
                   "' is the third)");
}

// --- Steps of a run -----------------------------------------------------------------

int PrintVersion(const std::string& module) {
  EffectRenderer renderer(module, EffectSettings{}, 1);
  std::cout << renderer.About() << "\n";
  return 0;
}

// Refused before anything is opened for writing: painting a file into itself destroys it.
void RefuseInputAsOutput(const CommandLine& cl) {
  if (cl.demo) return;
  if (cl.join) return;  // its plan, and all the plan reads, are checked once it is read
  std::string replaced = InputThatOutputReplaces(cl.files[0], cl.files[1], cl.startNumber);
  if (!replaced.empty())
    throw MediaError("OUTPUT '" + cl.files[1] + "' would replace the input '" + replaced +
                     "': choose another OUTPUT");
}

// Asks on the terminal; false for anything but yes, end of input or Ctrl-C.
bool AskOnTerminal(const std::string& question) {
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  char answer[64];
  if (!std::fgets(answer, sizeof answer, stdin)) {
    std::fputc('\n', stderr);
    return false;
  }
  return answer[0] == 'y' || answer[0] == 'Y';
}

// An existing OUTPUT is replaced when -y says so or the user says yes on a terminal.
// False when Ctrl-C ended the question.
bool ConfirmOverwrite(const CommandLine& cl) {
  const std::string& output = cl.files.back();
  std::string existing = ExistingOutput(output);
  if (existing.empty() || cl.overwrite == Overwrite::kAlways) return true;
  if (cl.overwrite == Overwrite::kNever)
    throw MediaError("'" + existing + "' already exists; not replacing it (-n)");
  if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO))
    throw MediaError("'" + existing + "' already exists: give -y to replace it");
  if (AskOnTerminal("vellicor: '" + existing + "' already exists. Replace it?")) return true;
  if (gStop) return false;
  throw MediaError("not replacing '" + existing + "'");
}

std::unique_ptr<FrameSource> OpenSource(const CommandLine& cl) {
  if (cl.demo) {
    int w = 0, h = 0;
    ParseSize(cl.demoSize, w, h);  // checked with the command line
    return std::make_unique<DemoScene>(w, h, cl.start, cl.frames);
  }
  return std::make_unique<MediaReader>(cl.files[0], cl.start, cl.frames, cl.startNumber);
}

std::string InputName(const CommandLine& cl) {
  return cl.demo ? "the built-in sample" : "'" + cl.files[0] + "'";
}

void CheckFrameSize(const VideoInfo& info) {
  if (info.width >= kMinSide && info.height >= kMinSide && info.width <= kMaxSide &&
      info.height <= kMaxSide)
    return;
  throw MediaError("frames of " + std::to_string(info.width) + "x" + std::to_string(info.height) +
                   " are too " + (info.width < kMinSide || info.height < kMinSide ? "small" : "large") +
                   " for the effect, which paints " + std::to_string(kMinSide) + " to " +
                   std::to_string(kMaxSide) + " pixels a side");
}

// The options of the command line that change the painted pixels.
PaintingOptions PaintingFrom(const CommandLine& cl) {
  PaintingOptions p;
  p.style = cl.style;
  if (cl.brushSizeGiven) p.brushSize = cl.brushSize;
  if (cl.opacityGiven) p.opacity = cl.opacity;
  if (cl.spacingGiven) p.spacing = cl.spacing;
  p.rate = cl.rate;
  p.overLast = cl.overLast;
  p.quality = cl.quality;
  p.denoise = cl.denoise;
  return p;
}

EffectSettings SettingsFrom(const PaintingOptions& p) {
  EffectSettings settings;
  settings.style = p.style == "watercolor" ? 2 : p.style == "chalk" ? 3 : 1;
  settings.rate = p.rate == "medium" ? 2 : p.rate == "fast" ? 3 : p.rate == "instant" ? 4 : 1;
  settings.brushSize = p.brushSize;
  settings.opacity = p.opacity;
  settings.spacing = p.spacing;
  settings.overLast = p.overLast;
  settings.highQuality = p.quality != "draft";
  return settings;
}

// Host time counts in 1/num seconds of the frame rate, so one frame is den units.
int32_t TimeStepFor(const VideoInfo& info) {
  AVRational rate{info.frameRate.num, info.frameRate.den};
  av_reduce(&rate.num, &rate.den, rate.num, rate.den, 1 << 30);
  return rate.den > 0 && rate.den <= 100000 ? rate.den : 1;
}

WriterSetup WriterSetupFor(const CommandLine& cl, const FrameSource& source) {
  WriterSetup setup;
  setup.path = cl.files.back();
  setup.video = source.info();
  setup.audio = source.audioStreams();
  setup.background = ParseBackground(cl.background);
  setup.forceBackground = cl.backgroundGiven;
  setup.codec = cl.codec;
  setup.format = cl.format;
  return setup;
}

// Paints every frame of `source` into `writer`, with the progress bar on a terminal.
// Restarts the painting at the cuts `cuts` finds, when it is given.
PipelineResult PaintAll(const CommandLine& cl, FrameSource& source, EffectRenderer& renderer,
                        MediaWriter& writer, const CutFindingSource* cuts) {
  ProgressBar bar(!cl.quiet && isatty(STDERR_FILENO), source.info().frameCount);
  int64_t painted = 0;
  renderer.onProgress = [&](int32_t current, int32_t maximum) {
    bar.Update(painted, maximum > 0 ? static_cast<double>(current) / maximum : 0);
  };
  PaintFunction paint = [&](ArgbFrame& in, ArgbFrame& out, int64_t index) {
    if (cuts != nullptr && cuts->IsCut(index)) renderer.StartOver();
    renderer.Render(in, out, index);
    ++painted;
    bar.Update(painted, 0);
  };
  PipelineResult result = RunPipeline(source, paint, writer, gStop);
  bar.Finish(result.frames);
  return result;
}

void PrintStats(const PipelineResult& result, const VideoInfo& info, const MediaWriter& writer) {
  std::fprintf(stderr,
               "vellicor: %lld frames of %dx%d (%s): painter %.3f s, whole run %.3f s (%.3fx); "
               "median frame %.1f ms\n",
               static_cast<long long>(result.frames), info.width, info.height,
               writer.codecName().c_str(), result.paintSeconds, result.wallSeconds,
               result.paintSeconds > 0 ? result.wallSeconds / result.paintSeconds : 0.0,
               1000.0 * result.paintMedianSeconds);
  // Which stage holds the others back: the one that seldom waits.
  std::fprintf(stderr,
               "vellicor: reading %.3f s (%.3f s waiting for the painter), painter %.3f s "
               "waiting for frames and %.3f s for the writer, writing %.3f s (%.3f s waiting "
               "for the painter); %d frame buffers\n",
               result.readSeconds, result.readWaitSeconds, result.paintStarveSeconds,
               result.paintBlockSeconds, result.writeSeconds, result.writeWaitSeconds,
               result.framesAllocated);
}

void PrintCuts(const std::vector<int64_t>& cuts) {
  std::string frames;
  for (int64_t cut : cuts) frames += (frames.empty() ? " " : ", ") + std::to_string(cut);
  std::fprintf(stderr, "vellicor: the painting started afresh at %zu cuts%s%s\n", cuts.size(),
               cuts.empty() ? "" : ": frames", frames.c_str());
}

// The exit status of a finished run, with its last words.
int Outcome(const CommandLine& cl, const PipelineResult& result) {
  if (result.interrupted) {
    if (result.frames == 0) {
      std::fprintf(stderr, "vellicor: interrupted before the first frame; nothing written\n");
    } else {
      std::fprintf(stderr, "vellicor: interrupted; %lld frames written to '%s'\n",
                   static_cast<long long>(result.frames), cl.files.back().c_str());
    }
    return kExitInterrupted;
  }
  if (result.frames == 0)
    throw MediaError("no frames to paint: " + InputName(cl) + " has none" +
                     (cl.start > 0 ? " from frame " + std::to_string(cl.start) : std::string()));
  return 0;
}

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

InputRange RangeFrom(const CommandLine& cl) { return {cl.start, cl.frames, cl.startNumber}; }

// vellicor plan: reads the input through for its cuts and writes the plan, with the
// painting options every segment is to be painted with.
int RunPlan(const CommandLine& cl) {
  if (cl.files[0] == "-") throw MediaError("a plan's segments read the input again: it cannot be standard input");
  if (!ConfirmOverwrite(cl)) return kExitInterrupted;
  const std::string& path = cl.files[1];
  std::vector<std::string> warnings;
  Plan plan = PlanInput(cl.files[0], RangeFrom(cl), cl.planOptions, PaintingFrom(cl),
                        fs::path(path).stem().string(), &warnings);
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

// paint --plan and join read more than INPUT: OUTPUT may be none of it (but the segment's
// own part, which paint --plan writes).
void RefuseOverwritingThePlan(const CommandLine& cl, const Plan& plan, const std::string& planPath,
                              size_t own = SIZE_MAX) {
  const std::string& output = cl.files[1];
  if (std::string replaced = PlanFileThatOutputReplaces(plan, planPath, output, own); !replaced.empty())
    throw MediaError("OUTPUT '" + output + "' would replace " + replaced + ": choose another OUTPUT");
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
  std::unique_ptr<FrameSource> source = std::make_unique<MediaReader>(
      cl.files[0], segment.paintFrom, segment.keepTo - segment.paintFrom, plan.startNumber);
  if (const Denoise denoise = ParseDenoise(plan.painting.denoise); denoise != Denoise::kOff)
    source = std::make_unique<DenoisedSource>(std::move(source), denoise);
  EffectRenderer renderer(module, SettingsFrom(plan.painting), TimeStepFor(source->info()));
  ProgressBar bar(!cl.quiet && isatty(STDERR_FILENO), segment.keepTo - segment.paintFrom);
  int64_t written = 0;
  try {
    written = PaintSegment(plan, static_cast<size_t>(cl.segment), *source, cl.files[1], renderer,
                           gStop, [&](int64_t painted) { bar.Update(painted, 0); });
  } catch (...) {
    Warn(source->warnings());  // a picture skipped may be why the segment is short
    throw;
  }
  bar.Finish(written);
  Warn(source->warnings());
  return 0;
}

// join: the parts of a plan in order, with the input's audio, into OUTPUT.
int JoinPlan(const CommandLine& cl, const Plan& plan, const std::string& planPath);

int RunJoin(const CommandLine& cl) {
  Plan plan = ReadPlan(cl.files[0]);
  RefuseContradictions(cl, plan, cl.files[0]);
  RefuseOverwritingThePlan(cl, plan, cl.files[0]);
  JoinedFrames check(plan, cl.files[0]);  // a missing part is named before any question
  if (!ConfirmOverwrite(cl)) return kExitInterrupted;
  return JoinPlan(cl, plan, cl.files[0]);
}

// The parts of `plan` into OUTPUT, timed and with the sound as paint times the same frames.
int JoinPlan(const CommandLine& cl, const Plan& plan, const std::string& planPath) {
  JoinedFrames joined(plan, planPath);
  const std::string input = InputOf(plan, planPath);
  // An input that ends short fails the run before OUTPUT is finished: nothing is moved
  // into place, and an OUTPUT that was there stays.
  PlannedInput source(std::make_unique<MediaReader>(input, plan.start, plan.frames, plan.startNumber),
                      input, plan.frames);
  if (source.info().width != plan.width || source.info().height != plan.height)
    throw MediaError("'" + input + "' is no longer the input the plan was made of");
  MediaWriter writer(WriterSetupFor(cl, source));
  PaintFunction paint = [&](ArgbFrame&, ArgbFrame& out, int64_t index) { joined.Frame(index, out); };
  return Outcome(cl, RunPipeline(source, paint, writer, gStop));
}

// What the processes that paint the parts need besides the plan: the same module, and
// each its share of the cores.
std::vector<std::string> ProcessOptions(const CommandLine& cl, const std::string& module) {
  const long cores = cl.threads > 0 ? cl.threads : std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  return {"--plugin", module, "--threads", std::to_string(std::max(1L, cores / cl.jobs))};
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
  PlanOptions options;
  options.cutThreshold = cl.cutThreshold;
  Plan plan = PlanInput(cl.files[0], RangeFrom(cl), options, PaintingFrom(cl), "part");
  // Shots seldom share the work evenly and one long shot would keep a single process busy
  // while the others wait: long shots are split so that each process has about its share.
  options.maxSegment =
      std::max<int64_t>(3 * options.fade, (plan.frames + cl.jobs - 1) / cl.jobs + options.fade);
  if (options.maxSegment < PlanOptions{}.maxSegment) plan = Replan(plan, options, "part");
  const std::string planPath = folder.path() + "/plan.json";
  WritePlan(plan, planPath);
  PaintSegmentsInProcesses(ThisProgram(), plan, planPath, ProcessOptions(cl, module), cl.jobs, gStop);
  if (gStop) {
    std::fprintf(stderr, "vellicor: interrupted; nothing written\n");
    return kExitInterrupted;
  }
  return JoinPlan(cl, plan, planPath);
}

// farm slurm: the input planned into OUTPUT.farm, its segments and their join handed to
// Slurm; prints the two job ids.
int RunFarm(const CommandLine& cl) {
  if (cl.files[0] == "-" || cl.files[1] == "-")
    throw MediaError("the farm's jobs read and write files: INPUT and OUTPUT cannot be - there");
  const std::string sbatch = FindOnPath("sbatch");
  if (sbatch.empty())
    throw MediaError("sbatch is not on PATH: farm slurm hands the jobs to Slurm's sbatch "
                     "(Debian's slurm-client)");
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
  // The tasks paint as the plan says; they need only the module and the cores.
  if (!cl.plugin.empty())
    submission.paintOptions.insert(submission.paintOptions.end(),
                                   {"--plugin", fs::absolute(cl.plugin).string()});
  if (cl.threads > 0)
    submission.paintOptions.insert(submission.paintOptions.end(), {"--threads", std::to_string(cl.threads)});
  if (cl.backgroundGiven) submission.joinOptions.insert(submission.joinOptions.end(), {"--background", cl.background});
  if (!cl.codec.empty()) submission.joinOptions.insert(submission.joinOptions.end(), {"--codec", cl.codec});
  if (!cl.format.empty()) submission.joinOptions.insert(submission.joinOptions.end(), {"--format", cl.format});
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
  SlurmJobs jobs;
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
    jobs = SubmitToSlurm(plan, submission);
    if (!cl.quiet)
      std::fprintf(stderr,
                   "vellicor: job %s paints the %zu segments, job %s joins them into '%s' "
                   "(logs in '%s')\n",
                   jobs.paint.c_str(), plan.segments.size(), jobs.join.c_str(), output.c_str(),
                   folder.c_str());
  } catch (...) {
    // Nothing runs on the farm now (a refused join cancels its array): leave nothing behind.
    if (made) {
      fs::remove_all(folder, ec);
    } else {
      fs::remove(submission.planPath, ec);
      fs::remove(folder / "farm.sh", ec);
    }
    throw;
  }
  std::printf("%s\n%s\n", jobs.paint.c_str(), jobs.join.c_str());
  return 0;
}

int Run(const CommandLine& cl) {
  // From here on Ctrl-C stops the run cleanly; before the first frame it leaves nothing.
  InstallStopSignals();
  std::string module = FindModule(cl.plugin);
  if (cl.verbose) std::fprintf(stderr, "vellicor: effect module %s\n", module.c_str());
  if (cl.version) return PrintVersion(module);

  RefuseInputAsOutput(cl);
  if (cl.plan) return RunPlan(cl);
  if (cl.join) return RunJoin(cl);
  if (cl.farm) return RunFarm(cl);
  if (!cl.planPath.empty()) return RunSegment(cl, module);
  if (cl.jobs > 1) return RunJobs(cl, module);
  std::unique_ptr<FrameSource> source = OpenSource(cl);
  // Cuts are found in the frames as read, so that the denoising does not move them. Each
  // link reads ahead of the next on a thread of its own.
  const CutFindingSource* cuts = nullptr;
  ReadAheadSource* lastLink = nullptr;  // the link nearest the painter
  auto readAhead = [&lastLink](std::unique_ptr<FrameSource> link) {
    auto ahead = std::make_unique<ReadAheadSource>(std::move(link));
    lastLink = ahead.get();
    return ahead;
  };
  if (cl.restartAtCuts) {
    auto finding = std::make_unique<CutFindingSource>(readAhead(std::move(source)),
                                                      cl.cutThreshold);
    cuts = finding.get();
    source = std::move(finding);
  }
  if (const Denoise denoise = ParseDenoise(cl.denoise); denoise != Denoise::kOff) {
    // The cut finder runs ahead of the denoiser: a frame's cut is known before it gets here.
    DenoisedSource::RestartAt restartAt;
    if (cuts != nullptr) restartAt = [cuts](int64_t index) { return cuts->IsCut(index); };
    source = std::make_unique<DenoisedSource>(readAhead(std::move(source)), denoise, restartAt);
  }
  CheckFrameSize(source->info());
  if (!ConfirmOverwrite(cl)) {
    std::fprintf(stderr, "vellicor: interrupted before the first frame; nothing written\n");
    return kExitInterrupted;
  }
  // The first frames are decoded, scored and denoised while the effect module loads and
  // the writer opens (about 50 ms of a 1080p run's start); each link starts the one
  // before it.
  if (lastLink != nullptr) lastLink->Start();
  EffectRenderer renderer(module, SettingsFrom(PaintingFrom(cl)), TimeStepFor(source->info()));
  MediaWriter writer(WriterSetupFor(cl, *source));
  if (!cl.quiet) {
    for (const std::string& note : source->notes()) std::fprintf(stderr, "vellicor: %s\n", note.c_str());
    for (const std::string& note : writer.notes()) std::fprintf(stderr, "vellicor: %s\n", note.c_str());
  }

  PipelineResult result = PaintAll(cl, *source, renderer, writer, cuts);
  Warn(source->warnings());
  if (cl.stats) {
    PrintStats(result, source->info(), writer);
    if (cuts != nullptr) PrintCuts(cuts->Cuts());
  }
  return Outcome(cl, result);
}

}  // namespace

namespace {

// Every thread reserves its whole stack in the address space, which `ulimit -v` counts:
// FFmpeg's threads and ours take the default, RLIMIT_STACK (8 MB as a rule), for some 40
// threads in a 1080p run, beside a resident peak of about 500 MB. 2 MB is what glibc gives
// them where that limit is unlimited, and twice the default of Windows, where the same
// codecs run on 1 MB. The pool's threads (oneTBB's own default is 4 MB) run the painter's
// loop bodies, which keep their work in the scratch pool, not on the stack.
constexpr size_t kThreadStack = size_t{2} << 20;

void CapThreadStacks() {
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) != 0) return;
  size_t size = 0;
  if (pthread_attr_getstacksize(&attr, &size) == 0 && (size == 0 || size > kThreadStack) &&
      pthread_attr_setstacksize(&attr, kThreadStack) == 0)
    pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
}

bool AddressSpaceLimited() {
  rlimit limit{};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// oneTBB starts the pool's threads as the first parallel loops ask for them, and ends the
// process when one cannot be started, which happens under `ulimit -v` once a run has taken
// its memory. With the address space limited, the threads are started before the run
// (StartPoolThreads), and only as many as have room for their stacks beside what is mapped
// already and a reserve for the pool's own records: with no room for any, the painting
// runs on this thread alone, which paints the same pixels.
int PoolThreadsThatFit(int wanted) {
  rlimit limit{};
  if (wanted <= 1 || getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  long long mappedKb = -1;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "VmSize: %lld kB", &mappedKb) == 1) break;
    std::fclose(status);
  }
  if (mappedKb < 0) return wanted;
  constexpr long long kReserve = 16LL << 20;
  const long long room = static_cast<long long>(limit.rlim_cur) - mappedKb * 1024 - kReserve;
  const long long perThread = static_cast<long long>(kThreadStack) + (64 << 10);  // guard, records
  const long long fit = room > 0 ? room / perThread : 0;
  return static_cast<int>(std::clamp<long long>(fit + 1, 1, wanted));  // + 1: this thread
}

// Every thread of the pool takes one piece and waits for all the others, so each has been
// started when this returns. A thread that is slow to come is not waited for long: the
// pool then starts it later, as it would have anyway.
void StartPoolThreads(int threads) {
  if (threads <= 1) return;
  std::atomic<int> arrived{0};
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  oneapi::tbb::parallel_for(
      0, threads,
      [&](int) {
        arrived.fetch_add(1);
        while (arrived.load() < threads && std::chrono::steady_clock::now() < giveUp)
          std::this_thread::yield();
      },
      oneapi::tbb::static_partitioner());
}

}  // namespace

int main(int argc, char** argv) {
  CapThreadStacks();
  // Each thread that allocates would get a malloc arena of its own (the codecs' threads,
  // the readers', the writer's), each keeping what was freed in it: two arenas made the
  // peak of `vellicor paint` about 30 MB smaller at 1080p and 150 MB at 4K than the
  // default, and one, beside two, leaves the resident peak and the time as they were
  // (1080p and 4K) and takes 64 MB less address space, the reserve of the second. The
  // painting allocates nothing per frame, so there is little to contend for.
  mallopt(M_ARENA_MAX, 1);
  // Parsing runs inside the barrier too: no exception may end the program.
  try {
    CommandLine cl;
    int status = Parse(argc, argv, cl);
    if (status >= 0) return status;
    CheckFiles(cl);
    // Our own messages say what failed; FFmpeg's are for those who ask.
    av_log_set_level(cl.verbose ? AV_LOG_WARNING : AV_LOG_QUIET);
    // The effect module paints on the one thread pool of the process, so a limit set
    // here holds for it too.
    oneapi::tbb::global_control poolStacks(oneapi::tbb::global_control::thread_stack_size, kThreadStack);
    std::optional<oneapi::tbb::global_control> threadLimit;
    const int poolThreads = PoolThreadsThatFit(cl.threads > 0 ? cl.threads : oneapi::tbb::info::default_concurrency());
    if (cl.threads > 0 || poolThreads < oneapi::tbb::info::default_concurrency()) {
      threadLimit.emplace(oneapi::tbb::global_control::max_allowed_parallelism,
                          static_cast<size_t>(poolThreads));
    }
    if (AddressSpaceLimited()) StartPoolThreads(poolThreads);
    return Run(cl);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "vellicor: error: %s\nRun with --help for more information.\n", e.what());
    return kExitUsage;
  } catch (const Interrupted& e) {
    std::fprintf(stderr, "vellicor: %s\n", e.what());
    return kExitInterrupted;
  } catch (const std::bad_alloc&) {
    Error("out of memory");
  } catch (const std::system_error& e) {
    // A thread that could not be started: pthread_create's EAGAIN.
    if (e.code() == std::errc::resource_unavailable_try_again)
      Error("cannot start a thread: out of memory, or too many threads");
    else
      Error(e.what());
  } catch (const std::exception& e) {
    Error(e.what());
  } catch (...) {
    Error("unexpected failure");
  }
  return kExitFailed;
}
