// The painter's set-up for a canvas and the staged pipeline of one frame.
#include "painter/Painter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "analysis/EdgeMap.h"
#include "analysis/Gradient.h"
#include "analysis/Resample.h"
#include "analysis/Smoothing.h"
#include "brushes/BrushLibrary.h"
#include "flow/OpticalFlow.h"
#include "image/Owned.h"
#include "image/Parallel.h"
#include "image/Progress.h"
#include "painter/Random.h"
#include "painter/detail/StageClock.h"
#include "strokes/StrokeRenderer.h"

namespace vellicor {

namespace {

KyImage* MakeImage(int w, int h, int channels, int type) {
  KyImage* image = MakeOwned<KyImage>(w, h, channels, type, 0);
  if (image->data == nullptr && static_cast<long long>(w) * h > 0) {
    DeleteOwned(image);
    throw KyErrMemory;
  }
  return image;
}

bool IsCanvasImage(const KyImage* image) {
  return image != nullptr && image->channels == 4 && image->pixelType == UChar &&
         image->data != nullptr;
}

}  // namespace

Painter::Painter() = default;

Painter::~Painter() {
  ReleaseAnalysis();
  FreeStrokes();
}

void Painter::ReleaseAnalysis() {
  DeleteOwned(flow);
  DeleteOwned(resampleWork);
  DeleteOwned(directions);
  DeleteOwned(luminance);
  DeleteOwned(previousFrame);
  DeleteOwned(currentFrame);
  DeleteOwned(smoothed);
  DeleteOwned(edgeMap);
  DeleteOwned(renderer);
  DeleteOwned(library);
  DeleteOwned(flowField);
}

void Painter::SetCanvas(KyImage* canvasImage, int withFlow) {
  // A wrong canvas is refused before anything else looks at it, even at the recorded
  // size: a renderer aimed at it would write four bytes into every smaller pixel.
  if (!IsCanvasImage(canvasImage)) {
    ReleaseAnalysis();
    canvas = nullptr;
    width = height = 0;
    familyBrushCount = 0;
    firstFrame = 1;
    throw KyErrCanvas;
  }
  if (renderer != nullptr) renderer->SetTarget(canvasImage);
  canvas = canvasImage;
  if (canvasImage->width == width && canvasImage->height == height && directions != nullptr) {
    return;
  }

  scale = 4.0f;
  ReleaseAnalysis();
  width = canvasImage->width;
  height = canvasImage->height;
  familyBrushCount = 0;
  firstFrame = 1;

  // Too small to analyse at half resolution, or too large for quarter-pixel positions:
  // no images, and PaintFrame leaves such a canvas as the host prepared it.
  if (width < kMinCanvasSide || height < kMinCanvasSide || width > kMaxCanvasSide ||
      height > kMaxCanvasSide) {
    return;
  }

  const int w2 = width / 2;
  const int h2 = height / 2;
  try {
    renderer = MakeOwned<StrokeRenderer>(canvasImage);
    library = MakeOwned<BrushLibrary>();
    if (library->familyCount <= 0) throw KyErrBrushes;
    directions = MakeImage(w2, h2, 2, UChar);
    luminance = MakeImage(width, height, 1, UChar);
    smoothed = MakeImage(w2, h2, 1, UShort);
    edgeMap = MakeImage(w2, h2, 1, UChar);
    resampleWork = MakeOwned<ResampleWork>();
    if (withFlow == 1) {
      flowField = MakeImage(w2, h2, 2, Float);
      flow = MakeOwned<OpticalFlow>(w2, h2);
      currentFrame = MakeImage(w2, h2, 1, Float);
      previousFrame = MakeImage(w2, h2, 1, Float);
    }
  } catch (KyErr) {
    ReleaseAnalysis();
    throw;
  }
}

namespace {

using painter_detail::StageClock;

// ForEachPixelFrom for operations that keep no state, rows at once; the progress of
// every row is told on the calling thread, a run of rows ahead of the rows.
void ForEachPixelFromInRows(KyImage& destination, const KyImage& source,
                            PixelOperation& operation) {
  const int w = destination.width;
  const float rows = static_cast<float>(destination.height);
  ParallelForInRuns(
      destination.height, RowsPerPiece(w), ProgressWanted() ? 4 : 1,
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) ReportProgress(static_cast<float>(y + 1) / rows);
      },
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          operation.ApplyRow(destination.PixelAddress(0, y), source.PixelAddress(0, y), w,
                             destination.bytesPerPixel, source.bytesPerPixel);
        }
      });
}

