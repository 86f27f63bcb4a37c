#include "strokes/StrokeRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "strokes/PaintSpan.h"
#include "strokes/tests/StrokeFixtures.h"
#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

using test::CaptureStderr;
using test::FilledImage;
using test::Pixel;
using test::PixelAt;
using test::TestBrush;

constexpr Pixel kClear = {0, 0, 0, 0};

std::array<uint8_t, 2> Full(int, int, int) { return {255, 255}; }

// A renderer over a transparent target with one brush in slot 0.
struct RendererFixture {
  RendererFixture(int width, int height, const TestBrush& brush)
      : target(FilledImage(width, height, kClear)), renderer(target.get()) {
    renderer.SetBrushFromList(0, *brush.list);
    context.colourA[0] = 200;
    context.colourA[1] = 100;
    context.colourA[2] = 50;
  }
  void Stroke(float x0, float y0, float x1, float y1, float width, int slot = 0) {
    renderer.RenderStroke(x0, y0, x1, y1, slot, width, context);
  }
  bool Painted(int x, int y) const { return PixelAt(*target, x, y)[0] != 0; }
  int PaintedCount() const {
    int n = 0;
    for (int y = 0; y < target->height; ++y) {
      for (int x = 0; x < target->width; ++x) n += Painted(x, y);
    }
    return n;
  }
  std::unique_ptr<KyImage> target;
  StrokeRenderer renderer;
  PaintContext context;
};

TEST(StrokeRenderer, BrushSlots) {
  const TestBrush a({{6, 4}, {3, 2}}, Full);
  const TestBrush b({{8, 5}}, Full);
  auto target = FilledImage(4, 4, kClear);
  StrokeRenderer renderer(target.get());
  EXPECT_EQ(renderer.brushCount, 0);

  renderer.SetBrushFromList(2, *a.list);  // grows to three slots, the first two empty
  ASSERT_EQ(renderer.brushCount, 3);
  EXPECT_EQ(renderer.Brush(0), nullptr);
  EXPECT_EQ(renderer.Brush(1), nullptr);
  const ImageList* slot = renderer.Brush(2);
  ASSERT_NE(slot, nullptr);
  EXPECT_NE(slot, a.list.get());  // a list of its own...
  ASSERT_EQ(slot->count, 2);
  EXPECT_EQ(slot->images[1]->data, a.levels[1]->data);  // ...sharing the pixels
  EXPECT_EQ(slot->width, 6);
  EXPECT_EQ(slot->height, 4);

  renderer.SetBrushFromList(renderer.brushCount, *b.list);  // appending
  renderer.SetBrushFromList(2, *b.list);                    // replacing
  EXPECT_EQ(renderer.brushCount, 4);
  EXPECT_EQ(renderer.Brush(2)->images[0]->data, b.levels[0]->data);
  EXPECT_EQ(renderer.Brush(4), nullptr);
  EXPECT_EQ(renderer.Brush(-1), nullptr);

  // Refused: a negative slot and a list the span routines cannot read.
  KyImage grey(6, 4, 1, UChar, 0);
  KyImage* greyImages[] = {&grey};
  const ImageList greyList(1, greyImages);
  const ImageList empty(0, nullptr);
  for (const auto& [index, list] : std::vector<std::pair<int, const ImageList*>>{
           {-1, a.list.get()}, {0, &greyList}, {7, &empty}}) {
    const std::string err = CaptureStderr([&] { renderer.SetBrushFromList(index, *list); });
    EXPECT_EQ(err,
              "SetBrushFromList needs a slot index of 0 or more and 4-channel UChar images\n");
  }
  EXPECT_EQ(renderer.brushCount, 4);
  EXPECT_EQ(renderer.Brush(0), nullptr);

  renderer.ClearBrushes();
  EXPECT_EQ(renderer.brushCount, 0);
  EXPECT_EQ(renderer.brushes, nullptr);
  // The viewed pixels outlive the slots.
  EXPECT_EQ(PixelAt(*a.levels[0], 0, 0), (Pixel{255, 255, 255, 7}));
}

