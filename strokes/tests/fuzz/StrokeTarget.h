// What the two stroke fuzz targets share: a renderer holding both built-in families,
// aimed at a guarded frame of the input's choosing.
#pragma once

#include "brushes/BrushLibrary.h"
#include "image/KyImage.h"
#include "strokes/StrokeRenderer.h"
#include "tests/fuzz/FuzzSupport.h"

namespace vellicor::fuzz {

inline StrokeRenderer& Renderer() {
  static StrokeRenderer* renderer = [] {
    auto* r = new StrokeRenderer(nullptr);
    static BrushLibrary library;
    library.RegisterFamily(*r, "oily");
    library.RegisterFamily(*r, "chalk");
    return r;
  }();
  return *renderer;
}

// A target of 1 x 1 to 64 x 64 pixels, rows padded by 0 to 15 bytes, stored top-down
// or bottom-up, and the paint of one stroke: what the painter would hand over.
struct StrokeTarget {
  explicit StrokeTarget(Input& in)
      : width(in.Side(64)), height(in.Side(64)), frame(width, height, 4, in.U8() % 16),
        image(frame.pixels(), width, height, frame.rowBytes(), 4, UChar, in.U8() & 1) {
    frame.Fill(in.U8());
    context.highQuality = in.U8() & 1;
    context.opacity = static_cast<float>(in.U8()) / 255.0f;
    for (uint8_t& c : context.colourA) c = in.U8();
    for (uint8_t& c : context.colourB) c = in.U8();
    context.flags = in.U8();
    Renderer().SetTarget(&image);
  }
  ~StrokeTarget() { Renderer().SetTarget(nullptr); }

  int width, height;
  GuardedFrame frame;
  KyImage image;
  PaintContext context;
};

}  // namespace vellicor::fuzz