// Gradients on the outermost ring repeat edge samples; the fill gives it directions.
void ClearDirectionRing(KyImage& d) {
  const uint8_t none[2] = {127, 127};
  for (int x = 0; x < d.width; ++x) {
    std::memcpy(d.PixelAddress(x, 0), none, 2);
    std::memcpy(d.PixelAddress(x, d.height - 1), none, 2);
  }
  for (int y = 0; y < d.height; ++y) {
    std::memcpy(d.PixelAddress(0, y), none, 2);
    std::memcpy(d.PixelAddress(d.width - 1, y), none, 2);
  }
}

// Each stage's share of a frame's analysis progress. On a continuing frame with flow,
// following the motion takes its shares of the whole from 0 (advection reports
// nothing); every frame then gives the analysis of the source its shares of a span:
// all of 0 .. 1 on a first frame, 0.5 .. 1 on a continuing one. Each stage's range
// begins where the one before ended.
struct MotionShares {
  float luminance = 0.025f;
  float halfFrame = 0.025f;  // the half-size Float frame the flow compares
  float flow = 0.45f;
};
struct AnalysisShares {
  float luminance = 0.05f;
  float resampling = 0.05f;  // with flow: half for the Float frame, half for its UShort copy
  float smoothing = 0.05f;
  float gradient = 0.05f;
  float flatFill = 0.05f;
  float edges = 0.05f;
  float cull = 0.1f;
  float update = 0.65f;  // update and placement
};
constexpr MotionShares kMotionShares;
constexpr AnalysisShares kAnalysisShares;
constexpr float kContinuingSpan = 0.5f;

// Gives each stage in turn its range of the analysis progress.
class StageRanges {
 public:
  StageRanges(SubrangeReporter& reporter, float start, float span)
      : reporter_(reporter), at_(start), span_(span) {}
  void Next(float share) {
    const float size = span_ * share;
    reporter_.SetRange(at_, at_ + size);
    at_ += size;
  }

 private:
  SubrangeReporter& reporter_;
  float at_;
  float span_;
};

using Stage = PainterStageTimes::Stage;

// Smoothing, the direction field and the edge map of the smoothed luminance. Each stage
// takes its range of `ranges` in turn; with none (beside the flow), nobody is told.
void DirectionsAndEdges(Painter& p, StageRanges* ranges, StageClock& clock) {
  auto next = [ranges](float share) {
    if (ranges != nullptr) ranges->Next(share);
  };
  next(kAnalysisShares.smoothing);
  GaussianBlur(*p.smoothed, p.settings.smoothingWidth);
  clock.Mark(Stage::Smoothing);
  next(kAnalysisShares.gradient);
  Gradient(*p.directions, *p.smoothed);
  ClearDirectionRing(*p.directions);
  clock.Mark(Stage::Gradient);
  next(kAnalysisShares.flatFill);
  FillFlatDirections(*p.directions);
  clock.Mark(Stage::FlatFill);
  next(kAnalysisShares.edges);
  MakeEdges(*p.edgeMap, *p.smoothed);
  clock.Mark(Stage::Edges);
}

// On a continuing frame with flow: the luminance and half-size frame of the new source,
// then the motion from the previous frame to it and the strokes carried along. The
// frame's own smoothing, directions and edges need only the half-size frame, not the
// motion, so they are worked out beside the flow (mostly one thread's work each:
// painter_bench, flow_ms against the sum of smoothing_ms .. edges_ms), in silence;
// their stages report their ends once both are done.
void FollowMotionAndAnalyse(Painter& p, SubrangeReporter& reporter, StageClock& clock) {
  StageRanges ranges(reporter, 0.0f, 1.0f);
  ranges.Next(kMotionShares.luminance);
  LuminanceOperation toLuminance;
  ForEachPixelFromInRows(*p.luminance, *p.source, toLuminance);
  clock.Mark(Stage::Luminance);
  ranges.Next(kMotionShares.halfFrame);
  Resample(*p.currentFrame, *p.luminance, BSplineFilter, 2.0f, p.resampleWork);
  clock.Mark(Stage::Resampling);
  ranges.Next(kMotionShares.flow);
  auto follow = [&] {
    p.flow->Compute(*p.flowField, *p.previousFrame, *p.currentFrame, 1);
    clock.Mark(Stage::Flow);
    p.AdvectStrokes(*p.flowField);
    clock.Mark(Stage::Advection);
  };
  auto analyse = [&] {
    ProgressReporter* const saved = GetProgressReporter();
    SetProgressReporter(nullptr);
    StageClock besideClock(p.stageTimes);
    try {
      FloatToUShortOperation toUShort;
      ForEachPixelFromInRows(*p.smoothed, *p.currentFrame, toUShort);
      besideClock.Mark(Stage::Resampling);
      DirectionsAndEdges(p, nullptr, besideClock);
    } catch (...) {
      SetProgressReporter(saved);
      throw;
    }
    SetProgressReporter(saved);
  };
  // On one thread the analysis ran within the flow's waits or after it, and its time
  // counted twice, in its own stages and in the frame clock's next one (painter_bench's
  // stages summed to 11 ms more than the frame): one after the other there.
  if (ParallelThreads() == 1) {
    follow();
    analyse();
  } else {
    RunBeside(follow, analyse);
  }
  // The analysis timed its own stages; the wait for it belongs to none.
  clock.Restart();
}

