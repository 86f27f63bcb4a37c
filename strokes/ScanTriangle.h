// The triangle scan converter behind every stroke.
#pragma once

#include <cstdint>

#include "strokes/StrokeRenderer.h"

namespace vellicor {

// A triangle corner in target pixels with its texture coordinates.
struct TexVertex {
  float x = 0;
  float y = 0;
  float u = 0;
  float v = 0;
};

// Sampling rule: pixel (x, y) is covered when the point (x, y) itself, with no
// half-pixel offset, lies in the triangle; rows are half-open at the bottom of each
// edge, columns inclusive at both ends, and a horizontal edge lying within 0.01 below a
// row is painted on that row once more.
//
// Calls spanRoutine(context, x, y, u, v) for every covered pixel inside width x height,
// rows top to bottom, columns left to right, with u and v interpolated linearly. Spans
// narrower than 1e-05 paint nothing. The row of the horizontal-edge span is not clamped
// to the target (the span routine clips it); columns and rows beyond 32767, which the
// 16-bit coordinates cannot carry, are never visited. `vertices` points at three.
void ScanTriangle(const TexVertex* vertices, PaintContext* context, int32_t width,
                  int32_t height, SpanRoutine spanRoutine);

// The same, emitting only the rows rowBegin .. rowEnd - 1 (which may lie outside the
// target): for every row in that range exactly the calls ScanTriangle makes there, so
// bands of rows painted one by one, in any order, paint what one call paints.
void ScanTriangleRows(const TexVertex* vertices, PaintContext* context, int32_t width,
                      int32_t height, int32_t rowBegin, int32_t rowEnd,
                      SpanRoutine spanRoutine);

}  // namespace vellicor
