#include "host/RenderSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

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