// The smoothed half-size luminance (x 256), from the Float frame kept for the flow
// when there is one.
void SmoothedLuminance(Painter& p, StageRanges& ranges) {
  if (p.previousFrame != nullptr) {
    ranges.Next(kAnalysisShares.resampling / 2);
    Resample(*p.previousFrame, *p.luminance, BSplineFilter, 2.0f, p.resampleWork);
    ranges.Next(kAnalysisShares.resampling / 2);
    FloatToUShortOperation toUShort;
    ForEachPixelFromInRows(*p.smoothed, *p.previousFrame, toUShort);
  } else {
    ranges.Next(kAnalysisShares.resampling);
    Resample(*p.smoothed, *p.luminance, BSplineFilter, 2.0f, p.resampleWork);
    KyImage& smoothed = *p.smoothed;
    for (int y = 0; y < smoothed.height; ++y) {
      uint8_t* row = smoothed.PixelAddress(0, y);
      for (int x = 0; x < smoothed.width; ++x) {
        uint16_t v;
        std::memcpy(&v, row + 2 * x, 2);
        v = static_cast<uint16_t>((v % 256) * 256);
        std::memcpy(row + 2 * x, &v, 2);
      }
    }
  }
}

// Luminance, smoothing, directions and edges of the source, then the stroke field
// brought up to date with them. `analysed`: FollowMotionAndAnalyse made all of them but
// the previous frame, which waited for the flow.
void AnalyseSourceAndUpdateStrokes(Painter& p, StageRanges& ranges, StageClock& clock,
                                   bool analysed) {
  ranges.Next(kAnalysisShares.luminance);
  if (analysed) {
    ReportProgress(1.0f);
    ranges.Next(kAnalysisShares.resampling / 2);
    // This frame is the next one's previous frame: the two images change places
    // instead of copying (the next frame overwrites the other before reading it).
    std::swap(p.previousFrame, p.currentFrame);
    ReportProgress(1.0f);
    clock.Mark(Stage::Resampling);
    for (float share : {kAnalysisShares.resampling / 2, kAnalysisShares.smoothing,
                        kAnalysisShares.gradient, kAnalysisShares.flatFill,
                        kAnalysisShares.edges}) {
      ranges.Next(share);
      ReportProgress(1.0f);
    }
  } else {
    LuminanceOperation toLuminance;
    ForEachPixelFromInRows(*p.luminance, *p.source, toLuminance);
    clock.Mark(Stage::Luminance);
    SmoothedLuminance(p, ranges);
    clock.Mark(Stage::Resampling);
    DirectionsAndEdges(p, &ranges, clock);
  }
  ranges.Next(kAnalysisShares.cull);
  clock.Mark(Stage::Cull);
  if (p.firstFrame != 1) p.CullStrokes(*p.luminance);  // times its own steps
  clock.Restart();
  ranges.Next(kAnalysisShares.update);
  p.UpdateStrokes();  // times its own steps
  clock.Restart();
}

// The analysis, the flow and the stroke field take as long on 15 threads as on 8
// (painter_bench 1080p draft: 8.5 ms a frame besides the painting on either), their
// passes being small and their steps partly serial; the workers beyond 8 only woke and
// spun. Only the painting uses every thread. BM_PaintFrame 1080p, 15 threads, wall and
// processor time a frame (five alternated runs, load 5 to 6; the capped ones with the
// flow's finest tensor made beside its coarse levels, which took 0.3 ms off the flow):
//   uncapped   draft 12.6-13.4 ms, 129-134 ms   high quality 18.0-20.1 ms, 177-189 ms
//   12         12.5-13.5 ms, 121-126 ms           17.6-19.4 ms, 167-178 ms
//   10         12.7-13.6 ms, 115-123 ms           17.7-20.3 ms, 167-172 ms
//   8          13.5-14.3 ms, 111-115 ms           18.4-20.4 ms, 163-167 ms
// The tool paints beside its decoder and encoder, which want the processor time more
// than the painter wants the last millisecond; perf's share of oneTBB and the scheduler
// 17.5-17.9 % -> 14.0-14.6 %. Capped at 4 the flow took 7 ms instead of 4.5.
constexpr int kAnalysisThreads = 8;

}  // namespace

