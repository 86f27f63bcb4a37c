#include "strokes/AdvectPoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace vellicor {
namespace {

// A Float flow field of constant vector (fx, fy), except (cx, cy) at column 0.
std::unique_ptr<KyImage> Flow(int width, int height, float fx, float fy, float cx = NAN,
                              float cy = NAN) {
  auto flow = std::make_unique<KyImage>(width, height, 2, Float, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = reinterpret_cast<float*>(flow->PixelAddress(x, y));
      const bool column0 = x == 0 && !std::isnan(cx);
      p[0] = column0 ? cx : fx;
      p[1] = column0 ? cy : fy;
    }
  }
  return flow;
}

TEST(AdvectPoint, MovesAlongTheFlow) {
  struct Case {
    int flowWidth, flowHeight;
    float fx, fy;
    float x, y;
    int targetWidth;
    float expectedX, expectedY;
  };
  const Case cases[] = {
      {50, 30, 0, 0, 37.25f, 12.5f, 100, 37.25f, 12.5f},  // no motion
      // r = 49 / 98 = 0.5: two flow pixels are four target pixels
      {50, 30, 2, 0, 40, 20, 99, 44, 20},
      {50, 30, -1, 1.5f, 40, 20, 99, 38, 23},
      // limit = 100 / 4 = 25 for a 100 x 60 field
      {100, 60, 25, 0, 40, 20, 100, 65, 20},
      {100, 60, 25.5f, 0, 40, 20, 100, 40, 20},
      {100, 60, 0, -26, 40, 20, 100, 40, 20},
      {100, 60, -25, 25, 40, 30, 100, 15, 55},
  };
  for (const Case& c : cases) {
    const auto flow = Flow(c.flowWidth, c.flowHeight, c.fx, c.fy);
    const FlowPoint p = AdvectPoint(c.x, c.y, *flow, c.targetWidth);
    EXPECT_NEAR(p.x, c.expectedX, 1e-4f) << c.fx << "," << c.fy;
    EXPECT_NEAR(p.y, c.expectedY, 1e-4f) << c.fx << "," << c.fy;
  }
}

TEST(AdvectPoint, PointsOutsideSampleTheBorderAndMoveFromWhereTheyAre) {
  // Column 0 carries (3, 0), everything else (0, 0).
  const auto flow = Flow(50, 30, 0, 0, 3, 0);
  const FlowPoint left = AdvectPoint(-10, 20, *flow, 99);  // r = 0.5
  EXPECT_NEAR(left.x, -10 + 6, 1e-4f);
  EXPECT_NEAR(left.y, 20, 1e-4f);
  // Far right and below: sampled at the last column and row, moved from the point.
  const auto uniform = Flow(50, 30, 1, -1);
  const FlowPoint far = AdvectPoint(500, 400, *uniform, 99);
  EXPECT_NEAR(far.x, 502, 1e-3f);
  EXPECT_NEAR(far.y, 398, 1e-3f);
}

TEST(AdvectPoint, UnusableInputLeavesThePoint) {
  const auto flow = Flow(50, 30, 2, 2);
  KyImage narrow(1, 30, 2, Float, 0);
  KyImage single(50, 30, 1, Float, 0);
  KyImage bytes(50, 30, 2, UChar, 0);
  struct Case {
    const KyImage* flow;
    int targetWidth;
  };
  for (const Case& c : {Case{flow.get(), 1}, Case{flow.get(), 0}, Case{&narrow, 99},
                        Case{&single, 99}, Case{&bytes, 99}}) {
    const FlowPoint p = AdvectPoint(12, 7, *c.flow, c.targetWidth);
    EXPECT_EQ(p.x, 12);
    EXPECT_EQ(p.y, 7);
  }
  // A NaN point stays NaN and reads nothing outside the field.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(AdvectPoint(nan, nan, *flow, 99).x));
}

}  // namespace
}  // namespace vellicor
