// GaussianBlur and BinomialBlur against literal per-sample forms, and their edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "analysis/Smoothing.h"
#include "image/Progress.h"
#include "tests/support/Oracles.h"
#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

using test::FillRandom;
using test::SameBytes;
using Recorder = test::ProgressRecorder;

// The filters written out sample by sample with GetPixel and SetPixel: one position at
// a time, taps summed from the lowest offset up, cut-off windows renormalised.
void LiteralPass(KyImage& image, const std::vector<float>& kernel, float offset,
                 bool alongRows) {
  // An odd kernel of 2r + 1 taps has its centre at index r: five taps give r = 2, one tap gives r
  // = 0.
  const int r = static_cast<int>(kernel.size() / 2);
  const int lines = alongRows ? image.height : image.width;
  const int n = alongRows ? image.width : image.height;
  const int c = image.channels;
  // A full copy of the line is taken before anything is written back, because the pass works in
  // place and later positions still need the unfiltered neighbours.
  std::vector<float> line(static_cast<size_t>(n) * c), pixel(c);
  for (int l = 0; l < lines; ++l) {
    for (int i = 0; i < n; ++i) {
      alongRows ? image.GetPixel(i, l, &line[i * c]) : image.GetPixel(l, i, &line[i * c]);
    }
    for (int i = 0; i < n; ++i) {
      // Within r samples of either end the window hangs over the edge. With n = 7 and r = 2,
      // positions 0, 1, 5 and 6 are cut and 2 to 4 are whole.
      const bool cut = i < r || i > n - 1 - r;
      for (int k = 0; k < c; ++k) {
        // The order of these float additions is part of the expected result: the tests compare
        // bytes, and another order could round differently.
        float sum = 0, used = 0;
        for (int d = -r; d <= r; ++d) {
          // Taps outside the line are dropped, not mirrored. Offset 0 is inside for each i, so the
          // centre tap is always counted in used.
          if (i + d < 0 || i + d >= n) continue;
          sum += kernel[d + r] * line[(i + d) * c + k];
          used += kernel[d + r];
        }
        // Whole windows are not divided, even if their taps add up to slightly less or more than
        // 1; dividing them too could change the last bit. The offset comes after the division, so
        // it is not scaled.
        pixel[k] = (cut ? sum / used : sum) + offset;
      }
      // The result goes through the image's own pixel type here, so the second pass reads stored
      // values, already cut to integers in an integer image, and not the exact sums.
      alongRows ? image.SetPixel(i, l, pixel.data()) : image.SetPixel(l, i, pixel.data());
    }
  }
}

using test::LiteralGaussianKernel;

// Rows are filtered first and columns second. The order matters for the bytes, since the first
// pass is stored in the pixel type before the second reads it.
void LiteralGaussian(KyImage& image, float width) {
  const auto k = LiteralGaussianKernel(width);
  // Storing to an integer type drops the fraction, so adding a half rounds to nearest: 200.7
  // becomes 201.2 and is stored as 201. Other types, Short included, get no offset.
  const float offset = image.pixelType == UChar || image.pixelType == UShort ? 0.5f : 0.0f;
  LiteralPass(image, k, offset, true);
  LiteralPass(image, k, offset, false);
}

// The weights are 1 4 6 4 1 over 16, exact in binary and adding up to exactly 1. No half is added
// for any type, so integer images truncate after each pass.
void LiteralBinomial(KyImage& image) {
  const std::vector<float> k = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
  LiteralPass(image, k, 0.0f, true);
  LiteralPass(image, k, 0.0f, false);
}

// GetPixel writes one float for each channel, so the buffer must hold them all even though a
// single one is returned; c must be below image.channels.
float At(const KyImage& image, int x, int y, int c = 0) {
  std::vector<float> v(image.channels);
  image.GetPixel(x, y, v.data());
  return v[c];
}

struct BlurCase {
  int width, height, channels, type, bottomUp;
  float blurWidth;
};

// GoogleTest finds this by argument-dependent lookup when it prints a failing parameter, so it has
// to stay in the namespace of BlurCase.
void PrintTo(const BlurCase& c, std::ostream* os) {
  *os << c.width << "x" << c.height << "x" << c.channels << " type " << c.type
      << (c.bottomUp ? " bottom-up" : "") << " width " << c.blurWidth;
}

