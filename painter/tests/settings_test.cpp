/*
 * Calls BuildSettings with literal canvas sizes, style and rate indices and slider values, then
 * compares fields of the returned PainterSettings with expected numbers. Each test builds its own
 * settings, so no state passes between them and their order does not matter. Most comparisons are
 * exact, so a change in rounding or in the order of the float arithmetic can fail a test even when
 * the result looks the same.
 */
#include "painter/PainterSettings.h"

#include <gtest/gtest.h>

namespace vellicor {
namespace {

TEST(BuildSettings, SmallestBrushIsRaisedToTwoPixels) {
  // With the slider at 0 the size is 0.0015 x 100 = 0.15, which is raised to 2. The lengths and
  // stroke width follow the raised value, while the smoothing width follows the 0.15.
  const PainterSettings s = BuildSettings(100, 60, 0, 0.0f, 0, 1.0f, 0.0f, 0);
  EXPECT_FLOAT_EQ(s.brushSize, 2.0f);
  EXPECT_FLOAT_EQ(s.maxLength, 4.0f);
  EXPECT_FLOAT_EQ(s.smoothingWidth, 0.06f);  // 0.4 x 0.15, before the clamp
  EXPECT_FLOAT_EQ(s.minStrokeLength, 2.0f);
  EXPECT_FLOAT_EQ(s.strokeWidth, 2.0f * 0.85714287f);
}

TEST(BuildSettings, SizeFollowsTheLargerSideInDoublePrecision) {
  // A multiple of 1/65536 is exact in a float, so widening it to double adds no error.
  const float slider = 13000.0f / 65536.0f;
  const PainterSettings s = BuildSettings(480, 720, 2, slider, 0, 1.0f, 0.0f, 1);
  // About (0.19836 x 0.1985 + 0.0015) x 720 = 29.43, narrowed to float only once, at the end.
  const float size = static_cast<float>((static_cast<double>(slider) * 0.1985 + 0.0015) * 720.0);
  EXPECT_EQ(s.brushSize, size);
  EXPECT_NEAR(s.brushSize, 29.4, 0.1);
  EXPECT_EQ(s.maxLength, 2.0f * size);
  EXPECT_EQ(s.strokeWidth, size * 0.62857145f);  // chalk strokes are narrower
  EXPECT_EQ(s.smoothingWidth, static_cast<float>(0.4 * static_cast<double>(size)));
  EXPECT_EQ(s.highQuality, 1);
}

TEST(BuildSettings, StylesSetFamilyOpacityFlagsAndJitter) {
  struct Case {
    int style;
    const char* family;
    float opacity;  // for a slider at 1.0
    float flags;
    float hueB[2], satB[2], valueB[2], valueA[2];
  };
  // Style 1 shares its family with style 0, so only opacity, flags and jitter tell them apart.
  const Case cases[] = {
      {0, "oily", 1.0f, 12.0f, {-10, 10}, {-0.1f, 0.1f}, {0.075f, 0.15f}, {0, 0}},
      {1, "oily", 0.5f, 8.0f, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
      {2, "chalk", 1.0f, 8.0f, {0, 0}, {0, 0}, {0, 0}, {0.025f, 0.05f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    const PainterSettings s = BuildSettings(200, 100, c.style, 0.5f, 1, 1.0f, 0.25f, 0);
    EXPECT_STREQ(s.familyName, c.family);
    EXPECT_EQ(s.style, c.style);
    EXPECT_EQ(s.opacity, c.opacity);
    EXPECT_EQ(s.paintFlags, c.flags);
    EXPECT_EQ(s.cullCoverFactor, 0.3f);
    EXPECT_EQ(s.placeCoverFactor, 0.7f);
    EXPECT_EQ(s.extraDistance, 0.25f);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(s.hueJitterB[i], c.hueB[i]);
      EXPECT_EQ(s.saturationJitterB[i], c.satB[i]);
      EXPECT_EQ(s.valueJitterB[i], c.valueB[i]);
      EXPECT_EQ(s.valueJitterA[i], c.valueA[i]);
      EXPECT_EQ(s.hueJitterA[i], 0.0f);
      EXPECT_EQ(s.saturationJitterA[i], 0.0f);
    }
  }
}

TEST(BuildSettings, OpacityIsScaledAndCappedAtOne) {
  // Style 1 halves the slider: 0.6 gives 0.3.
  EXPECT_EQ(BuildSettings(64, 64, 1, 0.5f, 0, 0.6f, 0, 0).opacity, 0.6f * 0.5f);
  EXPECT_EQ(BuildSettings(64, 64, 0, 0.5f, 0, 0.6f, 0, 0).opacity, 0.6f);
  EXPECT_EQ(BuildSettings(64, 64, 0, 0.5f, 0, 1.5f, 0, 0).opacity, 1.0f);
}

TEST(BuildSettings, RatesByChoice) {
  const float expected[4][3] = {
      {0.3f, 0.1f, 0.025f}, {0.5f, 0.2f, 0.05f}, {0.7f, 0.4f, 0.15f}, {1.0f, 0.7f, 0.25f}};
  for (int r = 0; r < 4; ++r) {
    const PainterSettings s = BuildSettings(64, 64, 0, 0.5f, r, 1, 0, 0);
    EXPECT_EQ(s.colourRate, expected[r][0]) << r;
    EXPECT_EQ(s.lengthRate, expected[r][1]) << r;
    EXPECT_EQ(s.angleRate, expected[r][2]) << r;
    EXPECT_EQ(s.lengthStep, 0.2f) << r;
  }
}

TEST(BuildSettings, IndicesOutsideTheTablesTakeTheNearestEntry) {
  // Style 7 becomes 2 and rate 9 becomes 3, the last entry of each table.
  const PainterSettings highStyle = BuildSettings(64, 64, 7, 0.5f, 9, 1, 0, 0);
  EXPECT_EQ(highStyle.style, 2);
  EXPECT_STREQ(highStyle.familyName, "chalk");
  EXPECT_EQ(highStyle.colourRate, 1.0f);
  const PainterSettings lowStyle = BuildSettings(64, 64, -3, 0.5f, -1, 1, 0, 0);
  EXPECT_EQ(lowStyle.style, 0);
  EXPECT_EQ(lowStyle.colourRate, 0.3f);
}

}  // namespace
}  // namespace vellicor
