/*
 * Paints one pixel per call through the painters of SpanPainters.h, after dropping coordinates
 * outside the target, and caches blend factors per opacity for them.
 */
#include "strokes/PaintSpan.h"

#include "strokes/detail/SpanPainters.h"

#include <cstring>

namespace vellicor {

namespace strokes_detail {

const TexelFactors* TexelFactorsFor(float opacity) {
  // One table per thread, so no lock is needed. The returned pointer stays with that thread's
  // table, and a later call with another opacity overwrites its contents.
  thread_local TexelFactors table;
  uint32_t bits;
  std::memcpy(&bits, &opacity, sizeof bits);
  // Comparing bits rather than floats lets a NaN opacity match itself instead of rebuilding all
  // 256 entries on each call.
  if (!table.built || table.opacityBits != bits) {
    for (int b = 0; b < 256; ++b) {
      table.factor[b] = kFactor[Coverage(static_cast<float>(b) * opacity)];
    }
    table.opacityBits = bits;
    table.built = true;
  }
  return &table;
}

}  // namespace strokes_detail

const float* CoverageTable() { return strokes_detail::kCoverage.data(); }

void BlendPixel(KyImage& image, int x, int y, uint8_t red, uint8_t green, uint8_t blue,
                uint8_t coverage) {
  const uint8_t colour[3] = {red, green, blue};
  strokes_detail::Blend(image.PixelAddress(x, y), colour, coverage);
}

void PaintSpanNearest(PaintContext* context, int16_t x, int16_t y, float u, float v) {
  const KyImage& target = *context->target;
  if (x < 0 || y < 0 || x >= target.width || y >= target.height) return;
  strokes_detail::NearestPainter{*context}(x, y, u, v);
}

void PaintSpanTrilinear(PaintContext* context, int16_t x, int16_t y, float u, float v) {
  const KyImage& target = *context->target;
  if (x < 0 || y < 0 || x >= target.width || y >= target.height) return;
  strokes_detail::TrilinearPainter{*context}(x, y, u, v);
}

}  // namespace vellicor
