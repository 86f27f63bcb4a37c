// vellicor: paints videos, image sequences and pictures with the effect module.
//
//   vellicor paint INPUT OUTPUT [options]
//   vellicor paint OUTPUT [options]        (or --demo: the built-in sample)
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "apps/vellicor/DemoScene.h"
#include "apps/vellicor/EffectRenderer.h"
#include "apps/vellicor/Media.h"
#include "apps/vellicor/Pipeline.h"
#include "apps/vellicor/ProgressBar.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/rational.h>
}

using namespace vellicor::cli;

namespace {

// Exit statuses.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// Frames the effect can paint: its analysis works at half size and needs a few pixels,
// and stroke positions are 16-bit quarter pixels.
constexpr int kMinSide = 8;
constexpr int kMaxSide = 8191;

std::atomic<bool> gStop{false};

extern "C" void OnSignal(int) { gStop = true; }

void InstallSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // A second Ctrl-C ends the program at once.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void Error(const std::string& message) { std::fprintf(stderr, "vellicor: error: %s\n", message.c_str()); }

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
  bool backgroundGiven = false;
  int64_t start = 0;
  int64_t frames = -1;
  int64_t startNumber = -1;
  std::string codec;
  std::string plugin;
  bool quiet = false;
  bool stats = false;
  bool verbose = false;
  bool version = false;
};

const char* kFooter = R"(Alpha: PNG pictures and sequences, .mov (ProRes 4444), .mkv and .avi (FFV1) and
.webm (VP9) keep the paint over transparent black. Other formats get the paint laid over
--background (default source: the input frame, so that the thin gaps strokes leave along
edges and in busy detail show the picture's own colour, not dark specks); giving
--background composites in every format.
A single picture as OUTPUT receives the last frame painted; a numbered name such as
out_%04d.png one picture per frame.

Examples:
  vellicor paint --demo demo.mp4                       the built-in sample
  vellicor paint holiday.mp4 painted.mov --style watercolor --rate fast
  vellicor paint frames_%04d.png out_%04d.png --brush-size 0.1 --start 100 --frames 50

Exit status: 0 done, 1 failed (nothing is left under OUTPUT), 2 bad command line,
130 interrupted (what was painted so far is kept).
The effect module is found through --plugin, $VELLICOR_MODULE, or ../lib/vellicor/
beside this program.)";

