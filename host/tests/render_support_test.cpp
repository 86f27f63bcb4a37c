/*
 * Checks the painter settings, the alpha conversions and the progress mapping without a host.
 * Settings are compared with values worked out by hand or with the same arithmetic. The
 * conversions are tested in layers: a few pixels, then each alpha and colour pair against the
 * float formulas, then the threaded frame passes against the per-pixel operations. The last layer
 * therefore relies on the earlier ones for the correctness of its expected bytes.
 */
#include "host/RenderSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

// Slider 0 on a side of 100 gives a size of 0.15, which is raised to 2; the stroke lengths and
// width follow the raised value.
TEST(BuildSettings, SmallestBrushIsRaisedToTwoPixels) {
  const PainterSettings s = BuildSettings(100, 60, 0, 0.0f, 0, 1.0f, 0.0f, 0);
  EXPECT_FLOAT_EQ(s.brushSize, 2.0f);
  EXPECT_FLOAT_EQ(s.maxLength, 4.0f);
  EXPECT_FLOAT_EQ(s.smoothingWidth, 0.06f);  // 0.4 x 0.15, before the clamp
  EXPECT_FLOAT_EQ(s.minStrokeLength, 2.0f);
  EXPECT_FLOAT_EQ(s.strokeWidth, 2.0f * 0.85714287f);
}

TEST(BuildSettings, SizeFollowsTheLargerSideInDoublePrecision) {
  const float slider = 13000.0f / 65536.0f;
  // A portrait frame, so that the height has to be picked as the larger side: (0.198 x 0.1985 +
  // 0.0015) x 720 is about 29.4.
  const PainterSettings s = BuildSettings(480, 720, 2, slider, 0, 1.0f, 0.0f, 1);
  // Repeats the operations in the same order and precision, which is what allows the exact
  // comparisons below.
  const float size = static_cast<float>((static_cast<double>(slider) * 0.1985 + 0.0015) * 720.0);
  EXPECT_EQ(s.brushSize, size);
  EXPECT_NEAR(s.brushSize, 29.4, 0.1);
  EXPECT_EQ(s.maxLength, 2.0f * size);
  EXPECT_EQ(s.strokeWidth, size * 0.62857145f);  // chalk strokes are narrower
  EXPECT_EQ(s.smoothingWidth, static_cast<float>(0.4 * static_cast<double>(size)));
  EXPECT_EQ(s.highQuality, 1);
}

