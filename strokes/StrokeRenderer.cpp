#include "strokes/StrokeRenderer.h"

#include <cmath>
#include <cstdio>

#include "image/Owned.h"
#include "imagefile/ImageList.h"
#include "strokes/PaintSpan.h"
#include "strokes/PortableLog.h"
#include "strokes/ScanTriangle.h"

namespace vellicor {
namespace {

// 1 / ln 2, rounded to single precision.
constexpr float kInverseLn2 = static_cast<float>(1.4426950408889634);

bool IsPaintImage(const KyImage* image) {
  return image != nullptr && image->data != nullptr && image->channels == 4 &&
         image->pixelType == UChar && image->width >= 1 && image->height >= 1;
}

// A stroke's quad as the two triangles the scan converter paints, corners 0-1-2 and
// 0-3-2, textured with the brush's u along the stroke and v across it.
struct StrokeTriangles {
  explicit StrokeTriangles(const StrokeShape& shape)
      : first{{shape.x[0], shape.y[0], 0.0f, 0.0f},
              {shape.x[1], shape.y[1], 0.0f, 1.0f},
              {shape.x[2], shape.y[2], 1.0f, 1.0f}},
        second{{shape.x[0], shape.y[0], 0.0f, 0.0f},
               {shape.x[3], shape.y[3], 1.0f, 0.0f},
               {shape.x[2], shape.y[2], 1.0f, 1.0f}} {}
  TexVertex first[3];
  TexVertex second[3];
};

bool IsBrushList(const ImageList& list) {
  if (list.count < 1 || list.images == nullptr) return false;
  for (int i = 0; i < list.count; ++i) {
    if (!IsPaintImage(list.images[i])) return false;
  }
  return true;
}

}  // namespace

StrokeRenderer::StrokeRenderer(KyImage* image) { SetTarget(image); }

StrokeRenderer::~StrokeRenderer() { ClearBrushes(); }

void StrokeRenderer::SetTarget(KyImage* image) {
  // Painting writes four bytes per pixel: anything else would be written past.
  if (image != nullptr && !IsPaintImage(image)) {
    std::fputs("StrokeRenderer target must be a 4-channel UChar image\n", stderr);
    target = nullptr;
    return;
  }
  target = image;
}

void StrokeRenderer::SetBrushFromList(int index, const ImageList& list) {
  if (index < 0 || !IsBrushList(list)) {
    std::fputs("SetBrushFromList needs a slot index of 0 or more and 4-channel UChar images\n",
               stderr);
    return;
  }
  if (index >= brushCount) {
    if (index == INT32_MAX) throw KyErrMemory;  // index + 1 slots cannot be counted
    const int grown = index + 1;
    auto** slots = static_cast<ImageList**>(
        AllocOrThrow(sizeof(ImageList*) * static_cast<std::size_t>(grown)));
    for (int i = 0; i < grown; ++i) slots[i] = i < brushCount ? brushes[i] : nullptr;
    FreeMemory(brushes);
    brushes = slots;
    brushCount = grown;
  }
  ImageList* views = MakeOwned<ImageList>(list);
  DeleteOwned(brushes[index]);
  brushes[index] = views;
}

void StrokeRenderer::ClearBrushes() {
  for (int i = 0; i < brushCount; ++i) DeleteOwned(brushes[i]);
  FreeMemory(brushes);
  brushes = nullptr;
  brushCount = 0;
}

const ImageList* StrokeRenderer::Brush(int index) const {
  if (index < 0 || index >= brushCount) return nullptr;
  return brushes[index];
}

void StrokeRenderer::RenderStroke(float x0, float y0, float x1, float y1, int brushIndex,
                                  float width, PaintContext& context) {
  StrokeShape shape;
  if (!PrepareStroke(x0, y0, x1, y1, brushIndex, width, context, shape)) return;
  // Every row, whatever the shape's row range says: the plain form PaintRows is held to.
  const StrokeTriangles triangles(shape);
  ScanTriangle(triangles.first, &context, target->width, target->height, context.spanRoutine);
  ScanTriangle(triangles.second, &context, target->width, target->height, context.spanRoutine);
}

bool StrokeRenderer::PrepareStroke(float x0, float y0, float x1, float y1, int brushIndex,
                                   float width, PaintContext& context,
                                   StrokeShape& shape) const {
  if (width == 0.0f) return false;
  if (!IsPaintImage(target)) return false;

  const float dx = x1 - x0;
  const float dy = y1 - y0;
  const float lengthSquared = dx * dx + dy * dy;
  const float length = std::sqrt(lengthSquared);
  const float half = width * 0.5f;

  // Cull over both endpoints: a stroke is skipped only when both ends lie more than
  // half its width beyond the same side of the target.
  const float targetWidth = static_cast<float>(target->width);
  const float targetHeight = static_cast<float>(target->height);
  if (!(x0 + half > 0.0f || x1 + half > 0.0f)) return false;
  if (!(x0 - half < targetWidth || x1 - half < targetWidth)) return false;
  if (!(y0 + half > 0.0f || y1 + half > 0.0f)) return false;
  if (!(y0 - half < targetHeight || y1 - half < targetHeight)) return false;

  const ImageList* brush = Brush(brushIndex);
  if (brush == nullptr) return false;
  const SpanRoutine spanRoutine =
      context.highQuality == 1 ? PaintSpanTrilinear : PaintSpanNearest;

  // Mip level: log2 of how many times the brush image is larger than the stroke, in
  // the stroke's tighter direction. The log is our own, so that every platform paints
  // the same blend between levels.
  const float alongRatio = length / static_cast<float>(brush->width);
  const float acrossRatio = width / static_cast<float>(brush->height);
  const float scale = alongRatio < acrossRatio ? alongRatio : acrossRatio;
  float level = PortableLog(1.0f / scale) * kInverseLn2;
  if (!(level >= 0.0f)) level = 0.0f;  // a NaN from a negative width counts as full size
  const float lastLevel = static_cast<float>(brush->count - 1);
  if (level > lastLevel) level = lastLevel;

  context.target = target;
  context.brush = brush;
  context.spanRoutine = spanRoutine;
  context.brushLevel = level;

  float ux = dx;
  float uy = dy;
  if (static_cast<double>(lengthSquared) > 1e-10) {
    ux = dx / length;
    uy = dy / length;
  }
  const float ox = -uy * half;
  const float oy = ux * half;
  const float xs[4] = {x0 - ox, x0 + ox, x1 + ox, x1 - ox};
  const float ys[4] = {y0 - oy, y0 + oy, y1 + oy, y1 - oy};
  float top = ys[0];
  float bottom = ys[0];
  bool unordered = false;
  for (int i = 0; i < 4; ++i) {
    shape.x[i] = xs[i];
    shape.y[i] = ys[i];
    if (ys[i] < top) top = ys[i];
    if (ys[i] > bottom) bottom = ys[i];
    if (std::isnan(ys[i])) unordered = true;
  }
  // Every row the scan converter emits lies in floor(top) .. floor(bottom), held here
  // to the target's rows; a stroke with a NaN corner may get any of them.
  shape.firstRow = 0;
  shape.lastRow = target->height - 1;
  if (!unordered) {
    const float first = std::floor(top);
    const float last = std::floor(bottom);
    if (first > 0.0f) {
      shape.firstRow = first < targetHeight ? static_cast<int32_t>(first) : target->height;
    }
    if (last < targetHeight - 1.0f) shape.lastRow = last >= 0.0f ? static_cast<int32_t>(last) : -1;
  }
  return true;
}

void StrokeRenderer::PaintRows(const StrokeShape& shape, const PaintContext& context,
                               int32_t rowBegin, int32_t rowEnd) const {
  if (target == nullptr) return;
  if (rowBegin < shape.firstRow) rowBegin = shape.firstRow;
  if (rowEnd > shape.lastRow + 1) rowEnd = shape.lastRow + 1;
  if (rowBegin >= rowEnd) return;
  const StrokeTriangles triangles(shape);
  // The span routines take a context they could write; this one is only read.
  PaintContext paint = context;
  ScanTriangleRows(triangles.first, &paint, target->width, target->height, rowBegin, rowEnd,
                   context.spanRoutine);
  ScanTriangleRows(triangles.second, &paint, target->width, target->height, rowBegin, rowEnd,
                   context.spanRoutine);
}

}  // namespace vellicor