TEST(StrokeRenderer, ZeroWidthAndCulledStrokesLeaveTheContextAlone) {
  const TestBrush brush({{8, 5}}, Full);
  struct Case {
    float x0, y0, x1, y1, width;
    bool painted;
  };
  // A 20 x 10 target; width 10, so half a width is 5.
  const Case cases[] = {
      {5, 5, 15, 5, 0, false},       // zero width
      {-6, 5, -20, 5, 10, false},    // both ends beyond the left edge
      {-4, 5, -30, 5, 10, true},     // one end close enough
      {25, 5, 40, 5, 10, false},     // right
      {24.5f, 5, 40, 5, 10, true},
      {5, -5, 15, -9, 10, false},    // top
      {5, -4.5f, 15, -9, 10, true},
      {5, 15, 15, 19, 10, false},    // bottom
      {5, 19, 15, 14.5f, 10, true},
  };
  for (const Case& c : cases) {
    RendererFixture f(20, 10, brush);
    f.context.brushLevel = -7.0f;
    f.Stroke(c.x0, c.y0, c.x1, c.y1, c.width);
    EXPECT_EQ(f.context.brush != nullptr, c.painted) << c.x0 << "," << c.y0;
    EXPECT_EQ(f.context.brushLevel != -7.0f, c.painted);
    if (!c.painted) {
      EXPECT_EQ(f.context.target, nullptr);
      EXPECT_EQ(f.context.spanRoutine, nullptr);
      EXPECT_EQ(f.PaintedCount(), 0);
    }
  }
}

TEST(StrokeRenderer, MipLevelAndSpanRoutine) {
  const TestBrush seven(TestBrush::Halving(250, 177, 7), Full);
  const TestBrush single({{250, 177}}, Full);
  struct Case {
    float length, width;
    float level;  // NaN: log2(177 / width), the across ratio deciding
  };
  const float across = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {250, 177, 0},   {600, 400, 0},  // at least the brush's size: full size
      {125, 177, 1},   {250, 44.25f, 2}, {40, 25, across},
      {0, 25, 6},      {1, 1, 6},      // no length, and tiny: the last level
  };
  for (const Case& c : cases) {
    RendererFixture f(300, 300, seven);
    f.Stroke(20, 150, 20 + c.length, 150, c.width);
    const float expected = std::isnan(c.level) ? std::log2(177.0f / c.width) : c.level;
    EXPECT_NEAR(f.context.brushLevel, expected, 2e-6f) << c.length << " x " << c.width;
    EXPECT_EQ(f.context.brush, f.renderer.Brush(0));
    EXPECT_EQ(f.context.target, f.target.get());
  }
  {
    RendererFixture f(300, 300, single);  // one image: always level 0
    f.Stroke(20, 150, 21, 150, 1);
    EXPECT_EQ(f.context.brushLevel, 0.0f);
  }
  // A negative width still paints (its sides swapped) and gets a usable level.
  {
    RendererFixture f(300, 300, seven);
    f.Stroke(20, 150, 60, 150, -25);
    EXPECT_EQ(f.context.brushLevel, 0.0f);
  }
  for (const auto& [quality, routine] : std::vector<std::pair<int, SpanRoutine>>{
           {0, PaintSpanNearest}, {1, PaintSpanTrilinear}, {2, PaintSpanNearest}}) {
    RendererFixture f(30, 30, seven);
    f.context.highQuality = quality;
    f.Stroke(5, 5, 20, 20, 4);
    EXPECT_EQ(f.context.spanRoutine, routine) << quality;
  }
}

TEST(StrokeRenderer, TextureOrientation) {
  // Main coverage only on the brush rows near v = 0.
  const TestBrush brush({{8, 5}}, [](int, int, int y) {
    return std::array<uint8_t, 2>{static_cast<uint8_t>(y < 2 ? 255 : 0), 0};
  });
  struct Case {
    float x0, y0, x1, y1;
    int paintedX, paintedY, clearX, clearY;
  };
  const Case cases[] = {
      {5, 10, 25, 10, 15, 7, 15, 13},   // to the right: v = 0 on the smaller rows
      {25, 10, 5, 10, 15, 13, 15, 7},   // to the left: on the larger rows
      {15, 2, 15, 18, 19, 10, 11, 10},  // downward: on the larger columns
  };
  for (const Case& c : cases) {
    RendererFixture f(30, 20, brush);
    f.Stroke(c.x0, c.y0, c.x1, c.y1, 8);
    EXPECT_TRUE(f.Painted(c.paintedX, c.paintedY)) << c.x0 << "," << c.y0;
    EXPECT_FALSE(f.Painted(c.clearX, c.clearY)) << c.x0 << "," << c.y0;
  }
}