// Parses the command line; returns -1 to go on, else the exit status.
int Parse(int argc, char** argv, CommandLine& cl) {
  CLI::App app{"vellicor paint [INPUT] OUTPUT [OPTIONS]\n\n"
               "Paints every frame of a video, image sequence or picture as brush strokes that\n"
               "live on from frame to frame. Without INPUT (or with --demo) it paints its\n"
               "built-in sample.",
               "vellicor"};
  app.footer(kFooter);
  app.set_help_all_flag("", "");
  app.add_flag("--version", cl.version, "Print the effect's version and exit");
  CLI::App* paint = app.add_subcommand("paint", "Paint INPUT into OUTPUT (the format from OUTPUT's extension)");
  paint->fallthrough();
  paint->add_option("files", cl.files, "INPUT OUTPUT, or only OUTPUT to paint the built-in sample")
      ->expected(0, 2);

  std::map<std::string, int> styles{{"oily", 1}, {"watercolor", 2}, {"chalk", 3}};
  std::map<std::string, int> rates{{"slow", 1}, {"medium", 2}, {"fast", 3}, {"instant", 4}};
  app.add_option("--style", cl.style, "Brush style")
      ->check(CLI::IsMember({"oily", "watercolor", "chalk"}, CLI::ignore_case))
      ->default_str("oily");
  CLI::Option* brushSizeOption =
      app.add_option("--brush-size", cl.brushSize,
                     "Largest brush: 0 = 0.15% of the frame's larger side, 1 = a fifth of it")
          ->check(CLI::Range(0.0, 1.0))
          ->default_str("0.198");
  CLI::Option* opacityOption = app.add_option("--opacity", cl.opacity, "Opacity of the paint")
                         ->check(CLI::Range(0.0, 1.0))
                         ->default_str("1");
  CLI::Option* spacingOption = app.add_option("--spacing", cl.spacing, "Extra distance between brushes")
                         ->check(CLI::Range(0.0, 1.0))
                         ->default_str("0");
  app.add_option("--rate", cl.rate,
                 "How fast stroke colour, angle and length follow the picture: slow (a "
                 "dissolve-like effect) .. instant (a livelier effect)")
      ->check(CLI::IsMember({"slow", "medium", "fast", "instant"}, CLI::ignore_case))
      ->default_str("slow");
  app.add_flag("--over-last", cl.overLast, "Paint each frame over the last result (multiple exposure)");
  app.add_option("--quality", cl.quality, "Render quality; high samples the brushes trilinearly")
      ->check(CLI::IsMember({"high", "draft"}, CLI::ignore_case))
      ->default_str("high");
  CLI::Option* backgroundOption =
      app.add_option("--background", cl.background,
                     "Under the paint, for formats without alpha: source (the input frame, "
                     "so gaps between strokes show no dark specks), black, white or #RRGGBB")
          ->default_str("source");
  app.add_option("--start", cl.start, "First input frame to paint (counting from 0)")
      ->check(CLI::NonNegativeNumber)
      ->default_str("0");
  app.add_option("--frames", cl.frames, "Number of frames to paint [default: all]")
      ->check(CLI::PositiveNumber);
  app.add_option("--start-number", cl.startNumber,
                 "Number of the first file of a numbered image sequence [default: the first "
                 "of 0 to 4 that exists]")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--demo", cl.demo, "Paint the built-in sample (a pan over a painted landscape)");
  app.add_option("--demo-size", cl.demoSize, "Size of the built-in sample, WIDTHxHEIGHT")
      ->default_str("960x540");
  app.add_option("--codec", cl.codec, "Video encoder to use instead of the format's own (e.g. libx264)");
  app.add_option("--plugin", cl.plugin, "The effect module to load");
  app.add_flag("-q,--quiet", cl.quiet, "No progress bar");
  app.add_flag("-v,--verbose", cl.verbose, "Show FFmpeg's own warnings and errors too");
  app.add_flag("--stats", cl.stats, "Print the time spent painting and the time of the whole run");

  try {
    app.parse(argc, argv);
    if (!cl.version && !paint->parsed()) {
      // Nothing to do: say how, and fail like any other incomplete command line.
      std::cerr << app.get_formatter()->make_help(&app, "vellicor", CLI::AppFormatMode::Normal);
      return kExitUsage;
    }
  } catch (const CLI::CallForHelp& e) {
    // The options belong to the whole program, so "paint --help" shows them all too.
    std::cout << app.get_formatter()->make_help(&app, "vellicor", CLI::AppFormatMode::Normal);
    return 0;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help-like requests
    std::fprintf(stderr, "vellicor: error: %s\nRun with --help for more information.\n", e.what());
    return kExitUsage;
  }
  cl.brushSizeGiven = brushSizeOption->count() > 0;
  cl.opacityGiven = opacityOption->count() > 0;
  cl.spacingGiven = spacingOption->count() > 0;
  cl.backgroundGiven = backgroundOption->count() > 0;
  if (paint->parsed() && cl.files.empty()) {
    std::fprintf(stderr, "vellicor: error: paint what? Give INPUT OUTPUT, or only OUTPUT to paint the "
                         "built-in sample\nRun with --help for more information.\n");
    return kExitUsage;
  }
  for (char& c : cl.style) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : cl.rate) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : cl.quality) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return -1;
}

bool ParseSize(const std::string& text, int& width, int& height) {
  char extra;
  return std::sscanf(text.c_str(), "%dx%d%c", &width, &height, &extra) == 2;
}

