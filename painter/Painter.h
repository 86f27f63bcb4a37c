// The per-sequence painter: analysis images sized after the canvas, the persistent
// stroke field and the staged per-frame pipeline that repaints every frame as strokes.
#pragma once

#include <cstdint>

#include "image/CanvasLimits.h"  // kMinCanvasSide, kMaxCanvasSide
#include "image/KyImage.h"
#include "image/Progress.h"
#include "painter/PainterSettings.h"
#include "painter/Stroke.h"

namespace vellicor {

class StrokeRenderer;
class BrushLibrary;
class OpticalFlow;
class ResampleWork;
struct PaintContext;
struct StrokeShape;

// Seconds spent in each stage of PaintFrame, added up over the frames painted while a
// painter's stageTimes points here (for benchmarks; null costs nothing).
struct PainterStageTimes {
  enum Stage {
    Luminance,
    Resampling,
    Flow,
    Advection,
    Smoothing,
    Gradient,
    FlatFill,
    Edges,
    Cull,           // strokes off the canvas or too short deleted
    Burial,         // strokes under established ones marked as dying
    TargetLengths,  // new target lengths drawn
    Update,         // colour, direction and length brought toward the frame
    Coverage,       // the canvas the strokes cover, for the placement
    Placement,      // new strokes where the canvas is bare
    Shuffle,        // the new strokes' painting order
    Painting,
    kStages
  };
  double seconds[kStages] = {};
  int frames = 0;
  int64_t deleted = 0;  // strokes the culls deleted
  int64_t placed = 0;   // strokes the placements added
};

class Painter {
 public:
  Painter();
  virtual ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  // Makes `canvas` the image to paint into and rebuilds the analysis images when its
  // size changed. Throws KyErr 5 for a canvas that is not four-channel UChar (and for
  // none), 4 when the brush library has no families, 1 for missing memory; a failed
  // rebuild leaves nothing half made. A canvas smaller than kMinCanvasSide or larger
  // than kMaxCanvasSide on a side is accepted but gets no analysis images, and
  // PaintFrame then leaves it as it is.
  void SetCanvas(KyImage* canvas, int withFlow = 1);

  // Paints one frame onto the canvas. A source that is not four-channel UChar of the
  // canvas size paints nothing. Analysis and stroke update report through
  // `analysisReporter`, painting through `paintReporter` (either may be null); the
  // latter stays installed as the process-wide reporter on return.
  void PaintFrame(const KyImage* source, const PainterSettings& settings,
                  ProgressReporter* analysisReporter, ProgressReporter* paintReporter);

  // Drops the brushes registered with the renderer; the next frame registers anew.
  void ResetBrushes();
  // Empties the stroke field; the next placement builds a new one.
  void FreeStrokes();
  // 1: the next frame starts a new painting (no flow, no culling, full-length strokes).
  void SetFirstFrame(int value);

  // True when SetCanvas built the analysis images and frames can be painted.
  bool CanPaint() const { return directions != nullptr; }

  // --- stroke field steps, run by PaintFrame (public for tests) ---
  void AllocateStrokes(int sourceWidth, int sourceHeight);
  void AdvectStrokes(const KyImage& flowImage);
  void CullStrokes(KyImage& mask);
  void AdjustTargetLengths();
  void UpdateStrokes();
  void PlaceStrokes();
  void StampCoverage(KyImage& mask, const Stroke& stroke, float factor, float strokeScale,
                     float reach) const;
  void InitStroke(Stroke& stroke, float px, float py);
  void InitStrokeWithColour(Stroke& stroke, float px, float py);
  void RegisterFamilyIfNeeded();

  // --- painting ---
  void RenderStrokes();
  void PaintOneStroke(Stroke& stroke, PaintContext& context);
  // PaintOneStroke up to the painting: false when the stroke paints nothing.
  bool PrepareOneStroke(Stroke& stroke, PaintContext& context, StrokeShape& shape);

  Stroke* strokes = nullptr;       // the stroke field, owned
  int32_t strokeCount = 0;         // strokes in use
  int32_t strokeCapacity = 0;      // records the array holds; 0 without an array
  float scale = 4.0f;              // fixed-point factor of stroke positions and lengths
  KyImage* canvas = nullptr;       // painted into (the host's output), not owned
  KyImage* edgeMap = nullptr;      // w/2 x h/2, 1 UChar: edge strengths
  KyImage* luminance = nullptr;    // w x h, 1 UChar: source luminance, then coverage mask
  KyImage* previousFrame = nullptr;  // w/2 x h/2, 1 Float: kept for the next frame's flow
  KyImage* currentFrame = nullptr;   // w/2 x h/2, 1 Float: this frame, for the flow
  KyImage* smoothed = nullptr;     // w/2 x h/2, 1 UShort: smoothed luminance x 256
  KyImage* flowField = nullptr;    // w/2 x h/2, 2 Float: motion previous -> this frame
  StrokeRenderer* renderer = nullptr;  // owned
  KyImage* directions = nullptr;   // w/2 x h/2, 2 UChar: direction image
  const KyImage* source = nullptr; // source of the current PaintFrame, not owned
  BrushLibrary* library = nullptr; // owned
  int32_t width = 0;               // canvas size the images were made for
  int32_t height = 0;
  PainterSettings settings;        // copy of the current frame's settings
  int32_t familyBrushCount = 0;    // brushes registered with the renderer; 0 = none
  int32_t firstFrame = 1;          // 1 while the stroke field is being built anew
  OpticalFlow* flow = nullptr;     // for w/2 x h/2, owned
  ResampleWork* resampleWork = nullptr;  // resampler buffers kept between frames, owned
  PainterStageTimes* stageTimes = nullptr;  // not owned; when set, PaintFrame times stages
  uint32_t randomState = 0;        // this painting's random generator state between frames
  // Rows of a band of stroke painting. painter_bench band:8 .. 128 at 1920 x 1080 on 15
  // cores: 16 to 32 rows paint fastest; taller bands leave threads idle where strokes
  // crowd, and shorter ones step the same rows of a stroke in more bands.
  int32_t bandRows = 32;

 private:
  void ReleaseAnalysis();
  // The two steps of CullStrokes.
  void DeleteStrokesOffCanvas();
  void BuryCoveredStrokes(KyImage& mask);
};

// Luminance byte of an alpha-first pixel: trunc((30 R + 59 G + 11 B) x 0.01).
class LuminanceOperation : public PixelOperation {
 public:
  void Apply(uint8_t* destination, const uint8_t* source) override;
  void ApplyRow(uint8_t* destination, const uint8_t* source, int count, int destinationStep,
                int sourceStep) override;
};

// Float sample to a 16-bit sample: (trunc(v + 0.5) mod 256) x 256.
class FloatToUShortOperation : public PixelOperation {
 public:
  void Apply(uint8_t* destination, const uint8_t* source) override;
  void ApplyRow(uint8_t* destination, const uint8_t* source, int count, int destinationStep,
                int sourceStep) override;
};

// Maps a stage's fractions into [lo, hi] of an outer reporter.
class SubrangeReporter : public ProgressReporter {
 public:
  explicit SubrangeReporter(ProgressReporter* outer) : outer(outer) {}
  void Report(float fraction) override;
  void SetRange(float low, float high) {
    lo = low;
    hi = high;
  }
  ProgressReporter* outer;
  float lo = 0;
  float hi = 1;
};

}  // namespace vellicor