void Painter::PaintFrame(const KyImage* sourceImage, const PainterSettings& newSettings,
                         ProgressReporter* analysisReporter, ProgressReporter* paintReporter) {
  if (!CanPaint() || canvas == nullptr || sourceImage == nullptr ||
      sourceImage->channels != 4 || sourceImage->pixelType != UChar ||
      sourceImage->data == nullptr || sourceImage->width != width ||
      sourceImage->height != height) {
    return;
  }
  // The generator belongs to the thread, but each painting keeps its own state: two
  // sequences painted in turn cannot disturb each other, and a new painting starts from
  // the same state whatever was painted before it in this process.
  if (firstFrame == 1 || strokeCount == 0) randomState = 0;
  SeedRandom(static_cast<int32_t>(randomState));
  struct KeepRandomState {
    uint32_t& state;
    ~KeepRandomState() { state = RandomState(); }
  } keepRandomState{randomState};

  StageClock clock(stageTimes);
  SubrangeReporter stage(analysisReporter);
  SetProgressReporter(&stage);
  try {
    source = sourceImage;
    settings = newSettings;
    const bool continuing = firstFrame == 0;
    const bool followMotion = continuing && flow != nullptr;
    WithThreadsAtMost(kAnalysisThreads, [&] {
      if (followMotion) FollowMotionAndAnalyse(*this, stage, clock);
      StageRanges ranges(stage, continuing ? kContinuingSpan : 0.0f,
                         continuing ? kContinuingSpan : 1.0f);
      AnalyseSourceAndUpdateStrokes(*this, ranges, clock, followMotion);
    });
  } catch (...) {
    // Never leave the process-wide hook pointing at this frame's local reporter.
    SetProgressReporter(paintReporter);
    throw;
  }

  SetProgressReporter(paintReporter);
  RenderStrokes();
  clock.Mark(Stage::Painting);
  if (stageTimes != nullptr) ++stageTimes->frames;
  firstFrame = 0;
}

void Painter::ResetBrushes() {
  if (renderer != nullptr) renderer->ClearBrushes();
  familyBrushCount = 0;
}

void Painter::FreeStrokes() {
  FreeMemory(strokes);
  strokes = nullptr;
  strokeCount = 0;
  strokeCapacity = 0;
}

void Painter::SetFirstFrame(int value) { firstFrame = value; }

namespace {

inline uint8_t Luminance(const uint8_t* argb) {
  // sum <= 25500, so sum x 0.01 never leaves the int range.
  const int sum = 30 * argb[1] + 59 * argb[2] + 11 * argb[3];
  return static_cast<uint8_t>(static_cast<int>(static_cast<double>(sum) * 0.01));
}

inline void FloatToUShortSample(uint8_t* destination, const uint8_t* source) {
  float v;
  std::memcpy(&v, source, sizeof v);
  const uint32_t r = static_cast<uint32_t>(TruncToInt32(v + 0.5f));
  const uint16_t out = static_cast<uint16_t>((r % 256u) * 256u);
  std::memcpy(destination, &out, sizeof out);
}

}  // namespace

void LuminanceOperation::Apply(uint8_t* destination, const uint8_t* source) {
  destination[0] = Luminance(source);
}

// Both passes run over every canvas pixel twice a frame: one call per row, not per pixel.
void LuminanceOperation::ApplyRow(uint8_t* destination, const uint8_t* source, int count,
                                  int destinationStep, int sourceStep) {
  if (destinationStep == 1 && sourceStep == 4) {
    // The painter's rows, in a loop the compiler vectorises: in integers, as sum / 100 is
    // trunc(sum x 0.01) for every sum up to 25500 (painter_tests checks them all).
    // painter_bench luminance_ms at 1920 x 1080 on one thread: 4.1 -> 1.2 ms.
    for (int i = 0; i < count; ++i) {
      const uint8_t* p = source + 4 * i;
      destination[i] = static_cast<uint8_t>((30 * p[1] + 59 * p[2] + 11 * p[3]) / 100);
    }
    return;
  }
  for (int i = 0; i < count; ++i, destination += destinationStep, source += sourceStep) {
    destination[0] = Luminance(source);
  }
}

void FloatToUShortOperation::Apply(uint8_t* destination, const uint8_t* source) {
  FloatToUShortSample(destination, source);
}

void FloatToUShortOperation::ApplyRow(uint8_t* destination, const uint8_t* source, int count,
                                      int destinationStep, int sourceStep) {
  if (destinationStep == 2 && sourceStep == 4) {
    // The half-size frame's rows, with constant steps so that the loop vectorises.
    for (int i = 0; i < count; ++i) FloatToUShortSample(destination + 2 * i, source + 4 * i);
    return;
  }
  for (int i = 0; i < count; ++i, destination += destinationStep, source += sourceStep) {
    FloatToUShortSample(destination, source);
  }
}

void SubrangeReporter::Report(float fraction) {
  if (outer != nullptr) outer->Report(lo + (hi - lo) * fraction);
}

}  // namespace vellicor
