// The steps the commands share: the questions before writing, the options turned into
// the effect's settings and the writer's setup, and the last words of a run.
#include <unistd.h>

#include <cstdio>
#include <iostream>

extern "C" {
#include <libavutil/rational.h>
}

#include "apps/vellicor/media/OutputGuard.h"
#include "apps/vellicor/media/TimeRange.h"
#include "apps/vellicor/pipeline/DemoScene.h"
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
  // End of input or an interrupted read leaves the cursor after the question, so the line is ended
  // before returning no.
  if (!std::fgets(answer, sizeof answer, stdin)) {
    std::fputc('\n', stderr);
    return false;
  }
  // Only the first character counts: "yes" and "Y" agree, an empty line doesn't.
  return answer[0] == 'y' || answer[0] == 'Y';
}


}  // namespace

void Warn(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) std::fprintf(stderr, "vellicor: warning: %s\n", warning.c_str());
}

int PrintVersion(const std::string& module) {
  // The text comes from the effect itself, so its module must be loaded; the settings and time
  // step serve only to construct the renderer, and no frame is rendered.
  EffectRenderer renderer(module, EffectSettings{}, 1);
  std::cout << renderer.About() << "\n";
  return 0;
}


void RefuseInputAsOutput(const CommandLine& cl) {
  // The test below needs INPUT in files[0] and OUTPUT in files[1], so commands with other
  // arguments must return before it.
  if (cl.demo) return;
  if (cl.command == Command::kJoin) return;  // its plan, and all the plan reads, are checked once it is read
  if (cl.command == Command::kFarmStatus || cl.command == Command::kFarmResume) return;  // write no file
  std::string replaced = InputThatOutputReplaces(cl.files[0], cl.files[1], cl.startNumber);
  if (!replaced.empty())
    throw MediaError("OUTPUT '" + cl.files[1] + "' would replace the input '" + replaced +
                     "': choose another OUTPUT");
}

// True means go on. False comes back only when the user stopped the run at the question, which
// RunPaint turns into the exit code for an interruption; every other refusal throws.
bool ConfirmOverwrite(const CommandLine& cl) {
  const std::string& output = cl.files.back();
  std::string existing = ExistingOutput(output);
  if (existing.empty() || cl.overwrite == Overwrite::kAlways) return true;
  if (cl.overwrite == Overwrite::kNever)
    throw MediaError("'" + existing + "' already exists; not replacing it (-n)");
  // Both ends must be a terminal: standard error to show the question, standard input to answer
  // it.
  if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO))
    throw MediaError("'" + existing + "' already exists: give -y to replace it");
  if (AskOnTerminal("vellicor: '" + existing + "' already exists. Replace it?")) return true;
  // Ctrl-C makes the question return false just as a no does; the flag tells the two apart.
  if (gStop) return false;
  throw MediaError("not replacing '" + existing + "'");
}


std::string InputName(const CommandLine& cl) {
  return cl.demo ? "the built-in sample" : "'" + cl.files[0] + "'";
}


PaintingOptions PaintingFrom(const CommandLine& cl) {
  PaintingOptions p;
  p.style = cl.style;
  // Size, opacity and spacing are copied only when given, so that otherwise the values
  // PaintingOptions starts with remain.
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
  // The effect takes style and rate as numbers. A name not listed, "oily" among them, falls to 1,
  // so a new style or rate needs its own case here.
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
  // Reduced first, so that equal rates give equal steps: 30000/1001 gives 1001, and 50/2 becomes
  // 25/1 and gives 1. A denominator that is not positive or is above 100000 also gives 1.
  AVRational rate{info.frameRate.num, info.frameRate.den};
  av_reduce(&rate.num, &rate.den, rate.num, rate.den, 1 << 30);
  return rate.den > 0 && rate.den <= 100000 ? rate.den : 1;
}

std::vector<std::pair<std::string, std::string>> OutputOptions(const CommandLine& cl) {
  std::vector<std::pair<std::string, std::string>> options;
  // The background has a flag of its own to tell whether it was given; for the other options an
  // empty string means not given.
  if (cl.backgroundGiven) options.emplace_back("--background", cl.background);
  if (!cl.codec.empty()) options.emplace_back("--codec", cl.codec);
  if (!cl.format.empty()) options.emplace_back("--format", cl.format);
  // The first pair spelled out fixes the type of the list, so the others can be plain braces. The
  // pointers spare copies of the strings in `cl`.
  for (const auto& [option, value] : {std::pair{"--crf", &cl.crf}, {"--preset", &cl.preset}, {"--bitrate", &cl.bitrate}})
    if (!value->empty()) options.emplace_back(option, *value);
  return options;
}

WriterSetup WriterSetupFor(const CommandLine& cl, const FrameSource& source) {
  WriterSetup setup;
  setup.path = cl.files.back();
  setup.video = source.info();
  setup.audio = source.audioStreams();
  setup.background = ParseBackground(cl.background);
  // ResolveTimes sets backgroundGiven for a preview, so it must run before this.
  setup.forceBackground = cl.backgroundGiven;
  setup.codec = cl.codec;
  setup.format = cl.format;
  setup.crf = cl.crf;
  setup.preset = cl.preset;
  setup.bitrate = cl.bitrate;
  return setup;
}

