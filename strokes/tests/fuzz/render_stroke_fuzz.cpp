// RenderStroke with any ends and widths, finite or not, any brush slot, into frames of
// 1 x 1 to 64 x 64 pixels: nothing is ever written outside the target's pixels.
#include "strokes/tests/fuzz/StrokeTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellicor;
  fuzz::Input in(data, size);
  fuzz::StrokeTarget target(in);
  StrokeRenderer& renderer = fuzz::Renderer();
  for (int stroke = 0; stroke < 8 && !in.empty(); ++stroke) {
    const float x0 = in.AnyFloat(), y0 = in.AnyFloat(), x1 = in.AnyFloat(), y1 = in.AnyFloat();
    const float width = in.AnyFloat();
    // Mostly a real slot, sometimes any number at all.
    const uint8_t pick = in.U8();
    const int brush = pick < 240 ? pick % renderer.brushCount : in.I32();
    renderer.RenderStroke(x0, y0, x1, y1, brush, width, target.context);
  }
  target.frame.CheckGuards("RenderStroke");
  return 0;
}
