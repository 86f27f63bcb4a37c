#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <tuple>

#include "flow/detail/FlowSteps.h"
#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

using namespace flow_detail;

float At(const KyImage& image, int x, int y, int c = 0) {
  return reinterpret_cast<const float*>(image.PixelAddress(x, y))[c];
}
void Put(KyImage& image, int x, int y, int c, float v) {
  reinterpret_cast<float*>(image.PixelAddress(x, y))[c] = v;
}
void FillWith(KyImage& image, float v) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      for (int c = 0; c < image.channels; ++c) Put(image, x, y, c, v);
}

TEST(FlowSteps, DerivativesClampAtTheBorders) {
  // R = x^2 + 3 y^2 on 4 x 3, stored bottom-up to show the row order does not matter.
  KyImage reference(4, 3, 1, Float, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) Put(reference, x, y, 0, static_cast<float>(x * x + 3 * y * y));
  KyImage dx(4, 3, 1, Float, 0), dy(4, 3, 1, Float, 0);
  ReferenceDerivatives(dx, dy, reference);
  const float expectedX[4] = {0.5f, 2.0f, 4.0f, 2.5f};   // (1-0)/2, (4-0)/2, (9-1)/2, (9-4)/2
  const float expectedY[3] = {1.5f, 6.0f, 4.5f};         // (3-0)/2, (12-0)/2, (12-3)/2
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(At(dx, x, y), expectedX[x]) << x << "," << y;
      EXPECT_EQ(At(dy, x, y), expectedY[y]) << x << "," << y;
    }
  }
}

TEST(FlowSteps, TensorComplainsOncePerSteepPixel) {
  KyImage dx(3, 1, 1, Float, 0), dy(3, 1, 1, Float, 0), tensor(3, 1, 3, Float, 0);
  const float gx[3] = {2.0f, -3.0f, 0.0f};
  const float gy[3] = {255.0f, 255.5f, -300.0f};  // 65025 exactly is still fine
  for (int x = 0; x < 3; ++x) {
    Put(dx, x, 0, 0, gx[x]);
    Put(dy, x, 0, 0, gy[x]);
  }
  int steep = -1;
  const std::string err = test::CaptureStderr([&] { steep = StructureTensor(tensor, dx, dy); });
  EXPECT_EQ(steep, 2);
  EXPECT_EQ(err, "what? \nwhat? \n");
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(At(tensor, x, 0, 0), gx[x] * gx[x]);
    EXPECT_EQ(At(tensor, x, 0, 1), gx[x] * gy[x]);
    EXPECT_EQ(At(tensor, x, 0, 2), gy[x] * gy[x]);
  }
}

TEST(FlowSteps, FusedDerivativesAndTensorMatchTheTwoStepsBitForBit) {
  // One column, one row, widths around the four-pixel loop, bottom-up rows; values up to
  // 1200 so that some pixels are steep.
  for (const auto& [w, h, bottomUp] :
       {std::tuple{1, 5, 0}, std::tuple{7, 1, 1}, std::tuple{2, 3, 0}, std::tuple{5, 4, 1},
        std::tuple{6, 6, 0}, std::tuple{37, 11, 1}}) {
    KyImage reference(w, h, 1, Float, bottomUp);
    test::FillRandom(reference, 11u + w, 1200.0f);
    KyImage dx(w, h, 1, Float, 0), dy(w, h, 1, Float, 1), tensor(w, h, 3, Float, 0);
    KyImage dx2(w, h, 1, Float, 0), dy2(w, h, 1, Float, 0), tensor2(w, h, 3, Float, 1);
    int steep = -1, steep2 = -2;
    const std::string err =
        test::CaptureStderr([&] { steep = DerivativesAndTensor(dx, dy, tensor, reference); });
    const std::string err2 = test::CaptureStderr([&] {
      ReferenceDerivatives(dx2, dy2, reference);
      steep2 = StructureTensor(tensor2, dx2, dy2);
    });
    EXPECT_EQ(steep, steep2) << w << "x" << h;
    EXPECT_EQ(err, err2);
    EXPECT_TRUE(test::SameBytes(dx, dx2) && test::SameBytes(dy, dy2) &&
                test::SameBytes(tensor, tensor2))
        << w << "x" << h;
  }
}

