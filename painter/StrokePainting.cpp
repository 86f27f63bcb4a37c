// The painting pass: every stroke, oldest on top, through the stroke renderer with its
// reach eased toward the nearest edge, its jittered colours and its own brush.
#include <cstddef>
#include <new>

#include "brushes/BrushLibrary.h"
#include "image/Parallel.h"
#include "image/Progress.h"
#include "painter/Colour.h"
#include "painter/EdgeReach.h"
#include "painter/Painter.h"
#include "painter/Random.h"
#include "painter/detail/BandLists.h"
#include "painter/detail/StrokeMath.h"
#include "strokes/StrokeRenderer.h"

namespace vellicor {

using painter_detail::StrokeUnit;
using painter_detail::ToByte;
using painter_detail::ToFixed;
using painter_detail::ToFixedNearest;

namespace {

float Clamp01(float v) {
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

float JitterHue(float h, const float range[2]) {
  if (h == kUndefinedHue) return h;
  h += RandomRange(range[0], range[1]);
  if (h < 0.0f) h += 360.0f;
  if (h > 360.0f) h -= 360.0f;
  return h;
}

void StoreColour(const Hsv& c, uint8_t out[3]) {
  const Rgb rgb = HsvToRgb(c.h, c.s, c.v);
  out[0] = ToByte(rgb.r * 255.0f + 0.5f);
  out[1] = ToByte(rgb.g * 255.0f + 0.5f);
  out[2] = ToByte(rgb.b * 255.0f + 0.5f);
}

}  // namespace

namespace {

// The strokes set up and painted together: enough to keep every thread busy, few
// enough that their records stay small (about 90 bytes a stroke).
constexpr int32_t kBatchStrokes = 8192;

struct PreparedStroke {
  StrokeShape shape;
  PaintContext context;
  bool ready = false;  // false: the stroke paints nothing
};

// An array from the throwing allocator that keeps its records between batches.
template <typename T>
class Records {
 public:
  Records() = default;
  ~Records() { FreeMemory(data_); }
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
  // At least `count` records; the old ones are not kept.
  T* Reserve(std::size_t count) {
    if (count > capacity_) {
      if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw KyErrMemory;
      T* grown = static_cast<T*>(AllocOrThrow(count * sizeof(T)));
      FreeMemory(data_);
      data_ = grown;
      capacity_ = count;
    }
    return data_;
  }