int Run(CommandLine& cl) {
  // From here on Ctrl-C stops the run cleanly; before the first frame it leaves nothing.
  InstallSignals();
  std::string module = FindModule(cl.plugin);
  if (cl.verbose) std::fprintf(stderr, "vellicor: effect module %s\n", module.c_str());
  if (cl.version) {
    EffectRenderer renderer(module, EffectSettings{}, 1);
    std::cout << renderer.About() << "\n";
    return 0;
  }
  bool demo = cl.demo || cl.files.size() == 1;
  if (cl.demo && cl.files.size() == 2) {
    Error("--demo paints the built-in sample: give only OUTPUT");
    return kExitUsage;
  }
  const std::string& output = cl.files.back();
  Background background = ParseBackground(cl.background);

  std::unique_ptr<FrameSource> source;
  std::string inputName;
  if (demo) {
    int w, h;
    if (!ParseSize(cl.demoSize, w, h)) {
      Error("--demo-size '" + cl.demoSize + "' is not WIDTHxHEIGHT");
      return kExitUsage;
    }
    inputName = "the built-in sample";
    source = std::make_unique<DemoScene>(w, h, cl.start, cl.frames);
  } else {
    inputName = "'" + cl.files[0] + "'";
    source = std::make_unique<MediaReader>(cl.files[0], cl.start, cl.frames, cl.startNumber);
  }
  const VideoInfo& info = source->info();
  if (info.width < kMinSide || info.height < kMinSide || info.width > kMaxSide ||
      info.height > kMaxSide) {
    Error("frames of " + std::to_string(info.width) + "x" + std::to_string(info.height) +
          " are too " + (info.width < kMinSide || info.height < kMinSide ? "small" : "large") +
          " for the effect, which paints " + std::to_string(kMinSide) + " to " +
          std::to_string(kMaxSide) + " pixels a side");
    return kExitFailed;
  }

  EffectSettings settings;
  settings.style = cl.style == "watercolor" ? 2 : cl.style == "chalk" ? 3 : 1;
  settings.rate = cl.rate == "medium" ? 2 : cl.rate == "fast" ? 3 : cl.rate == "instant" ? 4 : 1;
  if (cl.brushSizeGiven) settings.brushSize = cl.brushSize;
  if (cl.opacityGiven) settings.opacity = cl.opacity;
  if (cl.spacingGiven) settings.spacing = cl.spacing;
  settings.overLast = cl.overLast;
  settings.highQuality = cl.quality != "draft";
  // Host time counts in 1/num seconds of the frame rate, so one frame is den units.
  AVRational rate{info.frameRate.num, info.frameRate.den};
  av_reduce(&rate.num, &rate.den, rate.num, rate.den, 1 << 30);
  int32_t timeStep = rate.den > 0 && rate.den <= 100000 ? rate.den : 1;
  EffectRenderer renderer(module, settings, timeStep);

  WriterSetup setup;
  setup.path = output;
  setup.video = info;
  setup.audio = source->audioStreams();
  setup.background = background;
  setup.forceBackground = cl.backgroundGiven;
  setup.codec = cl.codec;
  MediaWriter writer(setup);
  if (!cl.quiet) {
    for (const std::string& note : source->notes()) std::fprintf(stderr, "vellicor: %s\n", note.c_str());
    for (const std::string& note : writer.notes()) std::fprintf(stderr, "vellicor: %s\n", note.c_str());
  }

  ProgressBar bar(!cl.quiet && isatty(STDERR_FILENO), info.frameCount);
  int64_t painted = 0;
  renderer.onProgress = [&](int32_t current, int32_t maximum) {
    bar.Update(painted, maximum > 0 ? static_cast<double>(current) / maximum : 0);
  };
  PaintFunction paint = [&](ArgbFrame& in, ArgbFrame& out, int64_t index) {
    renderer.Render(in, out, index);
    ++painted;
    bar.Update(painted, 0);
  };
  PipelineResult result = RunPipeline(*source, paint, writer, gStop);
  bar.Finish(result.frames);
  for (const std::string& warning : source->warnings())
    std::fprintf(stderr, "vellicor: warning: %s\n", warning.c_str());

  if (cl.stats)
    std::fprintf(stderr,
                 "vellicor: %lld frames of %dx%d (%s): painter %.3f s, whole run %.3f s (%.3fx)\n",
                 static_cast<long long>(result.frames), info.width, info.height,
                 writer.codecName().c_str(),
                 result.paintSeconds, result.wallSeconds,
                 result.paintSeconds > 0 ? result.wallSeconds / result.paintSeconds : 0.0);
  if (result.interrupted) {
    if (result.frames == 0) {
      std::fprintf(stderr, "vellicor: interrupted before the first frame; nothing written\n");
    } else {
      std::fprintf(stderr, "vellicor: interrupted; %lld frames written to '%s'\n",
                   static_cast<long long>(result.frames), output.c_str());
    }
    return kExitInterrupted;
  }
  if (result.frames == 0) {
    Error("no frames to paint: " + inputName + " has none" +
          (cl.start > 0 ? " from frame " + std::to_string(cl.start) : std::string()));
    return kExitFailed;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine cl;
  int status = Parse(argc, argv, cl);
  if (status >= 0) return status;
  // Our own messages say what failed; FFmpeg's are for those who ask.
  av_log_set_level(cl.verbose ? AV_LOG_WARNING : AV_LOG_QUIET);
  try {
    return Run(cl);
  } catch (const MediaError& e) {
    Error(e.what());
  } catch (const RenderError& e) {
    Error(e.what());
  } catch (const std::exception& e) {
    Error(e.what());
  }
  return kExitFailed;
}