TEST(StrokeRenderer, RectangleCoverage) {
  // Constant coverage 128: pixels painted by both triangles come out denser.
  const TestBrush brush({{8, 5}}, [](int, int, int) { return std::array<uint8_t, 2>{128, 0}; });
  RendererFixture f(16, 12, brush);
  f.Stroke(2, 5, 12, 5, 10);
  const uint8_t once = 128;
  const uint8_t twice = 191;  // 128 + 127 x 128 / 255, truncated
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool inside = x >= 2 && x <= 12 && y <= 10;
      const bool shared = y == 0 || (x == 2 + y && y < 10);
      const uint8_t expected = !inside ? 0 : shared ? twice : once;
      EXPECT_EQ(PixelAt(*f.target, x, y)[0], expected) << x << "," << y;
    }
  }
}

TEST(StrokeRenderer, DegenerateAndClippedStrokes) {
  const TestBrush brush(TestBrush::Halving(16, 8, 3), Full);
  {
    RendererFixture f(20, 10, brush);
    const std::string err = CaptureStderr([&] { f.Stroke(7, 5, 7, 5, 6); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(f.PaintedCount(), 0);  // a point paints nothing...
    EXPECT_EQ(f.context.brushLevel, 2.0f);  // ...and picks the smallest level
  }
  {
    // Across the right and bottom edges: clipped, never wrapped onto the left side.
    RendererFixture f(20, 10, brush);
    f.Stroke(14, 7, 40, 12, 6);
    EXPECT_GT(f.PaintedCount(), 0);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 10; ++x) EXPECT_FALSE(f.Painted(x, y)) << x << "," << y;
    }
  }
  {
    // Unknown or empty slots and a missing target paint nothing.
    RendererFixture f(20, 10, brush);
    f.Stroke(2, 5, 18, 5, 6, 1);
    f.Stroke(2, 5, 18, 5, 6, -1);
    EXPECT_EQ(f.context.brush, nullptr);
    f.renderer.SetTarget(nullptr);
    f.Stroke(2, 5, 18, 5, 6, 0);
    EXPECT_EQ(f.context.brush, nullptr);
    EXPECT_EQ(f.PaintedCount(), 0);
    KyImage rgb(20, 10, 3, UChar, 0);
    const std::string err = CaptureStderr([&] { f.renderer.SetTarget(&rgb); });
    EXPECT_EQ(err, "StrokeRenderer target must be a 4-channel UChar image\n");
    EXPECT_EQ(f.renderer.target, nullptr);
    f.renderer.SetTarget(f.target.get());
    f.Stroke(2, 5, 18, 5, 6, 0);
    EXPECT_GT(f.PaintedCount(), 0);
  }
  {
    // Non-finite ends paint nothing and touch no memory outside the target.
    RendererFixture f(20, 10, brush);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    f.Stroke(nan, 5, 10, 5, 6);
    f.Stroke(5, 5, inf, 5, 6);
    f.Stroke(5, 5, 10, 5, nan);
    EXPECT_EQ(f.PaintedCount(), 0);
  }
}