// A 4 x 3 level: warped = 10 x + 100 y + 1, reference 0, dx 1, dy 2, so the mismatch of
// a pixel is (s, 2 s) with s the warped sample, or (0, 0) when nothing was sampled.
class WarpFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) Put(warped, x, y, 0, 10.0f * x + 100.0f * y + 1.0f);
    FillWith(reference, 0.0f);
    FillWith(dx, 1.0f);
    FillWith(dy, 2.0f);
    FillWith(flow, 0.0f);
  }
  KyImage warped{4, 3, 1, Float, 0}, reference{4, 3, 1, Float, 0};
  KyImage dx{4, 3, 1, Float, 0}, dy{4, 3, 1, Float, 0};
  KyImage flow{4, 3, 2, Float, 0}, mismatch{4, 3, 2, Float, 0};
};

TEST_F(WarpFixture, BoundsIncludeTheLastColumnAndRowOnly) {
  const float nan = std::nanf("");
  struct Case {
    int x, y;
    float u, v;   // flow at (x, y); the warped position is (x - u, y - v)
    float sample; // 0: outside
  } cases[] = {
      {1, 1, -2.0f, 0.0f, 131.0f},         // x' = 3, the last column
      {1, 1, -2.001f, 0.0f, 0.0f},         // just beyond it
      {1, 1, 1.0f, 0.0f, 101.0f},          // x' = 0
      {1, 1, 1.001f, 0.0f, 0.0f},          // just before the first column
      {2, 0, 0.0f, -2.0f, 221.0f},         // y' = 2, the last row
      {2, 0, 0.0f, -2.0001f, 0.0f},
      {2, 0, 0.0f, 0.0001f, 0.0f},
      {3, 2, 0.0f, 0.0f, 231.0f},          // the corner itself
      {1, 1, 0.5f, 0.25f, 81.0f},          // (0.5, 0.75): 5 + 75 + 1
      {1, 1, nan, 0.0f, 0.0f},
      {1, 1, 0.0f, -INFINITY, 0.0f},
  };
  for (const Case& c : cases) {
    FillWith(flow, 0.0f);
    Put(flow, c.x, c.y, 0, c.u);
    Put(flow, c.x, c.y, 1, c.v);
    WarpMismatch(mismatch, warped, reference, dx, dy, flow);
    EXPECT_FLOAT_EQ(At(mismatch, c.x, c.y, 0), c.sample) << c.x << "," << c.y << " " << c.u << "," << c.v;
    EXPECT_FLOAT_EQ(At(mismatch, c.x, c.y, 1), 2.0f * c.sample);
  }
}

