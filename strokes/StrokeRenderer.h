// The stroke renderer: paints one straight brush stroke as two textured triangles.
//
// The painter owns one renderer per source size, fills a PaintContext per stroke and
// calls RenderStroke. The brush library fills the brush slots with SetBrushFromList,
// appending at index brushCount. Every slot holds its own ImageList of views onto the
// brush's level images (image 0 full size, each further image a smaller mip level), so
// registering a brush never copies pixels.
//
// Brush images are read with their columns along the stroke (u) and their rows across
// it (v). The target and every brush level are 4-channel UChar images, alpha first.
//
// RenderStroke paints one stroke at a time; PrepareStroke and PaintRows let the
// painter paint bands of rows on several threads at once (see there).
#pragma once

#include <cstdint>

#include "image/KyImage.h"

namespace vellicor {

class ImageList;
struct PaintContext;

// Called by the scan converter for every covered pixel (x, y) of the target with the
// stroke's texture coordinates there.
using SpanRoutine = void (*)(PaintContext* context, int16_t x, int16_t y, float u, float v);

// PaintContext::flags bit: paint colourB through the brush's second coverage channel
// on top of colourA. No other bit is read by stroke painting.
inline constexpr uint8_t kTwoColour = 4;

// The paint parameters of one stroke. The painter writes opacity, the colours, flags
// and highQuality; RenderStroke writes target, brush, spanRoutine and brushLevel.
struct PaintContext {
  KyImage* target = nullptr;            // copy of the renderer's target
  const ImageList* brush = nullptr;     // the brush of this stroke
  SpanRoutine spanRoutine = nullptr;    // the per-pixel routine of this stroke
  float brushLevel = 0;                 // fractional mip level, 0 = full size
  float opacity = 1;                    // 0..1, multiplies the brush coverage
  uint8_t colourA[3] = {0, 0, 0};       // red, green, blue
  uint8_t colourB[3] = {0, 0, 0};       // red, green, blue; two-colour painting only
  uint8_t flags = 8;                    // kTwoColour selects two-colour painting
  int32_t highQuality = 0;              // 1: trilinear brush sampling, else nearest
};

// A stroke RenderStroke has set up and not yet painted: the corners of its rectangle
// (start -, start +, end +, end -, the two triangles being corners 0 1 2 and 0 3 2) and
// the rows of the target it can touch, for painting it band by band.
struct StrokeShape {
  float x[4] = {};
  float y[4] = {};
  int32_t firstRow = 0;   // within the target; firstRow > lastRow: paints nothing
  int32_t lastRow = -1;
};

class StrokeRenderer {
 public:
  // No brush slots yet; `target` may be null (see SetTarget).
  explicit StrokeRenderer(KyImage* target);
  // Deletes every brush list, as ClearBrushes.
  virtual ~StrokeRenderer();

  StrokeRenderer(const StrokeRenderer&) = delete;
  StrokeRenderer& operator=(const StrokeRenderer&) = delete;

  // The image strokes are painted into (4-channel UChar, alpha first); null detaches.
  void SetTarget(KyImage* image);

  // Stores in slot `index` a new list of views onto the images of `list`, growing the
  // slot array to index + 1 slots (new ones empty) when index >= brushCount, and
  // deletes the brush the slot held before. Pixels are shared, never copied: `list`'s
  // images must outlive the slot. Throws KyErr 1 when memory runs out; the slot then
  // keeps its previous brush (the array may already have grown). A negative index, or
  // a list whose images are not all 4-channel UChar of at least 1 x 1 pixels, is
  // refused with one line on stderr and changes nothing.
  void SetBrushFromList(int index, const ImageList& list);

  // Deletes every brush list and the slot array; brushCount becomes 0.
  void ClearBrushes();

  // The brush in slot `index`, or null for an empty slot or an index out of range.
  const ImageList* Brush(int index) const;

  // Paints the stroke from (x0, y0) to (x1, y1), target pixels, `width` pixels wide,
  // with brush slot `brushIndex`, into the target, and records in `context` the
  // target, brush, span routine and mip level it used. A zero width, a stroke further
  // than half its width outside the target at both ends, a missing target or an empty
  // or unknown brush slot paint nothing.
  void RenderStroke(float x0, float y0, float x1, float y1, int brushIndex, float width,
                    PaintContext& context);

  // RenderStroke in two halves. PrepareStroke does everything but the painting: it
  // records in `context` what RenderStroke records and describes the stroke in
  // `shape`, and is false when RenderStroke would paint nothing. PaintRows then paints
  // the rows rowBegin .. rowEnd - 1 of it. Painting every band of rows of a frame's
  // strokes, each band's strokes in their order, paints what RenderStroke stroke after
  // stroke paints, so bands can be painted at once. Both only read the renderer.
  bool PrepareStroke(float x0, float y0, float x1, float y1, int brushIndex, float width,
                     PaintContext& context, StrokeShape& shape) const;
  void PaintRows(const StrokeShape& shape, const PaintContext& context, int32_t rowBegin,
                 int32_t rowEnd) const;

  KyImage* target = nullptr;      // not owned
  int32_t brushCount = 0;         // number of brush slots
  ImageList** brushes = nullptr;  // brushCount slots, owned; a slot may be null
};

}  // namespace vellicor
