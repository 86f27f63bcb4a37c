// What the two stroke fuzz targets share: a renderer holding brushes shaped like the
// built-in ones, aimed at a guarded frame of the input's choosing.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "image/KyImage.h"
#include "strokes/StrokeRenderer.h"
#include "strokes/tests/StrokeFixtures.h"
#include "tests/fuzz/FuzzSupport.h"

namespace vellicor::fuzz {

// Brushes made here, as the stroke library knows no brush library: mip-mapped levels
// halved down to one or two pixels, wide and narrow, many levels and one, one stored
// bottom-up, with coverage bytes of every value in both channels.
inline StrokeRenderer& Renderer() {
  static StrokeRenderer* renderer = [] {
    auto* r = new StrokeRenderer(nullptr);
    static std::vector<std::unique_ptr<test::TestBrush>> brushes;
    struct Shape {
      int width, height, levels, bottomUp;
    };
    const Shape shapes[] = {{250, 177, 7, 0}, {250, 160, 7, 0}, {126, 57, 4, 0},
                            {209, 57, 4, 1},  {31, 9, 3, 0},    {1, 1, 1, 0}};
    const test::TestBrush::Coverage coverage = [](int level, int x, int y) {
      const int c = (x * 37 + y * 91 + level * 53) & 0xff;
      return std::array<uint8_t, 2>{static_cast<uint8_t>(c), static_cast<uint8_t>(c ^ 0x5a)};
    };
    for (const Shape& shape : shapes) {
      brushes.push_back(std::make_unique<test::TestBrush>(
          test::TestBrush::Halving(shape.width, shape.height, shape.levels), coverage,
          shape.bottomUp));
      r->SetBrushFromList(r->brushCount, *brushes.back()->list);
    }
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