// Test names must be unique within the suite and may hold only letters, digits and underscores, so
// every field that tells two cases apart goes into the name and the width passes through
// NumberName.
std::string BlurName(const ::testing::TestParamInfo<BlurCase>& info) {
  const BlurCase& c = info.param;
  // Indexed by the numeric pixel type, so the order of the names matters. A value outside 0 to 7
  // is named by its number, such as Type8, and never reaches the table.
  const char* const types[] = {"UChar", "UShort", "Float",          "Char",
                               "Short", "ShortFraction", "UShortFraction", "Double"};
  return std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
         std::to_string(c.channels) +
         (c.type >= 0 && c.type < 8 ? types[c.type] : "Type" + std::to_string(c.type)) +
         (c.bottomUp ? "BottomUp" : "") + "Width" + test::NumberName(c.blurWidth);
}

class GaussianMatchesLiteral : public ::testing::TestWithParam<BlurCase> {};

// Both compiled forms of the filter loops (the AVX2 one only runs where the processor
// has it) must give the literal bytes.
TEST_P(GaussianMatchesLiteral, BitForBit) {
  const BlurCase p = GetParam();
  KyImage literal(p.width, p.height, p.channels, p.type, p.bottomUp);
  const float range = p.type == UChar ? 256.0f : p.type == UShort ? 65536.0f : 1000.0f;
  // The seed and range are repeated for the fast image below, so both filters start from the same
  // pixels. The blur works in place, which is why each vector path needs a newly filled image.
  FillRandom(literal, 17u + p.width, range);
  LiteralGaussian(literal, p.blurWidth);
  test::ForEachVectorPath([&] {
    KyImage fast(p.width, p.height, p.channels, p.type, p.bottomUp);
    FillRandom(fast, 17u + p.width, range);
    GaussianBlur(fast, p.blurWidth);
    EXPECT_TRUE(SameBytes(fast, literal));
  });
}

// The small images cut every window: at width 7 the kernel reaches 7 samples each way, more than a
// 3 x 9 image holds on both sides of any pixel. Width 0.6 leaves a single tap, and 200 x 3 has
// whole windows along its rows but none along its columns.
INSTANTIATE_TEST_SUITE_P(
    Cases, GaussianMatchesLiteral,
    ::testing::Values(BlurCase{37, 23, 1, UShort, 0, 4.0f}, BlurCase{37, 23, 1, UShort, 1, 2.9f},
                      BlurCase{90, 61, 1, UShort, 0, 32.0f},   // wider than the image high
                      BlurCase{41, 29, 3, Float, 0, 7.0f},     // the flow's tensor
                      BlurCase{33, 35, 2, Float, 1, 5.0f},     // the flow's field
                      BlurCase{157, 70, 3, Float, 1, 7.0f},    // several blocks and runs
                      BlurCase{131, 66, 1, Float, 0, 5.0f},
                      BlurCase{30, 20, 4, UChar, 0, 3.5f}, BlurCase{3, 9, 1, UChar, 0, 7.0f},
                      BlurCase{1, 1, 1, UShort, 0, 7.0f}, BlurCase{25, 14, 1, Short, 0, 2.0f},
                      BlurCase{20, 11, 2, Double, 0, 1.5f}, BlurCase{19, 7, 1, Float, 0, 0.6f},
                      BlurCase{200, 3, 1, UShort, 0, 9.0f}),
    BlurName);