TEST(BuildSettings, StylesSetFamilyOpacityFlagsAndJitter) {
  // Only the jitter pairs that differ between styles have a column; hue and saturation A are zero
  // in each style and are checked against 0 directly.
  struct Case {
    int style;
    const char* family;
    float opacity;  // for a slider at 1.0
    float flags;
    float hueB[2], satB[2], valueB[2], valueA[2];
  };
  const Case cases[] = {
      {0, "oily", 1.0f, 12.0f, {-10, 10}, {-0.1f, 0.1f}, {0.075f, 0.15f}, {0, 0}},
      {1, "oily", 0.5f, 8.0f, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
      {2, "chalk", 1.0f, 8.0f, {0, 0}, {0, 0}, {0, 0}, {0.025f, 0.05f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    // With the slider at 1.0, the resulting opacity is the style's own factor.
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
  // Style 1 halves the slider value. The last case below goes beyond the slider's range to reach
  // the cap.
  EXPECT_EQ(BuildSettings(64, 64, 1, 0.5f, 0, 0.6f, 0, 0).opacity, 0.6f * 0.5f);
  EXPECT_EQ(BuildSettings(64, 64, 0, 0.5f, 0, 0.6f, 0, 0).opacity, 0.6f);
  EXPECT_EQ(BuildSettings(64, 64, 0, 0.5f, 0, 1.5f, 0, 0).opacity, 1.0f);
}

TEST(BuildSettings, RatesByChoice) {
  // Columns are colour, length and angle rate; the length step is the same for each choice and is
  // checked separately.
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

// Style 7 and rate 9 land on the last rows, style -3 and rate -1 on the first. The stored style
// must be the clamped one too, not the index passed in.
TEST(BuildSettings, IndicesOutsideTheTablesTakeTheNearestEntry) {
  const PainterSettings highStyle = BuildSettings(64, 64, 7, 0.5f, 9, 1, 0, 0);
  EXPECT_EQ(highStyle.style, 2);
  EXPECT_STREQ(highStyle.familyName, "chalk");
  EXPECT_EQ(highStyle.colourRate, 1.0f);
  const PainterSettings lowStyle = BuildSettings(64, 64, -3, 0.5f, -1, 1, 0, 0);
  EXPECT_EQ(lowStyle.style, 0);
  EXPECT_EQ(lowStyle.colourRate, 0.3f);
}

// Converts in place on its own copy, so each use also covers source and destination being the same
// pixel.
std::vector<uint8_t> Apply(PixelOperation& op, std::vector<uint8_t> pixel) {
  op.Apply(pixel.data(), pixel.data());
  return pixel;
}

TEST(AlphaConversion, PixelExamples) {
  Premultiply pre;
  Unpremultiply un;
  using P = std::vector<uint8_t>;
  // 200 x 128/255 is 100.4, which rounds to 100.
  EXPECT_EQ(Apply(pre, {128, 64, 200, 255}), (P{128, 32, 100, 128}));
  // The way back gives 100 x 255/128 = 199.2, so 199: a round trip through 8 bits may lose a step.
  EXPECT_EQ(Apply(un, {128, 32, 100, 128}), (P{128, 64, 199, 255}));
  // With alpha 0, unpremultiplying keeps the colour, whereas premultiplying clears it.
  EXPECT_EQ(Apply(un, {0, 17, 99, 254}), (P{0, 17, 99, 254}));
  EXPECT_EQ(Apply(pre, {0, 17, 99, 254}), (P{0, 0, 0, 0}));
  EXPECT_EQ(Apply(pre, {255, 1, 128, 255}), (P{255, 1, 128, 255}));
  // Colour brighter than alpha allows saturates instead of wrapping.
  EXPECT_EQ(Apply(un, {10, 200, 5, 255}), (P{10, 255, 128, 255}));
}

// Every pixel value against the conversions written out in floats.
TEST(AlphaConversion, EveryAlphaAndColourFollowsTheFormulas) {
  Premultiply pre;
  Unpremultiply un;
  for (int a = 0; a < 256; ++a) {
    for (int c = 0; c < 256; ++c) {
      const float up = static_cast<float>(a) * (1.0f / 255.0f);
      // Same order of float operations as the tables use, so that rounding agrees for each of the
      // 65536 pairs.
      const int expectedPre =
          static_cast<int>(std::min(255.0f, up * static_cast<float>(c)) + 0.5f);
      // Stands for alpha 0, where the colour is expected back unchanged and the division must not
      // happen.
      int expectedUn = c;
      if (a != 0) {
        const float down = 255.0f / static_cast<float>(a);
        expectedUn = static_cast<int>(std::min(255.0f, down * static_cast<float>(c)) + 0.5f);
      }
      // One colour channel carries the tested value; the pixel examples above cover the other two.
      uint8_t p[4] = {static_cast<uint8_t>(a), static_cast<uint8_t>(c), 0, 255};
      pre.Apply(p, p);
      ASSERT_EQ(p[1], expectedPre) << a << " " << c;
      ASSERT_EQ(p[0], a);
      uint8_t q[4] = {static_cast<uint8_t>(a), static_cast<uint8_t>(c), 0, 255};
      un.Apply(q, q);
      ASSERT_EQ(q[1], expectedUn) << a << " " << c;
      ASSERT_EQ(q[0], a);
    }
  }
}

TEST(AlphaConversion, WholeImagePassesLeaveAlphaAlone) {
  KyImage image(3, 2, 4, UChar, 0);
  // Alpha 51 is exactly a fifth of 255, so each expected colour is a whole number and rounding
  // plays no part.
  const uint8_t px[4] = {51, 40, 80, 120};
  image.Fill(px);
  Premultiply pre;
  image.ForEachPixel(pre);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      const uint8_t* p = image.PixelAddress(x, y);
      EXPECT_EQ(p[0], 51);
      EXPECT_EQ(p[1], 8);   // 40 x 0.2 = 8.0
      EXPECT_EQ(p[2], 16);
      EXPECT_EQ(p[3], 24);
    }
  }
}

// The driver's frame passes split the frame into bands of rows: every pixel must come out
// as the per-pixel operation makes it, on any thread count, and the padding past a host's
// row must stay as it was. Tall enough for many bands, an odd width, rows of padding,
// both row orders.
TEST(AlphaConversion, FramePassesMatchThePixelOperationsOnEveryRow) {
  struct Case {
    int width, height, bottomUp;
  };
  // A width of 333 makes rows of 1332 bytes and a grain of 49 rows, so 517 rows need many bands. A
  // width of 1921 gives a grain of 8, which does not divide 67 rows evenly. The single pixel
  // covers the smallest frame.
  const Case cases[] = {{1, 1, 0}, {333, 517, 0}, {1921, 67, 1}};
  for (const Case& c : cases) {
    // Twelve spare bytes, three pixels' worth, follow each row.
    const int rowBytes = c.width * 4 + 12;
    std::vector<uint8_t> original(static_cast<size_t>(rowBytes) * c.height);
    KyImage wrapped(original.data(), c.width, c.height, rowBytes, 4, UChar, c.bottomUp);
    test::FillRandom(wrapped, 7, 256.0f);
    // Pixels of alpha 0 and 255, as paint has, among the random ones.
    for (int y = 0; y < c.height; y += 3) wrapped.PixelAddress(0, y)[0] = y % 2 ? 0 : 255;
    // Marks the first padding byte of each row. The whole buffers are compared later, so a pass
    // that runs past the row's end changes the mark and fails.
    for (size_t i = c.width * 4; i < original.size(); i += rowBytes) original[i] = 0xa5;

    Premultiply pre;
    Unpremultiply un;
    struct Pass {
      const char* name;
      void (*frame)(KyImage&);
      // Points at an operation declared above, so it is valid only within this case.
      PixelOperation* op;  // null: the clear
    };
    const Pass passes[] = {{"clear", ClearFrame, nullptr},
                           {"premultiply", PremultiplyFrame, &pre},
                           {"unpremultiply", UnpremultiplyFrame, &un}};
    for (const Pass& pass : passes) {
      // The expected bytes start from the same original, padding included, and are made by the
      // library's own per-pixel walk.
      std::vector<uint8_t> expected = original;
      KyImage expectedImage(expected.data(), c.width, c.height, rowBytes, 4, UChar, c.bottomUp);
      if (pass.op != nullptr) {
        expectedImage.ForEachPixel(*pass.op);
      } else {
        const uint8_t clear[4] = {0, 0, 0, 0};
        expectedImage.Fill(clear);
      }
      for (int threads : {1, 8}) {
        SCOPED_TRACE(testing::Message() << pass.name << " " << c.width << "x" << c.height
                                        << " on " << threads << " threads");
        test::ThreadLimit limit(static_cast<size_t>(threads));
        // The passes work in place, so each thread count needs a fresh copy.
        std::vector<uint8_t> got = original;
        KyImage gotImage(got.data(), c.width, c.height, rowBytes, 4, UChar, c.bottomUp);
        pass.frame(gotImage);
        // Comparing to a bool keeps a failure from printing hundreds of thousands of bytes; the
        // trace names the pass, size and thread count instead.
        EXPECT_TRUE(got == expected);
      }
    }
  }
}

// Keeps the calls in order as (current, maximum) pairs.
struct ProgressLog {
  std::vector<std::pair<int32_t, int32_t>> calls;
};

HostErr RecordProgress(HostEffectRef ref, int32_t current, int32_t maximum) {
  // The effect reference is opaque to PhaseReporter, which just hands it back, so the test uses it
  // to carry the log's address.
  reinterpret_cast<ProgressLog*>(ref)->calls.push_back({current, maximum});
  return 1;  // asks to stop: the effect does not listen
}

// Covers rounding, a fraction above 1 and the start of the second phase.
TEST(PhaseReporter, MapsEachPhaseOntoHalfOfTheHostScale) {
  ProgressLog log;
  HostCallbacks cb{};
  cb.progress = &RecordProgress;
  HostInData in{};
  in.callbacks = &cb;
  in.effectRef = reinterpret_cast<HostEffectRef>(&log);
  PhaseReporter first(&in, 0), second(&in, 1);
  first.Report(0.0f);
  first.Report(0.333f);
  // An overshoot passes through unclamped as 525, so the next report, 500, is lower.
  first.Report(1.05f);
  second.Report(0.0f);
  second.Report(0.5f);
  second.Report(1.0f);
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {0, 1000}, {167, 1000}, {525, 1000}, {500, 1000}, {750, 1000}, {1000, 1000}};
  EXPECT_EQ(log.calls, expected);

  // A zeroed record has a null callback table; the check is simply that the report returns.
  HostInData noCallbacks{};
  PhaseReporter silent(&noCallbacks, 0);
  silent.Report(0.5f);  // nothing to call, nothing happens
}

}  // namespace
}  // namespace vellicor
