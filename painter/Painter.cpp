// The painter's set-up for a canvas and the staged pipeline of one frame.
#include "painter/Painter.h"

#include <algorithm>
#include <chrono>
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
#include "image/Progress.h"
#include "painter/Random.h"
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

// Adds the time since the last mark to a stage, when someone is measuring.
class StageClock {
 public:
  explicit StageClock(PainterStageTimes* times) : times_(times) {
    if (times_ != nullptr) last_ = std::chrono::steady_clock::now();
  }
  void Mark(PainterStageTimes::Stage stage) {
    if (times_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    times_->seconds[stage] += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }

 private:
  PainterStageTimes* times_;
  std::chrono::steady_clock::time_point last_;
};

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

}  // namespace

void Painter::PaintFrame(const KyImage* sourceImage, const PainterSettings& newSettings,
                         ProgressReporter* analysisReporter, ProgressReporter* paintReporter) {
  if (!CanPaint() || canvas == nullptr || sourceImage == nullptr ||
      sourceImage->channels != 4 || sourceImage->pixelType != UChar ||
      sourceImage->data == nullptr || sourceImage->width != width ||
      sourceImage->height != height) {
    return;
  }
  // The generator is process-wide, but each painting keeps its own state: two sequences
  // painted in turn cannot disturb each other, and a new painting starts from the same
  // state whatever was painted before it in this process.
  if (firstFrame == 1 || strokeCount == 0) randomState = 0;
  SeedRandom(static_cast<int32_t>(randomState));
  struct KeepRandomState {
    uint32_t& state;
    ~KeepRandomState() { state = RandomState(); }
  } keepRandomState{randomState};

  using Stage = PainterStageTimes::Stage;
  StageClock clock(stageTimes);
  SubrangeReporter stage(analysisReporter);
  SetProgressReporter(&stage);
  try {
    source = sourceImage;
    settings = newSettings;
    LuminanceOperation toLuminance;

    float span = 1.0f;
    float at = 0.0f;
    // On a continuing frame the luminance and its half-resolution copy are made before
    // the flow; the common stages below would make exactly the same images again.
    bool currentFrameMade = false;
    if (firstFrame == 0) {
      if (flow != nullptr) {
        stage.SetRange(0.0f, 0.025f);
        luminance->ForEachPixelFrom(*source, toLuminance);
        clock.Mark(Stage::Luminance);
        stage.SetRange(0.025f, 0.05f);
        Resample(*currentFrame, *luminance, BSplineFilter, 2.0f, resampleWork);
        clock.Mark(Stage::Resampling);
        stage.SetRange(0.05f, 0.5f);
        flow->Compute(*flowField, *previousFrame, *currentFrame, 1);
        currentFrameMade = true;
        clock.Mark(Stage::Flow);
        AdvectStrokes(*flowField);
        clock.Mark(Stage::Advection);
      }
      span = 0.5f;
      at = 0.5f;
    }
    // Each stage's range begins where the last one ended.
    auto next = [&](float size) {
      stage.SetRange(at, at + size);
      at += size;
    };
    const float d = span * 0.05f;

    next(d);
    if (currentFrameMade) {
      ReportProgress(1.0f);  // the luminance already holds this source
    } else {
      luminance->ForEachPixelFrom(*source, toLuminance);
    }
    clock.Mark(Stage::Luminance);
    if (previousFrame != nullptr) {
      next(span * 0.025f);
      if (currentFrameMade) {
        previousFrame->ConvertPartFrom(0, 0, *currentFrame, 0, 0, currentFrame->width,
                                       currentFrame->height);
        ReportProgress(1.0f);
      } else {
        Resample(*previousFrame, *luminance, BSplineFilter, 2.0f, resampleWork);
      }
      next(span * 0.025f);
      FloatToUShortOperation toUShort;
      smoothed->ForEachPixelFrom(*previousFrame, toUShort);
    } else {
      next(d);
      Resample(*smoothed, *luminance, BSplineFilter, 2.0f, resampleWork);
      for (int y = 0; y < smoothed->height; ++y) {
        uint8_t* row = smoothed->PixelAddress(0, y);
        for (int x = 0; x < smoothed->width; ++x) {
          uint16_t v;
          std::memcpy(&v, row + 2 * x, 2);
          v = static_cast<uint16_t>((v % 256) * 256);
          std::memcpy(row + 2 * x, &v, 2);
        }
      }
    }
    clock.Mark(Stage::Resampling);
    next(d);
    GaussianBlur(*smoothed, settings.smoothingWidth);
    clock.Mark(Stage::Smoothing);
    next(d);
    Gradient(*directions, *smoothed);
    ClearDirectionRing(*directions);
    clock.Mark(Stage::Gradient);
    next(d);
    FillFlatDirections(*directions);
    clock.Mark(Stage::FlatFill);
    next(d);
    MakeEdges(*edgeMap, *smoothed);
    clock.Mark(Stage::Edges);
    next(span * 0.1f);
    if (firstFrame != 1) CullStrokes(*luminance);
    clock.Mark(Stage::Cull);
    next(span * 0.65f);
    UpdateStrokes();
    clock.Mark(Stage::UpdateAndPlacement);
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
  for (int i = 0; i < count; ++i, destination += destinationStep, source += sourceStep) {
    destination[0] = Luminance(source);
  }
}

void FloatToUShortOperation::Apply(uint8_t* destination, const uint8_t* source) {
  FloatToUShortSample(destination, source);
}

void FloatToUShortOperation::ApplyRow(uint8_t* destination, const uint8_t* source, int count,
                                      int destinationStep, int sourceStep) {
  for (int i = 0; i < count; ++i, destination += destinationStep, source += sourceStep) {
    FloatToUShortSample(destination, source);
  }
}

void SubrangeReporter::Report(float fraction) {
  if (outer != nullptr) outer->Report(lo + (hi - lo) * fraction);
}

}  // namespace vellicor