TEST(GaussianBlur, KernelHasTwoRPlusOneTapsOfBaseTwo) {
  // An impulse in one row of a Float image shows the horizontal kernel; the vertical
  // pass of a single row is a one-tap cut-off window, (k v) / k.
  struct Case {
    float width;
    int radius;
  };
  // The radius is the width with its fraction dropped: 2.9 gives 2, and 0.5 gives 0, where the
  // impulse must stay a single pixel.
  for (const Case c : {Case{7.0f, 7}, Case{5.0f, 5}, Case{2.9f, 2}, Case{0.5f, 0}}) {
    KyImage image(41, 1, 1, Float, 0);
    const float zero = 0.0f, one = 1.0f;
    image.Fill(&zero);
    // At x = 20 the widest kernel here spreads the impulse over 13 to 27, clear of the cut windows
    // below 7 and above 33, so no horizontal renormalisation enters.
    image.SetPixel(20, 0, &one);
    GaussianBlur(image, c.width);
    const auto kernel = LiteralGaussianKernel(c.width);
    for (int x = 0; x < 41; ++x) {
      const int d = x - 20;
      const float centre = kernel[c.radius];
      // Multiplying and then dividing by the centre tap looks redundant but repeats the vertical
      // pass's rounding, which the exact comparison needs.
      const float expected =
          std::abs(d) <= c.radius ? centre * kernel[d + c.radius] / centre : 0.0f;
      EXPECT_EQ(At(image, x, 0), expected) << "width " << c.width << " d " << d;
    }
    if (c.radius > 0) {
      // 2^-(d^2/s^2) with s = width/3: the outermost tap over the centre is 2^-(9 r^2/w^2).
      const float s = c.width / 3;
      // For width 7, s is 7/3 and the ratio is 2^-9, about 0.00195; for width 2.9 the radius is
      // only 2 and the ratio about 0.051.
      EXPECT_NEAR(kernel.front() / kernel[c.radius],
                  std::pow(2.0, -double(c.radius * c.radius) / (s * s)), 1e-6);
    }
  }
}

TEST(GaussianBlur, SubUnitWidthAndConstantImagesComeBackUnchanged) {
  for (int type : {UChar, UShort}) {
    // Width 32 reaches past both ends of a 23 x 17 image from every pixel, so there the constant
    // survives through renormalisation alone; the smaller widths also have whole windows. The
    // added half absorbs rounding error: a sum of 200.9999 still stores 201.
    for (float width : {0.5f, 3.0f, 7.0f, 32.0f}) {
      KyImage image(23, 17, 1, type, 0);
      const float value = type == UChar ? 201.0f : 51713.0f;
      for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) image.SetPixel(x, y, &value);
      GaussianBlur(image, width);
      for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) ASSERT_EQ(At(image, x, y), value) << width;
    }
  }
  // Width below 1: one tap of weight 1, so any image stays as it is.
  KyImage image(9, 8, 2, UShort, 0), copy(9, 8, 2, UShort, 0);
  FillRandom(image, 5, 65536.0f);
  FillRandom(copy, 5, 65536.0f);
  GaussianBlur(image, 0.99f);
  EXPECT_TRUE(SameBytes(image, copy));
}

TEST(GaussianBlur, ThreeWideImageAveragesTheWholeRow) {
  KyImage image(3, 1, 1, Float, 0);
  const float row[3] = {10.0f, 40.0f, 100.0f};
  for (int x = 0; x < 3; ++x) image.SetPixel(x, 0, &row[x]);
  GaussianBlur(image, 7.0f);
  const auto k = LiteralGaussianKernel(7.0f);  // centre at index 7
  for (int x = 0; x < 3; ++x) {
    float sum = 0, used = 0;
    for (int j = 0; j < 3; ++j) {
      // The tap for source j seen from output x lies j - x from the centre: x = 0 uses taps 7, 8,
      // 9 and x = 2 uses taps 5, 6, 7.
      sum += k[j - x + 7] * row[j];
      used += k[j - x + 7];
    }
    EXPECT_EQ(At(image, x, 0), sum / used);
  }
}

TEST(GaussianBlur, NonPositiveWidthLeavesTheImageAloneAndHugeOnesThrow) {
  // NaN is a case of its own because every ordered comparison with it is false, so it is neither
  // positive nor caught as zero or less.
  for (float width : {0.0f, -3.0f, std::nanf("")}) {
    KyImage image(8, 6, 1, UChar, 0), copy(8, 6, 1, UChar, 0);
    FillRandom(image, 3, 256.0f);
    FillRandom(copy, 3, 256.0f);
    GaussianBlur(image, width);
    EXPECT_TRUE(SameBytes(image, copy));
  }
  // A kernel of more than 2^31 taps cannot be held.
  KyImage image(4, 4, 1, UChar, 0);
  EXPECT_THROW(GaussianBlur(image, 3e9f), KyErr);
  EXPECT_THROW(GaussianBlur(image, INFINITY), KyErr);
}

