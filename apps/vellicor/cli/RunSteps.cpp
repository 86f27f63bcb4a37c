// The steps the commands share: the questions before writing, the options turned into
// the effect's settings and the writer's setup, and the last words of a run.
#include <unistd.h>

#include <cstdio>
#include <iostream>

extern "C" {
#include <libavutil/rational.h>
}

#include "apps/vellicor/media/OutputGuard.h"
#include "apps/vellicor/cli/Stop.h"
#include "apps/vellicor/cli/Commands.h"

namespace vellicor::cli {

namespace {

// Ctrl-C and SIGTERM (Stop.h).
const std::atomic<bool>& gStop = StopFlag();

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


}  // namespace

void Warn(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) std::fprintf(stderr, "vellicor: warning: %s\n", warning.c_str());
}

int PrintVersion(const std::string& module) {
  EffectRenderer renderer(module, EffectSettings{}, 1);
  std::cout << renderer.About() << "\n";
  return 0;
}


void RefuseInputAsOutput(const CommandLine& cl) {
  if (cl.demo) return;
  if (cl.command == Command::kJoin) return;  // its plan, and all the plan reads, are checked once it is read
  std::string replaced = InputThatOutputReplaces(cl.files[0], cl.files[1], cl.startNumber);
  if (!replaced.empty())
    throw MediaError("OUTPUT '" + cl.files[1] + "' would replace the input '" + replaced +
                     "': choose another OUTPUT");
}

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


std::string InputName(const CommandLine& cl) {
  return cl.demo ? "the built-in sample" : "'" + cl.files[0] + "'";
}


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


InputRange RangeFrom(const CommandLine& cl) { return {cl.start, cl.frames, cl.startNumber}; }

}  // namespace vellicor::cli
