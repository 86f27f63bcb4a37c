// paint INPUT OUTPUT and demo OUTPUT: one run of the pipeline, from the source's chain
// of read-ahead links through the effect to the writer.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "apps/vellicor/pipeline/DemoScene.h"
#include "apps/vellicor/media/Denoise.h"
#include "apps/vellicor/cli/ProgressBar.h"
#include "apps/vellicor/media/Shots.h"
#include "apps/vellicor/cli/Stop.h"
#include "apps/vellicor/cli/Commands.h"
#include "apps/vellicor/media/Threads.h"
#include "apps/vellicor/media/TimeRange.h"

namespace vellicor::cli {

namespace {

// Ctrl-C and SIGTERM (Stop.h).
const std::atomic<bool>& gStop = StopFlag();

std::unique_ptr<FrameSource> OpenSource(const CommandLine& cl) {
  if (cl.demo) {
    int w = 0, h = 0;
    ParseSize(cl.demoSize, w, h);  // checked with the command line
    return std::make_unique<DemoScene>(w, h, cl.start, cl.frames);
  }
  return std::make_unique<MediaReader>(cl.files[0], cl.start, cl.frames, cl.startNumber);
}

void CheckFrameSize(const VideoInfo& info) {
  const bool small = info.width < kMinCanvasSide || info.height < kMinCanvasSide;
  if (!small && info.width <= kMaxCanvasSide && info.height <= kMaxCanvasSide) return;
  throw MediaError("frames of " + std::to_string(info.width) + "x" + std::to_string(info.height) +
                   " are too " + (small ? "small" : "large") + " for the effect, which paints " +
                   std::to_string(kMinCanvasSide) + " to " + std::to_string(kMaxCanvasSide) +
                   " pixels a side");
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


void PrintCuts(const std::vector<int64_t>& cuts) {
  std::string frames;
  for (int64_t cut : cuts) frames += (frames.empty() ? " " : ", ") + std::to_string(cut);
  std::fprintf(stderr, "vellicor: the painting started afresh at %zu cuts%s%s\n", cuts.size(),
               cuts.empty() ? "" : ": frames", frames.c_str());
}


// What the preview painted to settle: the frames before its frame, back to a cut where
// the painting starts afresh as a whole run's does.
void PrintPreview(const CommandLine& cl, const std::vector<int64_t>& cuts) {
  int64_t from = cl.start;
  for (int64_t cut : cuts)
    if (cut > from && cut <= cl.previewFrame) from = cut;
  std::string at = "frame " + std::to_string(cl.previewFrame);
  if (cl.previewTime >= 0) at += " (" + SecondsText(cl.previewTime) + ")";
  const long long before = cl.previewFrame - from;
  std::string how;
  if (cl.previewFrame == 0)
    how = "painted as a whole run paints it: it is the first";
  else if (from > cl.start && before == 0)
    how = "painted afresh, as a whole run paints it: it follows a cut";
  else if (from > cl.start)
    how = "painted after the " + std::to_string(before) + " frames before it, from the cut at "
          "frame " + std::to_string(from) + ", as a whole run paints it";
  else if (from == 0)
    how = "painted after every frame before it, as a whole run paints it";
  else if (before == 0)
    how = "painted afresh, with no warm-up (--warm-up 0)";
  else
    how = "painted after the " + std::to_string(before) + " frames before it, for the painting "
          "to settle (--warm-up " + std::to_string(before) + ")";
  std::fprintf(stderr, "vellicor: %s %s\n", at.c_str(), how.c_str());
}

}  // namespace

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
  std::fprintf(stderr, "vellicor: %s\n", DescribeThreads(Threads()).c_str());
}

int RunPaint(const CommandLine& cl, const std::string& module) {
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
    // A preview's picture: its notes (no sound in a picture) say nothing new.
    if (cl.command != Command::kPreview)
      for (const std::string& note : writer.notes()) std::fprintf(stderr, "vellicor: %s\n", note.c_str());
  }

  PipelineResult result = PaintAll(cl, *source, renderer, writer, cuts);
  Warn(source->warnings());
  if (cl.command == Command::kPreview && !result.interrupted) {
    if (result.frames < cl.frames)
      throw MediaError("the input ends at frame " + std::to_string(cl.start + result.frames - 1) +
                       ", before frame " + std::to_string(cl.previewFrame));
    if (!cl.quiet) PrintPreview(cl, cuts != nullptr ? cuts->Cuts() : std::vector<int64_t>{});
  }
  if (cl.stats) {
    PrintStats(result, source->info(), writer);
    if (cuts != nullptr) PrintCuts(cuts->Cuts());
  }
  return Outcome(cl, result);
}

}  // namespace vellicor::cli