// Rows made straight into the row pass give the bytes of making the image first and
// blurring it, whatever the vector form, also where the width blurs nothing; the image's
// own pixels are never read.
TEST(GaussianBlurMade, MatchesMakingTheImageAndThenBlurringIt) {
  struct Case {
    int width, height, channels, bottomUp;
    float blurWidth;
  };
  // The 20 x 1 case has a single row for the column pass, and width 0 must still deliver the made
  // rows although nothing is blurred.
  for (const Case c : {Case{41, 29, 3, 0, 7.0f}, Case{33, 35, 2, 1, 5.0f},
                       Case{157, 70, 3, 1, 7.0f}, Case{3, 9, 1, 0, 7.0f}, Case{20, 1, 2, 0, 7.0f},
                       Case{19, 7, 1, 1, 0.0f}}) {
    KyImage made(c.width, c.height, c.channels, Float, 0);
    FillRandom(made, 5u + c.width, 1000.0f);
    KyImage expected(c.width, c.height, c.channels, Float, c.bottomUp);
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(c.width) * c.channels;
    for (int y = 0; y < c.height; ++y) {
      // Copying by row address keeps row y as row y when the two images store their rows in
      // opposite orders; one copy of the whole block would flip the picture.
      std::memcpy(expected.PixelAddress(0, y), made.PixelAddress(0, y), rowBytes);
    }
    GaussianBlur(expected, c.blurWidth);
    // The callback fills one complete row, width x channels floats in top-down numbering, whatever
    // the row order of the target image.
    auto make = [&](int y, float* out) { std::memcpy(out, made.PixelAddress(0, y), rowBytes); };
    test::ForEachVectorPath([&] {
      KyImage image(c.width, c.height, c.channels, Float, c.bottomUp);
      FillRandom(image, 99, 1000.0f);  // never read
      GaussianBlurMade(image, c.blurWidth, make);
      EXPECT_TRUE(SameBytes(image, expected)) << c.width << "x" << c.height << "x" << c.channels;
    });
  }
  KyImage ushort(4, 4, 1, UShort, 0), copy(4, 4, 1, UShort, 0);
  FillRandom(ushort, 3, 65536.0f);
  FillRandom(copy, 3, 65536.0f);
  // An image of another type is refused with a message and without an exception, and its pixels
  // must stay as they were.
  const std::string err = test::CaptureStderr(
      [&] { GaussianBlurMade(ushort, 3.0f, [](int, float* out) { out[0] = 1.0f; }); });
  EXPECT_EQ(err, "smoothing makes rows only into Float images\n");
  EXPECT_TRUE(SameBytes(ushort, copy));
}

TEST(GaussianBlur, ReportsEveryRowThenEveryColumn) {
  KyImage image(70, 4, 1, UShort, 0);
  FillRandom(image, 9, 65536.0f);
  Recorder recorder;
  SetProgressReporter(&recorder);
  GaussianBlur(image, 3.0f);
  // The reporter is held as a pointer to a local object, so it is cleared before the test ends and
  // a later blur cannot report into a dead recorder.
  SetProgressReporter(nullptr);
  // One report for each of the 4 rows and 70 columns makes 74 equal steps, the last being exactly
  // 1.
  ASSERT_EQ(recorder.fractions.size(), 74u);
  for (int i = 0; i < 74; ++i) EXPECT_EQ(recorder.fractions[i], float(i + 1) / 74.0f);
}

