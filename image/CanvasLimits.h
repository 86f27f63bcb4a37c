// The sizes of canvas the painter can paint, here at the bottom of the layers so that the
// front ends can turn other frames away without reaching into the painter.
#pragma once

namespace vellicor {

// Canvases outside this range cannot be painted: the half-resolution analysis needs at
// least 4 pixels a side, and stroke positions are 16-bit quarter pixels.
inline constexpr int kMinCanvasSide = 8;
inline constexpr int kMaxCanvasSide = 8191;

}  // namespace vellicor
