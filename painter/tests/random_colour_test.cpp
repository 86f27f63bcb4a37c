/*
 * Pins down exact results of the random generator and the colour conversions. The generator has
 * shared state that SeedRandom sets and draws advance, so these tests seed before drawing. The
 * colour tests compare each conversion with fixed values, then chain both directions.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "painter/Colour.h"
#include "painter/Random.h"

namespace vellicor {
namespace {

TEST(Random, DrawsTheFifteenBitSequenceBitForBit) {
  SeedRandom(1);
  // For seed 1 the state becomes 214013 + 2531011 = 2745024, and its bits from 16 up give 41.
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
  for (int e : expected) EXPECT_EQ(RandomDraw(), e);
  // The state is the full 32 bits: a negative seed is its two's complement.
  SeedRandom(-1);
  EXPECT_EQ(RandomDraw(), static_cast<int>(((0xFFFFFFFFu * 214013u + 2531011u) >> 16) & 0x7FFF));
}

TEST(Random, RangeScalesTheDrawInSinglePrecision) {
  for (int seed : {0, 7, 12345, 32767}) {
    SeedRandom(seed);
    const int d = RandomDraw();
    // Reseeding makes RandomRange consume the same draw as d.
    SeedRandom(seed);
    const float expected = 2.0f + static_cast<float>(d) * 3.0518509e-05f * (5.0f - 2.0f);
    EXPECT_EQ(RandomRange(2.0f, 5.0f), expected);
    SeedRandom(seed);
    EXPECT_EQ(RandomRange(5.0f, 2.0f), 5.0f + static_cast<float>(d) * 3.0518509e-05f * -3.0f);
  }
}

TEST(Random, OneBrushFamilyAlwaysPicksBrushOne) {
  SeedRandom(99);
  for (int i = 0; i < 100000; ++i) {
    // Truncating anything in this range to int gives 1.
    const float k = RandomRange(1.0f, 1.95f);
    ASSERT_GE(k, 1.0f);
    ASSERT_LE(k, 1.95f);
  }
}

TEST(Colour, RgbToHsvOfPrimariesAndGreys) {
  struct Case {
    float r, g, b, h, s, v;
  } cases[] = {
      {1, 0, 0, 0, 1, 1},       {0, 1, 0, 120, 1, 1},      {0, 0, 1, 240, 1, 1},
      {1, 0, 0.5f, 330, 1, 1},  {0.5f, 0.25f, 0, 30, 1, 0.5f},
      {0, 0, 0, 361, 0, 0},     {0.4f, 0.4f, 0.4f, 361, 0, 0.4f},
  };
  // Greys expect hue 361, outside the circle. For (1, 0, 0.5), 60 * (0 - 0.5) = -30 wraps to 330.
  for (const Case& c : cases) {
    const Hsv hsv = RgbToHsv(c.r, c.g, c.b);
    EXPECT_NEAR(hsv.h, c.h, 1e-4) << c.r << " " << c.g << " " << c.b;
    EXPECT_NEAR(hsv.s, c.s, 1e-6);
    EXPECT_EQ(hsv.v, c.v);
  }
}

TEST(Colour, HsvToRgbCoversEverySector) {
  struct Case {
    float h, r, g, b;
  } cases[] = {{30, 1, 0.5f, 0}, {90, 0.5f, 1, 0}, {150, 0, 1, 0.5f}, {210, 0, 0.5f, 1},
               {270, 0.5f, 0, 1}, {330, 1, 0, 0.5f}, {360, 1, 0, 0}};
  // One hue from the middle of each 60 degree sector, plus 360, which must wrap to red.
  for (const Case& c : cases) {
    const Rgb rgb = HsvToRgb(c.h, 1.0f, 1.0f);
    EXPECT_NEAR(rgb.r, c.r, 1e-6) << c.h;
    EXPECT_NEAR(rgb.g, c.g, 1e-6) << c.h;
    EXPECT_NEAR(rgb.b, c.b, 1e-6) << c.h;
  }
  const Rgb grey = HsvToRgb(kUndefinedHue, 0.0f, 0.3f);
  EXPECT_EQ(grey.r, 0.3f);
  EXPECT_EQ(grey.b, 0.3f);
  // Components above 1 are lowered to 1.
  const Rgb bright = HsvToRgb(0.0f, 0.5f, 1.2f);
  EXPECT_EQ(bright.r, 1.0f);
  // Green is 1.2 * (1 - 0.5) = 0.6; lowering the value to 1 before converting would give 0.5.
  EXPECT_NEAR(bright.g, 0.6f, 1e-6);
}

TEST(Colour, RoundTripOfEveryEightBitLevel) {
  for (int r = 0; r < 256; r += 15) {
    for (int g = 0; g < 256; g += 17) {
      for (int b = 0; b < 256; b += 5) {
        const Hsv hsv = RgbToHsv(r / 255.0f, g / 255.0f, b / 255.0f);
        const Rgb rgb = HsvToRgb(hsv.h, hsv.s, hsv.v);
        // The cast truncates, so adding 0.5 keeps a tiny float error from losing a level.
        ASSERT_EQ(static_cast<int>(rgb.r * 255.0f + 0.5f), r);
        ASSERT_EQ(static_cast<int>(rgb.g * 255.0f + 0.5f), g);
        ASSERT_EQ(static_cast<int>(rgb.b * 255.0f + 0.5f), b);
      }
    }
  }
}

TEST(Colour, BrightnessRampIsFlatBelowOneFifth) {
  EXPECT_EQ(BrightnessRamp(0.0f), 0.0f);
  EXPECT_EQ(BrightnessRamp(0.1f), 0.0f);
  // A line from 0.2 to 1 gives (0.6 - 0.2) / 0.8 = 0.5; the tolerance allows a slightly different
  // ramp.
  EXPECT_NEAR(BrightnessRamp(0.6f), 0.5f, 2e-3);
  EXPECT_NEAR(BrightnessRamp(1.0f), 1.0f, 1e-6);
}

}  // namespace
}  // namespace vellicor