 private:
  T* data_ = nullptr;
  std::size_t capacity_ = 0;
};

}  // namespace

// Strokes are blended in their order, so the canvas is split instead of the stroke
// list: each band of rows paints every stroke that touches it, in the stroke order,
// clipped to its rows, and bands never share a pixel. A batch of strokes is first set
// up on all threads (each stroke re-seeds the generator, so setting one up does not
// depend on the others), then its bands are painted on all threads.
void Painter::RenderStrokes() {
  PaintContext base;
  base.highQuality = settings.highQuality;
  base.opacity = 1.0f;
  base.flags = 8;
  const float total = static_cast<float>(strokeCount);
  Records<PreparedStroke> preparedRecords;
  uint32_t stateAfterLast = RandomState();

  for (int32_t hi = strokeCount - 1; hi >= 0; hi -= kBatchStrokes) {
    const int32_t lo = hi >= kBatchStrokes ? hi - kBatchStrokes + 1 : 0;
    const int32_t count = hi - lo + 1;
    // The hooks hear what a pass stroke after stroke would tell them, in that order.
    for (int32_t i = hi; i >= lo; --i) {
      if (i % 1000 == 0) ReportProgress(static_cast<float>(strokeCount - 1 - i) / total);
      if (i % 500 == 0) CheckAbort();
    }

    PreparedStroke* prepared = preparedRecords.Reserve(static_cast<std::size_t>(count));
    ParallelFor(count, 64, [&](int begin, int end) {
      for (int k = begin; k < end; ++k) {
        const int32_t i = hi - k;
        PreparedStroke* record = new (prepared + k) PreparedStroke;
        record->context = base;
        record->ready = PrepareOneStroke(strokes[i], record->context, record->shape);
        // The generator is left where the last stroke painted leaves it.
        if (i == 0) stateAfterLast = RandomState();
      }
    });

    // Each band paints the strokes that touch it, in painting order.
    painter_detail::ForEachBandOfItems(
        count, canvas->height, bandRows,
        [&](int32_t k, int* firstRow, int* lastRow) {
          const PreparedStroke& record = prepared[k];
          *firstRow = record.ready ? record.shape.firstRow : 0;
          *lastRow = record.ready ? record.shape.lastRow : -1;
        },
        [&](int rowBegin, int rowEnd, const int32_t* first, const int32_t* last) {
          for (const int32_t* e = first; e < last; ++e) {
            const PreparedStroke& record = prepared[*e];
            renderer->PaintRows(record.shape, record.context, rowBegin, rowEnd);
          }
        });
  }
  SeedRandom(static_cast<int32_t>(stateAfterLast));
  ReportProgress(1.0f);
}

void Painter::PaintOneStroke(Stroke& stroke, PaintContext& context) {
  StrokeShape shape;
  if (PrepareOneStroke(stroke, context, shape)) {
    renderer->PaintRows(shape, context, 0, canvas->height);
  }
}

bool Painter::PrepareOneStroke(Stroke& stroke, PaintContext& context, StrokeShape& shape) {
  const painter_detail::Unit u = StrokeUnit(stroke);
  const float qx = static_cast<float>(stroke.x) / scale;
  const float qy = static_cast<float>(stroke.y) / scale;
  const float l = static_cast<float>(stroke.length) / scale;
  EdgeReach reach;
  MeasureToEdge(qx, qy, l, u.c, u.s, *source, *edgeMap, reach);
  if (!reach.forwardLeft) {
    const float f = static_cast<float>(stroke.forward) / scale;
    stroke.forward = ToFixedNearest((f + (reach.forward - f) * settings.lengthRate) * 4.0f);
  }
  if (!reach.backwardLeft) {
    const float b = static_cast<float>(stroke.backward) / scale;
    stroke.backward = ToFixedNearest((b + (reach.backward - b) * settings.lengthRate) * 4.0f);
  }
  const float f = static_cast<float>(stroke.forward) / scale;
  const float b = static_cast<float>(stroke.backward) / scale;
  float x1 = qx + f * u.c, y1 = qy + f * u.s;
  float x0 = qx - b * u.c, y0 = qy - b * u.s;

  SeedRandom(stroke.seed);
  context.flags = ToByte(settings.paintFlags);

  const Hsv base = RgbToHsv(static_cast<float>(stroke.red) / 255.0f,
                            static_cast<float>(stroke.green) / 255.0f,
                            static_cast<float>(stroke.blue) / 255.0f);
  Hsv a = base;
  a.h = JitterHue(a.h, settings.hueJitterA);
  if (a.s != 0.0f) a.s = Clamp01(a.s + RandomRange(settings.saturationJitterA[0],
                                                   settings.saturationJitterA[1]));
  if (RandomRange(0.0f, 1.0f) < 0.5f) {
    a.v += RandomRange(-settings.valueJitterA[0], -settings.valueJitterA[1]);
  } else {
    a.v += RandomRange(settings.valueJitterA[0], settings.valueJitterA[1]);
  }
  a.v = Clamp01(a.v);
  StoreColour(a, context.colourA);

  Hsv c = base;
  c.h = JitterHue(c.h, settings.hueJitterB);
  // Colour B keeps its saturation, but the draw is still made.
  if (c.s != 0.0f) c.s = Clamp01(c.s + RandomRange(0.0f, 0.0f));
  const float low = settings.valueJitterB[0];
  const float high = settings.valueJitterB[1];
  const float bound = low + (high - low) * BrightnessRamp(c.v);
  const float m = RandomRange(low, bound);
  c.v = RandomRange(0.0f, 1.0f) < 0.5f ? c.v + m : c.v - m;
  c.v = Clamp01(c.v);
  StoreColour(c, context.colourB);

  context.opacity = static_cast<float>(stroke.alpha) * settings.opacity * (1.0f / 255.0f);

  const int k = TruncToInt32(
      RandomRange(1.0f, static_cast<float>(familyBrushCount) + 0.95f));
  const int slot = library->BrushSlot(settings.familyName, k);
  if (slot < 0) return false;  // no family registered: nothing to paint with

  const float ratio = static_cast<float>(canvas->width) / static_cast<float>(source->width);
  x1 *= ratio;
  y1 *= ratio;
  x0 *= ratio;
  y0 *= ratio;
  const float w = ((f + b) / (static_cast<float>(stroke.targetLength) / scale)) *
                  (static_cast<float>(stroke.width) / scale) * ratio;
  return renderer->PrepareStroke(x1, y1, x0, y0, slot, w, context, shape);
}

}  // namespace vellicor
