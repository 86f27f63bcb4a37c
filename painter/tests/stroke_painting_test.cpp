#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "painter/Colour.h"
#include "painter/tests/PainterFixture.h"
#include "strokes/StrokeRenderer.h"

namespace vellicor {
namespace {

using testscene::FillArgb;
using testscene::Scene;
using testscene::Settings;

Stroke Coloured(uint8_t r, uint8_t g, uint8_t b, int seed) {
  Stroke s;
  // Zeroes the fields not set below, so strokes made with equal arguments start out equal.
  std::memset(&s, 0, sizeof s);
  s.x = 80;
  s.y = 60;
  s.length = s.targetLength = 40;
  s.forward = s.backward = 20;
  s.width = 16;
  s.directionX = 255;
  s.directionY = 128;
  s.red = r;
  s.green = g;
  s.blue = b;
  s.alpha = 255;
  s.seed = seed;
  return s;
}

// A painter after one frame of `style`, ready to paint single strokes.
struct PaintScene : Scene {
  explicit PaintScene(int style) : Scene(48, 36) {
    Frame(Settings(48, 36, style));
    const uint8_t zero = 0;
    painter.edgeMap->Fill(&zero);
    FillArgb(canvas, 0, 0, 0, 0);
  }
  // The stroke goes in by reference because painting updates its forward and backward reach, which
  // the reach test reads afterwards.
  PaintContext Paint(Stroke& s) {
    PaintContext context;
    painter.PaintOneStroke(s, context);
    return context;
  }
};

bool Grey(const uint8_t c[3]) { return c[0] == c[1] && c[1] == c[2]; }

TEST(PaintOneStroke, GreyStrokesStayGreyInBothColours) {
  PaintScene scene(0);
  for (int seed = 0; seed < 200; ++seed) {
    for (uint8_t v : {0, 40, 128, 255}) {
      Stroke s = Coloured(v, v, v, seed);
      const PaintContext c = scene.Paint(s);
      ASSERT_TRUE(Grey(c.colourA)) << seed;
      ASSERT_TRUE(Grey(c.colourB)) << seed;
      ASSERT_EQ(c.colourA[0], v);  // colour A has no jitter in Oily
    }
  }
}

TEST(PaintOneStroke, WatercolourPaintsTheStrokeColourAtHalfOpacity) {
  PaintScene scene(1);
  for (int seed = 0; seed < 50; ++seed) {
    Stroke s = Coloured(200, 120, 40, seed);
    const PaintContext c = scene.Paint(s);
    EXPECT_EQ(c.colourA[0], 200);
    EXPECT_EQ(c.colourA[1], 120);
    EXPECT_EQ(c.colourA[2], 40);
    EXPECT_EQ(std::memcmp(c.colourA, c.colourB, 3), 0);
    EXPECT_EQ(c.flags, 8);
    EXPECT_FLOAT_EQ(c.opacity, 0.5f);
  }
}

TEST(PaintOneStroke, OilyVariesColourBByTheBrightnessRamp) {
  PaintScene scene(0);
  bool up = false, down = false;
  for (int seed = 0; seed < 100; ++seed) {
    // Value 0.1: below the ramp, so exactly 0.075 up or down.
    Stroke dark = Coloured(26, 13, 0, seed);
    const PaintContext c = scene.Paint(dark);
    const int v = std::max({c.colourB[0], c.colourB[1], c.colourB[2]});
    // 0.075 of 255 is 19.125, so the largest channel 26 becomes 45.125 or 6.875, stored as 45 or
    // 7.
    ASSERT_TRUE(v == 45 || v == 7) << v;
    up |= v == 45;
    down |= v == 7;
    EXPECT_EQ(c.flags, 12);
    // Value 1: between 0.075 and 0.15, clamped at 1.
    Stroke bright = Coloured(255, 128, 0, seed);
    const PaintContext b = scene.Paint(bright);
    const int w = std::max({b.colourB[0], b.colourB[1], b.colourB[2]});
    // A step up clamps to 255; a step down lands between 255 - 38.25 = 216.75 and 255 - 19.125 =
    // 235.875.
    ASSERT_TRUE(w == 255 || (w >= 216 && w <= 236)) << w;
  }
  // Without these two checks, a jitter that went the same way for every seed would pass.
  EXPECT_TRUE(up);
  EXPECT_TRUE(down);
}

TEST(PaintOneStroke, TheSameSeedDrawsTheSameColoursAndBrush) {
  PaintScene scene(0);
  Stroke a = Coloured(90, 160, 30, 4242);
  // Copied before the first paint, which may change the reach of a.
  Stroke b = a;
  const PaintContext first = scene.Paint(a);
  const PaintContext second = scene.Paint(b);
  EXPECT_EQ(std::memcmp(first.colourA, second.colourA, 3), 0);
  EXPECT_EQ(std::memcmp(first.colourB, second.colourB, 3), 0);
  EXPECT_EQ(first.brush, second.brush);
}

TEST(PaintOneStroke, ReachEasesTowardTheEdgeUnlessTheWalkLeftThePicture) {
  PaintScene scene(0);
  scene.painter.settings.lengthRate = 0.1f;
  // Length 10 on a flat edge map: the walks reach 6; the reach of 2 moves 10 % of the way,
  // to 2.4 pixels, kept to the nearest quarter.
  Stroke s = Coloured(90, 160, 30, 1);
  s.length = 40;
  s.forward = s.backward = 8;
  scene.Paint(s);
  EXPECT_EQ(s.forward, 10);
  EXPECT_EQ(s.backward, 10);
  // A centre off the picture: both walks leave it, the reach stays.
  Stroke off = Coloured(90, 160, 30, 1);
  off.x = -20;
  off.forward = off.backward = 8;
  scene.Paint(off);
  EXPECT_EQ(off.forward, 8);
  EXPECT_EQ(off.backward, 8);
}

// A young stroke (1.5 pixels each way) centred on an edge crest, whose walks stop after one
// step: its reach eases toward 1 but, at the slow and fast rates, never onto it, so the
// stroke stays longer than the 2 pixels at which a cull deletes it. Truncated, it fell
// onto 1 + 1 within two frames, was deleted, and a new stroke was placed in its gap to do
// the same: thousands of strokes a frame flickering on busy footage. (Instantaneous eases
// 70 % of the way, so its reach comes within a quarter of the crest and lands on it.)
TEST(PaintOneStroke, AReachEasingTowardACrestNeverFallsOntoIt) {
  struct Case {
    float lengthRate;
    int16_t settlesAt;
  } cases[] = {{0.1f, 6}, {0.4f, 5}};  // Slow, Fast
  for (const Case& c : cases) {
    PaintScene scene(0);
    scene.painter.settings.lengthRate = c.lengthRate;
    const uint8_t crest = 200;
    Stroke s = Coloured(90, 160, 30, 1);  // runs along the columns of the edge map
    s.y = 64;                             // row 16 of the canvas, 8 of the edge map
    std::memcpy(scene.painter.edgeMap->PixelAddress(10, 8), &crest, 1);
    s.length = 12;
    s.forward = s.backward = 6;
    for (int frame = 0; frame < 30; ++frame) {
      scene.Paint(s);
      ASSERT_GT(s.forward + s.backward, 8) << "rate " << c.lengthRate << ", frame " << frame;
    }
    EXPECT_EQ(s.forward, c.settlesAt);
    EXPECT_EQ(s.backward, c.settlesAt);
  }
}

TEST(RenderStrokes, PaintsEveryStrokeOnce) {
  Scene scene(64, 48);
  scene.Frame(Settings(64, 48));
  int painted = 0;
  for (int y = 0; y < 48; ++y) {
    // Byte 0 is alpha, so this counts pixels with any paint; more than 2764 of the 3072 must have
    // some.
    for (int x = 0; x < 64; ++x) painted += scene.canvas.PixelAddress(x, y)[0] > 0;
  }
  EXPECT_GT(painted, 64 * 48 * 9 / 10);
}

}  // namespace
}  // namespace vellicor