// Rows of 19 pixels, the warped level stored bottom-up: two runs of eight and three
// single pixels per row, in both compiled forms; whole-pixel motions land exactly on
// the bounds, larger ones leave the level, and NaN never samples.
TEST(FlowSteps, WarpMatchesSampleBilinearBitForBit) {
  const int w = 19, h = 5;
  KyImage warped(w, h, 1, Float, 1), reference(w, h, 1, Float, 0);
  KyImage dx(w, h, 1, Float, 0), dy(w, h, 1, Float, 0);
  KyImage flow(w, h, 2, Float, 0), mismatch(w, h, 2, Float, 0);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-50.0f, 300.0f), motion(-6.0f, 6.0f);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Put(warped, x, y, 0, value(random));
      Put(reference, x, y, 0, value(random));
      Put(dx, x, y, 0, value(random));
      Put(dy, x, y, 0, value(random));
    }
  }
  int sampled = 0, outside = 0;
  for (int round = 0; round < 200; ++round) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float u = motion(random), v = motion(random);
        Put(flow, x, y, 0, round % 5 == 0 ? std::round(u) : round % 37 == 0 ? std::nanf("") : u);
        Put(flow, x, y, 1, round % 3 == 0 ? std::round(v) : v);
      }
    test::ForEachVectorPath([&] {
      WarpMismatch(mismatch, warped, reference, dx, dy, flow);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const float sx = static_cast<float>(x) - At(flow, x, y, 0);
          const float sy = static_cast<float>(y) - At(flow, x, y, 1);
          float ex = 0.0f, ey = 0.0f;
          if (sx >= 0.0f && sx <= w - 1 && sy >= 0.0f && sy <= h - 1) {
            float s;
            warped.SampleBilinear(sx, sy, &s);
            const float e = s - At(reference, x, y);
            ex = e * At(dx, x, y);
            ey = e * At(dy, x, y);
            ++sampled;
          } else {
            ++outside;
          }
          const float got[2] = {At(mismatch, x, y, 0), At(mismatch, x, y, 1)};
          ASSERT_EQ(std::memcmp(&got[0], &ex, 4), 0) << sx << "," << sy;
          ASSERT_EQ(std::memcmp(&got[1], &ey, 4), 0) << sx << "," << sy;
        }
      }
    });
  }
  EXPECT_GT(sampled, 2000);
  EXPECT_GT(outside, 2000);
}

TEST(FlowSteps, UpdateSolvesOnlyWellConditionedSystems) {
  struct Case {
    float sxx, sxy, syy, p, q;
    float u0, v0;
    float u, v;
  } cases[] = {
      {20, 0, 10, 40, -30, 1, 1, 3, -2},        // D = -200: du = p / sxx, dv = q / syy
      {10, 0, 10, 40, -30, 1, 1, 1, 1},         // D = -100: not above 100, unchanged
      {10.5f, 0, 10, 21, 10, 0, 0, 2, 1},       // D = -105
      {0, 0, 0, 5, 5, -0.0f, 0.5f, -0.0f, 0.5f},// no texture: unchanged, sign of zero kept
      {30, 20, 0, 10, 0, 0, 0, 0, 0.5f},        // D = 400: du = 0, dv = p / sxy
  };
  // Every case in every lane: a row of 19 pixels, pixel x holding case x % 5, in both
  // compiled forms.
  const int n = static_cast<int>(std::size(cases)), w = 19;
  test::ForEachVectorPath([&] {
    KyImage flow(w, 1, 2, Float, 0), tensor(w, 1, 3, Float, 1), mismatch(w, 1, 2, Float, 0);
    for (int x = 0; x < w; ++x) {
      const Case& c = cases[x % n];
      Put(tensor, x, 0, 0, c.sxx);
      Put(tensor, x, 0, 1, c.sxy);
      Put(tensor, x, 0, 2, c.syy);
      Put(mismatch, x, 0, 0, c.p);
      Put(mismatch, x, 0, 1, c.q);
      Put(flow, x, 0, 0, c.u0);
      Put(flow, x, 0, 1, c.v0);
    }
    UpdateFlow(flow, tensor, mismatch);
    for (int x = 0; x < w; ++x) {
      const Case& c = cases[x % n];
      EXPECT_FLOAT_EQ(At(flow, x, 0, 0), c.u) << c.sxx << " " << c.sxy << " " << c.syy;
      EXPECT_FLOAT_EQ(At(flow, x, 0, 1), c.v) << c.sxx << " " << c.sxy << " " << c.syy;
      EXPECT_EQ(std::signbit(At(flow, x, 0, 0)), std::signbit(c.u));
    }
  });
}

