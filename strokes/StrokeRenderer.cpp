#include "strokes/StrokeRenderer.h"

#include <cmath>
#include <cstdio>

#include "image/Owned.h"
#include "imagefile/ImageList.h"
#include "strokes/PaintSpan.h"
#include "strokes/ScanTriangle.h"

namespace vellicor {
namespace {

// 1 / ln 2, rounded to single precision.
constexpr float kInverseLn2 = static_cast<float>(1.4426950408889634);

bool IsPaintImage(const KyImage* image) {
  return image != nullptr && image->data != nullptr && image->channels == 4 &&
         image->pixelType == UChar && image->width >= 1 && image->height >= 1;
}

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
  if (width == 0.0f) return;
  if (!IsPaintImage(target)) return;

  const float dx = x1 - x0;
  const float dy = y1 - y0;
  const float lengthSquared = dx * dx + dy * dy;
  const float length = std::sqrt(lengthSquared);
  const float half = width * 0.5f;

  // Cull over both endpoints: a stroke is skipped only when both ends lie more than
  // half its width beyond the same side of the target.
  const float targetWidth = static_cast<float>(target->width);
  const float targetHeight = static_cast<float>(target->height);
  if (!(x0 + half > 0.0f || x1 + half > 0.0f)) return;
  if (!(x0 - half < targetWidth || x1 - half < targetWidth)) return;
  if (!(y0 + half > 0.0f || y1 + half > 0.0f)) return;
  if (!(y0 - half < targetHeight || y1 - half < targetHeight)) return;

  const ImageList* brush = Brush(brushIndex);
  if (brush == nullptr) return;
  const SpanRoutine spanRoutine =
      context.highQuality == 1 ? PaintSpanTrilinear : PaintSpanNearest;

  // Mip level: log2 of how many times the brush image is larger than the stroke, in
  // the stroke's tighter direction.
  const float alongRatio = length / static_cast<float>(brush->width);
  const float acrossRatio = width / static_cast<float>(brush->height);
  const float scale = alongRatio < acrossRatio ? alongRatio : acrossRatio;
  float level = std::log(1.0f / scale) * kInverseLn2;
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

  const TexVertex first[3] = {
      {x0 - ox, y0 - oy, 0.0f, 0.0f},
      {x0 + ox, y0 + oy, 0.0f, 1.0f},
      {x1 + ox, y1 + oy, 1.0f, 1.0f},
  };
  const TexVertex second[3] = {
      {x0 - ox, y0 - oy, 0.0f, 0.0f},
      {x1 - ox, y1 - oy, 1.0f, 0.0f},
      {x1 + ox, y1 + oy, 1.0f, 1.0f},
  };
  ScanTriangle(first, &context, target->width, target->height, spanRoutine);
  ScanTriangle(second, &context, target->width, target->height, spanRoutine);
}

}  // namespace vellicor