int Outcome(const CommandLine& cl, const PipelineResult& result) {
  // Tested before the count of frames, so that a run stopped before its first frame isn't reported
  // as an input without frames.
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

// Rewrites cl.start and cl.frames in place from the times, so it must run before the source is
// opened with them. A negative time means the option wasn't given.
void ResolveTimes(CommandLine& cl) {
  const bool preview = cl.command == Command::kPreview;
  const bool times = cl.fromTime >= 0 || cl.durationTime >= 0 || cl.toTime >= 0 || cl.atTime >= 0;
  // With no times and no preview there is nothing to resolve, and the input's frame times are not
  // read.
  if (!times && !preview) return;
  const bool pipe = !cl.demo && cl.files[0] == "-";
  if (times && pipe)
    throw UsageError("times (--from, --duration, --to, --at) need INPUT as a file: standard "
                     "input cannot be read twice; give --start and --frames in frames, or cut "
                     "before the pipe with ffmpeg's -ss and -t");
  TimeSpan span;
  span.from = preview ? cl.atTime : std::max<Microseconds>(cl.fromTime, 0);
  // A negative end stands for the end of the input.
  if (cl.toTime >= 0) span.end = cl.toTime;
  if (cl.durationTime >= 0) span.end = span.from + cl.durationTime;
  // The sample goes on as long as it is asked to, on a grid of its own rate. A pipe's
  // frames are not known before they are read.
  FrameTimes frames;
  Rational demoRate;
  if (cl.demo) {
    int w = 0, h = 0;
    ParseSize(cl.demoSize, w, h);
    // A sample of one frame, made only to ask its rate.
    demoRate = DemoScene(w, h, 0, 1).info().frameRate;
  } else if (!pipe) {
    frames = ReadFrameTimes(cl.files[0], cl.startNumber);
  }
  if (times) {
    FrameSpan out;
    std::string why;
    if (cl.demo) {
      out.first = FrameAtOrAfter(span.from, demoRate.num, demoRate.den);
      // The frame at the end is not counted: with a first frame of 50 and an end at 125, the count
      // is 75, frames 50 to 124.
      if (span.end >= 0) out.count = FrameAtOrAfter(span.end, demoRate.num, demoRate.den) - out.first;
      if (out.count == 0) why = "holds no frame of the sample";
    } else {
      why = FramesOf(frames, span, out);
    }
    if (!why.empty()) {
      std::string option = preview ? "--at " : "--from ";
      // A reason that starts with "ends" is about the span's end, so the message names the option
      // that set it; other reasons are put down to the start.
      if (why.rfind("ends", 0) == 0)
        option = cl.toTime >= 0 ? "--to " : "--duration ";
      const Microseconds given = option == "--to " ? cl.toTime
                                 : option == "--duration " ? cl.durationTime
                                                           : span.from;
      throw UsageError(option + SecondsText(given) + " " + why);
    }
    // From here on the frame numbers stand as if --start and --frames had been typed.
    cl.start = out.first;
    cl.startGiven = cl.start > 0 || cl.fromTime >= 0;
    if (cl.fromTime >= 0) cl.given.insert("--start");
    // Without an end, cl.frames is left alone, so a limit already there still holds.
    if (span.end >= 0) {
      cl.frames = out.count;
      cl.framesGiven = true;
      cl.given.insert("--frames");
    }
    if (!cl.quiet && !preview) {
      std::string which = "from frame " + std::to_string(out.first);
      if (out.count > 0)
        which = "frames " + std::to_string(out.first) + " to " + std::to_string(out.first + out.count - 1);
      std::fprintf(stderr, "vellicor: %s to %s: %s\n", SecondsText(span.from).c_str(),
                   span.end < 0 ? "the end" : SecondsText(span.end).c_str(), which.c_str());
    }
  }
  if (!preview) return;
  // preview: the frame, and the frames before it that let the painting settle there.
  if (!pipe && !cl.demo && cl.start >= static_cast<int64_t>(frames.times.size()))
    throw UsageError("--start " + std::to_string(cl.start) + " is past the end of the input: " +
                     "its frames are 0 to " + std::to_string(frames.times.size() - 1));
  // Must be taken before cl.start moves back for the warm-up below.
  cl.previewFrame = cl.start;
  // A pipe's times are unknown; PrintPreview leaves out a negative one. For a file, the check
  // above keeps the index inside the list.
  cl.previewTime = pipe      ? -1
                    : cl.demo ? TimeOfFrame(cl.start, demoRate.num, demoRate.den)
                              : frames.times[static_cast<size_t>(cl.start)];
  const int64_t warmUp = cl.warmUp >= 0 ? cl.warmUp : DefaultWarmUp(cl.rate);
  // Stops at the first frame. For frame 100 with a warm-up of 30 the run starts at 70 and takes 31
  // frames; for frame 10 it starts at 0 and takes 11. The preview's frame is the last one either
  // way.
  cl.start = std::max<int64_t>(0, cl.previewFrame - warmUp);
  cl.frames = cl.previewFrame - cl.start + 1;
  // Laid over --background (the input frame by default) as a format without alpha shows
  // the render, though a picture could keep the alpha.
  cl.backgroundGiven = true;
}

}  // namespace vellicor::cli