TEST(FlowSteps, UpsamplingDoublesAndMapsCornersOntoCorners) {
  // Coarse 3 x 2 holding (u, v) = (x + 10 y, -x); fine 7 x 5 (odd sizes, as after a
  // rounded-down halving).
  KyImage coarse(3, 2, 2, Float, 0), fine(7, 5, 2, Float, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      Put(coarse, x, y, 0, x + 10.0f * y);
      Put(coarse, x, y, 1, -static_cast<float>(x));
    }
  UpsampleFlow(fine, coarse);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      const float cx = x * 2.0f / 6.0f;
      const float cy = y * 1.0f / 4.0f;
      EXPECT_NEAR(At(fine, x, y, 0), 2.0f * (cx + 10.0f * cy), 1e-5) << x << "," << y;
      EXPECT_NEAR(At(fine, x, y, 1), -2.0f * cx, 1e-5) << x << "," << y;
    }
  }
  EXPECT_EQ(At(fine, 6, 4, 0), 2.0f * 12.0f);  // the last column and row, with fraction 1
  EXPECT_EQ(At(fine, 6, 0, 1), -4.0f);
}

TEST(FlowSteps, UpsamplingMatchesSampleBilinearBitForBit) {
  struct Case {
    int wc, hc, wf, hf, fineBottomUp;
  };
  // Even and odd fine sizes, widths that leave a remainder after the wide loop, one row
  // of four pixels, and the level sizes of a 1080p frame's flow.
  for (const Case c : {Case{13, 7, 27, 15, 0}, Case{13, 7, 26, 14, 1}, Case{2, 2, 4, 2, 0},
                       Case{5, 3, 11, 6, 1}, Case{480, 270, 960, 540, 0}}) {
    KyImage coarse(c.wc, c.hc, 2, Float, 1), fine(c.wf, c.hf, 2, Float, c.fineBottomUp);
    test::FillRandom(coarse, 3u + c.wf, 40.0f);
    KyImage literal(c.wf, c.hf, 2, Float, 0);
    for (int y = 0; y < c.hf; ++y)
      for (int x = 0; x < c.wf; ++x) {
        float v[2];
        coarse.SampleBilinear(static_cast<float>(x) * (c.wc - 1) / (c.wf - 1),
                              static_cast<float>(y) * (c.hc - 1) / (c.hf - 1), v);
        v[0] *= 2;
        v[1] *= 2;
        literal.SetPixel(x, y, v);
      }
    test::ForEachVectorPath([&] {
      UpsampleFlow(fine, coarse);
      EXPECT_TRUE(test::SameBytes(fine, literal))
          << c.wc << "x" << c.hc << " -> " << c.wf << "x" << c.hf;
    });
  }
}

TEST(FlowSteps, ReductionPicksOddSamplesOfTheSmoothedLevel) {
  // A ramp survives the symmetric kernel away from the borders.
  KyImage fine(12, 9, 1, Float, 0), scratch(12, 9, 1, Float, 0), coarse(6, 4, 1, Float, 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) Put(fine, x, y, 0, 3.0f * x + 20.0f * y);
  ReduceLevel(coarse, scratch, fine);
  for (int y = 1; y <= 2; ++y)
    for (int x = 1; x <= 4; ++x)
      EXPECT_FLOAT_EQ(At(coarse, x, y), 3.0f * (2 * x + 1) + 20.0f * (2 * y + 1)) << x << "," << y;
  EXPECT_EQ(At(fine, 5, 5), 3.0f * 5 + 20.0f * 5);  // the fine level is left alone

  // The detail band of a ramp is zero inside and of a constant zero everywhere.
  RemoveLowPass(fine, scratch);
  for (int y = 2; y < 7; ++y)
    for (int x = 2; x < 10; ++x) EXPECT_NEAR(At(fine, x, y), 0.0f, 1e-4) << x << "," << y;
  FillWith(fine, 77.0f);
  RemoveLowPass(fine, scratch);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_NEAR(At(fine, x, y), 0.0f, 1e-4) << x << "," << y;
}

}  // namespace
}  // namespace vellicor