TEST(BinomialBlur, MatchesLiteralAndRenormalisesItsEnds) {
  struct Case {
    int width, height, type;
  };
  // Images 1 or 2 samples across are narrower than the five taps, so their windows are cut at both
  // ends at once.
  for (const Case c : {Case{31, 17, UShort}, Case{31, 17, Float}, Case{12, 40, UChar},
                       Case{1, 5, Float}, Case{2, 1, UShort}, Case{143, 67, Float}}) {
    KyImage literal(c.width, c.height, 1, c.type, 1);
    FillRandom(literal, 11, c.type == UChar ? 256.0f : 65536.0f);
    LiteralBinomial(literal);
    test::ForEachVectorPath([&] {
      KyImage fast(c.width, c.height, 1, c.type, 1);
      FillRandom(fast, 11, c.type == UChar ? 256.0f : 65536.0f);
      BinomialBlur(fast);
      EXPECT_TRUE(SameBytes(fast, literal)) << c.width << "x" << c.height;
      // From a source in the other row order, untouched, into an image of its shape.
      KyImage source(c.width, c.height, 1, c.type, 0), into(c.width, c.height, 1, c.type, 1);
      FillRandom(source, 11, c.type == UChar ? 256.0f : 65536.0f);
      // Different old contents in the target make any pixel that the blur fails to overwrite show
      // up in the comparison.
      FillRandom(into, 3, 100.0f);
      BinomialBlur(into, source);
      EXPECT_TRUE(SameBytes(into, literal)) << c.width << "x" << c.height;
    });
  }
  // One row: the first column weighs 0.375, 0.25, 0.0625 / 0.6875, the second
  // 0.25, 0.375, 0.25, 0.0625 / 0.9375, the interior 1 4 6 4 1 / 16; mirrored at the end.
  KyImage row(7, 1, 1, Float, 0);
  // Powers of two keep every product and sum exact, so only the division can round. At x = 3 the
  // sum is 2592, giving 162; at x = 6 it is 528 / 0.6875 = 768.
  const float v[7] = {16, 32, 64, 128, 256, 512, 1024};
  for (int x = 0; x < 7; ++x) row.SetPixel(x, 0, &v[x]);
  BinomialBlur(row);
  EXPECT_EQ(At(row, 0, 0), (0.375f * 16 + 0.25f * 32 + 0.0625f * 64) / 0.6875f);
  EXPECT_EQ(At(row, 1, 0), (0.25f * 16 + 0.375f * 32 + 0.25f * 64 + 0.0625f * 128) / 0.9375f);
  EXPECT_EQ(At(row, 3, 0), (32 + 4 * 64 + 6 * 128 + 4 * 256 + 512) / 16.0f);
  EXPECT_EQ(At(row, 5, 0), (0.0625f * 128 + 0.25f * 256 + 0.375f * 512 + 0.25f * 1024) / 0.9375f);
  EXPECT_EQ(At(row, 6, 0), (0.0625f * 256 + 0.25f * 512 + 0.375f * 1024) / 0.6875f);
}

TEST(BinomialBlur, OtherChannelCountsAreReportedAndSmoothedChannelByChannel) {
  KyImage two(9, 7, 2, Float, 0), first(9, 7, 1, Float, 0);
  FillRandom(two, 2, 100.0f);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      const float v = At(two, x, y, 0);
      first.SetPixel(x, y, &v);
    }
  // Two channels are reported but still smoothed. This call and the next each blur their image
  // once in place, which the comparison at the end relies on.
  EXPECT_EQ(test::CaptureStderr([&] { BinomialBlur(two); }), "error!\n");
  EXPECT_EQ(test::CaptureStderr([&] { BinomialBlur(first); }), "");
  // One row fewer than the source is enough for a refusal. The source is only read, so its
  // smoothed pixels can still be compared below.
  KyImage other(9, 6, 1, Float, 0);
  EXPECT_EQ(test::CaptureStderr([&] { BinomialBlur(other, first); }),
            "smoothing needs a source of the image's shape\n");
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(At(two, x, y, 0), At(first, x, y));
}

TEST(GaussianBlur, PictureOfASmoothedCheckerboard) {
  KyImage image(96, 64, 1, UShort, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      // Squares are 16 pixels wide and the blur reaches 6 each way, so an inner square keeps a
      // flat core 4 pixels across.
      const float v = ((x / 16 + y / 16) % 2) ? 60000.0f : 4000.0f;
      image.SetPixel(x, y, &v);
    }
  GaussianBlur(image, 6.0f);
  KyImage view(96, 64, 1, UChar, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      // Dividing by 256 brings the 16-bit range into 0 to 255: 60000 becomes 234.375 and is stored
      // as 234.
      const float v = At(image, x, y) / 256.0f;
      view.SetPixel(x, y, &v);
    }
  // Only the writing of the file is checked; the picture itself is for looking at.
  EXPECT_TRUE(test::WritePng(test::OutputPath("gaussian_checkerboard.png"), view));
}

}  // namespace
}  // namespace vellicor