// Strokes painted band of rows by band, bands in any order, each band's strokes in
// their order, paint what the strokes painted one after another paint: every byte, for
// band heights from one row to more than the target, with strokes across the edges,
// horizontal edges on and just below rows, points, and non-finite ends.
TEST(StrokeRenderer, BandsOfRowsPaintWhatWholeStrokesPaint) {
  const TestBrush brush(TestBrush::Halving(32, 16, 4), [](int level, int x, int y) {
    const uint32_t h = static_cast<uint32_t>(level * 7919 + x * 104729 + y * 1299709) * 2654435761u;
    return std::array<uint8_t, 2>{static_cast<uint8_t>(h >> 24), static_cast<uint8_t>(h >> 16)};
  });
  uint32_t seed = 12345;
  auto next = [&seed](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  };
  struct Line {
    float x0, y0, x1, y1, width;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Line> lines = {
      {3, 10, 40, 10, 8},        // horizontal: edges on rows 6 and 14
      {5, 20.005f, 30, 20.005f, 9},  // edges just below rows
      {-20, -5, 70, 60, 12},     // across the target, corner to corner
      {10, 30, 10, 30, 6},       // a point
      {nan, 5, 20, 5, 6},        // non-finite
      {30, -8, 35, 2, 10},       // mostly above the top
      {20, 45, 25, 70, 10},      // mostly below the bottom
  };
  for (int i = 0; i < 300; ++i) {
    lines.push_back({next(-10, 70), next(-10, 60), next(-10, 70), next(-10, 60), next(0.5f, 24)});
  }
  for (int quality = 0; quality < 2; ++quality) {
    for (int bottomUp = 0; bottomUp < 2; ++bottomUp) {
      auto whole = FilledImage(61, 47, kClear, bottomUp);
      StrokeRenderer renderer(whole.get());
      renderer.SetBrushFromList(0, *brush.list);
      std::vector<PaintContext> contexts(lines.size());
      std::vector<StrokeShape> shapes(lines.size());
      std::vector<bool> ready(lines.size());
      for (size_t i = 0; i < lines.size(); ++i) {
        PaintContext& c = contexts[i];
        c.highQuality = quality;
        c.flags = i % 3 == 0 ? 8 : kTwoColour;
        c.opacity = i % 4 == 0 ? 0.5f : 1.0f;
        c.colourA[0] = static_cast<uint8_t>(i * 37);
        c.colourB[1] = static_cast<uint8_t>(i * 91);
        const Line& l = lines[i];
        PaintContext once = c;
        renderer.RenderStroke(l.x0, l.y0, l.x1, l.y1, 0, l.width, once);
        ready[i] = renderer.PrepareStroke(l.x0, l.y0, l.x1, l.y1, 0, l.width, c, shapes[i]);
      }
      for (int band : {1, 2, 5, 16, 32, 100}) {
        SCOPED_TRACE("quality " + std::to_string(quality) + " bottomUp " +
                     std::to_string(bottomUp) + " band " + std::to_string(band));
        auto banded = FilledImage(61, 47, kClear, bottomUp);
        renderer.SetTarget(banded.get());
        for (size_t i = 0; i < lines.size(); ++i) contexts[i].target = banded.get();
        const int bands = (47 + band - 1) / band;
        for (int b = bands - 1; b >= 0; --b) {  // bottom band first: order does not matter
          for (size_t i = 0; i < lines.size(); ++i) {
            if (ready[i]) renderer.PaintRows(shapes[i], contexts[i], b * band, b * band + band);
          }
        }
        EXPECT_TRUE(test::SameBytes(*whole, *banded));
        renderer.SetTarget(whole.get());
      }
    }
  }
}

// Not a check: a sheet of strokes for a person to look at.
TEST(StrokeRenderer, PictureOfStrokes) {
  // A soft flat mark: dense body, feathered sides, fading tail; streaks in green.
  const auto mark = [](int level, int x, int y) {
    const int w = 64 >> level, h = 32 >> level;
    const float u = w > 1 ? x / float(w - 1) : 0, v = h > 1 ? y / float(h - 1) : 0;
    const float across = 1 - std::pow(std::fabs(2 * v - 1), 4.0f);
    const float along = std::min(1.0f, u * 8) * (1 - 0.6f * u);
    const float groove = 0.85f + 0.15f * std::sin(v * 40);
    const float streak = std::sin(v * 23) > 0.7f ? 0.9f : 0.0f;
    return std::array<uint8_t, 2>{static_cast<uint8_t>(255 * across * along * groove),
                                  static_cast<uint8_t>(255 * across * along * streak)};
  };
  const TestBrush brush(TestBrush::Halving(64, 32, 5), mark);
  auto canvas = FilledImage(960, 480, {255, 236, 230, 218});  // opaque paper
  StrokeRenderer renderer(canvas.get());
  renderer.SetBrushFromList(0, *brush.list);
  PaintContext context;
  int n = 0;
  for (int quality = 0; quality <= 1; ++quality) {
    context.highQuality = quality;
    for (int row = 0; row < 2; ++row) {
      for (int i = 0; i < 8; ++i, ++n) {
        const float angle = i * 0.4f - 0.3f;
        const float length = 2 * (20.0f + 12.0f * i);
        const float width = 2 * (4.0f + 4.0f * (i % 4));
        const float cx = 60.0f + 114.0f * i, cy = 60.0f + 120.0f * (quality * 2 + row);
        context.flags = row == 0 ? 12 : 8;
        context.colourA[0] = static_cast<uint8_t>(40 + 25 * i);
        context.colourA[1] = 90;
        context.colourA[2] = static_cast<uint8_t>(220 - 20 * i);
        context.colourB[0] = 250;
        context.colourB[1] = 230;
        context.colourB[2] = 120;
        renderer.RenderStroke(cx - std::cos(angle) * length / 2, cy - std::sin(angle) * length / 2,
                              cx + std::cos(angle) * length / 2, cy + std::sin(angle) * length / 2,
                              0, width, context);
      }
    }
  }
  EXPECT_TRUE(test::WritePng(test::OutputPath("stroke_sheet.png"), *canvas));
}

}  // namespace
}  // namespace vellicor
