// ScanTriangle with any vertices, finite or not, through the library's span routines and
// through a routine of its own: no covered column outside the target is ever visited,
// and nothing is written outside the target's pixels.
#include <cstdlib>

#include "strokes/PaintSpan.h"
#include "strokes/ScanTriangle.h"
#include "strokes/tests/fuzz/StrokeTarget.h"

namespace {

int gWidth = 0;

void CheckColumn(vellicor::PaintContext*, int16_t x, int16_t, float, float) {
  if (x < 0 || x >= gWidth) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellicor;
  fuzz::Input in(data, size);
  fuzz::StrokeTarget target(in);
  StrokeRenderer& renderer = fuzz::Renderer();
  // The context as RenderStroke leaves it: a brush and a mip level within its levels.
  PaintContext& context = target.context;
  context.target = &target.image;
  context.brush = renderer.Brush(in.U8() % renderer.brushCount);
  context.brushLevel = static_cast<float>(in.U8() % 32) * 0.25f;
  if (context.brushLevel > static_cast<float>(context.brush->count - 1)) {
    context.brushLevel = static_cast<float>(context.brush->count - 1);
  }
  const SpanRoutine routines[3] = {PaintSpanNearest, PaintSpanTrilinear, CheckColumn};
  gWidth = target.width;
  for (int triangle = 0; triangle < 4 && !in.empty(); ++triangle) {
    TexVertex v[3];
    for (TexVertex& p : v) {
      p.x = in.AnyFloat();
      p.y = in.AnyFloat();
      // Texture coordinates as a stroke's corners have them, or anything.
      const uint8_t uv = in.U8();
      p.u = uv < 128 ? static_cast<float>(uv & 1) : in.AnyFloat();
      p.v = uv < 128 ? static_cast<float>((uv >> 1) & 1) : in.AnyFloat();
    }
    ScanTriangle(v, &context, target.width, target.height, routines[in.U8() % 3]);
  }
  target.frame.CheckGuards("ScanTriangle");
  return 0;
}
