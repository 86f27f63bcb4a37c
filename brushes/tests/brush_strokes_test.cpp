// Paints strokes with every built-in brush through the renderer, as the painter does,
// and writes them out for a person to look at:
//   brush_strokes.png   each brush in one row: strokes of several lengths, widths and
//                       angles, one and two colours, nearest and trilinear sampling
//   brush_painting.png  patches of many overlapping strokes, one per style
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "brushes/BrushLibrary.h"
#include "strokes/StrokeRenderer.h"
#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

constexpr float kPi = 3.14159265f;

struct Canvas {
  Canvas(int w, int h) : image(w, h, 4, UChar, 0) {
    std::memset(image.data, 0, static_cast<std::size_t>(image.rowBytes) * h);
  }
  KyImage image;
};

// Painted pixels (alpha above 0) in a box of the canvas.
int Painted(const KyImage& image, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = std::max(0, y0); y <= std::min(image.lastRow, y1); ++y) {
    for (int x = std::max(0, x0); x <= std::min(image.lastColumn, x1); ++x) {
      n += image.PixelAddress(x, y)[0] > 0;
    }
  }
  return n;
}

void Stroke(StrokeRenderer& renderer, PaintContext& context, int slot, float cx, float cy,
            float length, float width, float degrees) {
  const float dx = std::cos(degrees * kPi / 180.0f) * length * 0.5f;
  const float dy = std::sin(degrees * kPi / 180.0f) * length * 0.5f;
  renderer.RenderStroke(cx - dx, cy - dy, cx + dx, cy + dy, slot, width, context);
}

TEST(BrushStrokes, EveryBrushPaintsItsMark) {
  const int rowHeight = 130;
  Canvas canvas(1360, 10 * rowHeight);
  StrokeRenderer renderer(&canvas.image);
  BrushLibrary library;
  ASSERT_EQ(library.RegisterFamily(renderer, "oily"), 2);
  ASSERT_EQ(library.RegisterFamily(renderer, "chalk"), 8);

  struct Mark {
    float length, width, degrees;
    bool twoColour;
    int highQuality;
    float opacity;
  };
  const Mark marks[] = {
      {250, 90, 0, false, 0, 1.0f},   {250, 90, 0, true, 1, 1.0f},
      {130, 45, -25, true, 0, 1.0f},  {70, 28, 60, true, 1, 1.0f},
      {40, 25, 0, true, 0, 1.0f},     {40, 25, 180, true, 1, 1.0f},
      {25, 10, 90, false, 0, 1.0f},   {110, 36, 155, true, 1, 0.5f},
      {90, 70, -90, false, 1, 1.0f},
  };
  const float starts[] = {135, 400, 610, 735, 815, 880, 935, 1030, 1160};

  PaintContext context;
  for (int b = 0; b < 10; ++b) {
    const bool chalk = b >= 2;
    const int slot = chalk ? library.BrushSlot("chalk", b - 1) : library.BrushSlot("oily", b + 1);
    const float cy = rowHeight * (b + 0.5f);
    for (int m = 0; m < 9; ++m) {
      const Mark& mark = marks[m];
      const uint8_t a[3] = {28, 62, 150}, bcol[3] = {235, 160, 40}, chalkColour[3] = {150, 40, 60};
      std::memcpy(context.colourA, chalk ? chalkColour : a, 3);
      std::memcpy(context.colourB, bcol, 3);
      context.flags = mark.twoColour && !chalk ? 12 : 8;
      context.highQuality = mark.highQuality;
      context.opacity = mark.opacity;
      Stroke(renderer, context, slot, starts[m], cy, mark.length, mark.width, mark.degrees);
      SCOPED_TRACE(::testing::Message() << "brush " << b << " mark " << m);
      EXPECT_EQ(context.brush, renderer.brushes[slot]);
      // The mark covers a good part of its rectangle: the brush is not mostly empty.
      const float reach = 0.5f * std::max(mark.length, mark.width);
      const int box = Painted(canvas.image, static_cast<int>(starts[m] - reach),
                              static_cast<int>(cy - reach), static_cast<int>(starts[m] + reach),
                              static_cast<int>(cy + reach));
      EXPECT_GT(box, 0.15f * mark.length * mark.width);
    }
  }
  EXPECT_TRUE(test::WritePng(test::OutputPath("brush_strokes.png"), canvas.image, 0xfbf8f0));
}

// Many overlapping strokes of the typical size, their direction turning slowly across
// the patch and their colour following a gradient, as a painting is made of them.
TEST(BrushStrokes, PatchesOfOverlappingStrokes) {
  const int patch = 420;
  Canvas canvas(3 * patch + 40, patch);
  StrokeRenderer renderer(&canvas.image);
  BrushLibrary library;
  library.RegisterFamily(renderer, "oily");
  library.RegisterFamily(renderer, "chalk");

  struct Style {
    const char* family;
    int brushes;
    float opacity;
    uint8_t flags;
  } styles[] = {{"oily", 2, 1.0f, 12}, {"oily", 2, 0.5f, 8}, {"chalk", 8, 1.0f, 8}};
  std::mt19937 random(7);
  auto unit = [&random] { return static_cast<float>(random() % 10000) / 10000.0f; };
  PaintContext context;
  for (int s = 0; s < 3; ++s) {
    const float left = static_cast<float>(s * (patch + 20));
    for (int n = 0; n < 1400; ++n) {
      const float x = left + 10 + unit() * (patch - 20), y = 10 + unit() * (patch - 20);
      const float px = (x - left) / patch, py = y / patch;
      const float degrees = 20.0f + 70.0f * px + 40.0f * std::sin(py * 4.0f) + 10.0f * (unit() - 0.5f);
      const float length = 40.0f * (0.7f + 0.6f * unit()), width = 25.0f * (0.8f + 0.4f * unit());
      auto clampByte = [](float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
      const float jitter = 30.0f * (unit() - 0.5f);
      context.colourA[0] = clampByte(40 + 180 * px + jitter);
      context.colourA[1] = clampByte(90 + 100 * py + jitter);
      context.colourA[2] = clampByte(200 - 150 * px + jitter);
      for (int c = 0; c < 3; ++c) context.colourA[c] = clampByte(context.colourA[c] + 0.0f);
      context.colourB[0] = clampByte(context.colourA[0] + 40 * (unit() - 0.3f));
      context.colourB[1] = clampByte(context.colourA[1] + 40 * (unit() - 0.3f));
      context.colourB[2] = clampByte(context.colourA[2] + 40 * (unit() - 0.3f));
      context.opacity = styles[s].opacity;
      context.flags = styles[s].flags;
      context.highQuality = n % 2;
      const int k = 1 + static_cast<int>(random() % styles[s].brushes);
      Stroke(renderer, context, library.BrushSlot(styles[s].family, k), x, y, length, width, degrees);
    }
    // The strokes cover the patch nearly everywhere.
    const int painted = Painted(canvas.image, static_cast<int>(left) + 20, 20,
                                static_cast<int>(left) + patch - 20, patch - 20);
    EXPECT_GT(painted, 0.9 * (patch - 40) * (patch - 40)) << styles[s].family;
  }
  EXPECT_TRUE(test::WritePng(test::OutputPath("brush_painting.png"), canvas.image, 0xfbf8f0));
}

}  // namespace
}  // namespace vellicor
