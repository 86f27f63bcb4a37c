#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "painter/EdgeReach.h"
#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

// A frame of 2w x 2h pixels (only its size is read) over a w x h edge map.
struct EdgeScene {
  EdgeScene(int w, int h, int channels = 1)
      : frame(2 * w, 2 * h, 4, UChar, 0), edges(w, h, channels, UChar, 0) {
    std::memset(edges.data, 0, static_cast<size_t>(edges.rowBytes) * h);
  }
  void Column(int x, uint8_t v) {
    for (int y = 0; y < edges.height; ++y) edges.PixelAddress(x, y)[0] = v;
  }
  EdgeReach Measure(float x, float y, float length, float c, float s) {
    EdgeReach r;
    r.forward = r.backward = 77;
    MeasureToEdge(x, y, length, c, s, frame, edges, r);
    return r;
  }
  KyImage frame;
  KyImage edges;
};

TEST(MeasureToEdge, WalksWithoutAnEdgeToTheFirstCountAboveHalf) {
  EdgeScene scene(40, 40);
  const EdgeReach r = scene.Measure(40, 40, 10, 1, 0);
  EXPECT_EQ(r.forward, 6);
  EXPECT_EQ(r.backward, 6);
  EXPECT_EQ(r.forwardLeft, 0);
  EXPECT_EQ(r.backwardLeft, 0);
  // Length 0: the first sample is never below itself.
  const EdgeReach zero = scene.Measure(40, 40, 0, 0, 1);
  EXPECT_EQ(zero.forward, 1);
  EXPECT_EQ(zero.backward, 1);
}

TEST(MeasureToEdge, CentreOutsideSetsBothFlagsAndWritesNoReach) {
  EdgeScene scene(10, 10);
  for (float x : {-0.5f, 20.0f, 25.0f}) {
    const EdgeReach r = scene.Measure(x, 5, 10, 1, 0);
    EXPECT_EQ(r.forwardLeft, 1);
    EXPECT_EQ(r.backwardLeft, 1);
    EXPECT_EQ(r.forward, 77);
    EXPECT_EQ(r.backward, 77);
  }
  const EdgeReach below = scene.Measure(5, 20, 10, 1, 0);
  EXPECT_EQ(below.forwardLeft, 1);
}

TEST(MeasureToEdge, LeavingThePictureSetsOnlyThatFlag) {
  EdgeScene scene(20, 20);
  // 3 frame pixels from the right border, walking right, length 20.
  const EdgeReach r = scene.Measure(37, 20, 20, 1, 0);
  EXPECT_EQ(r.forwardLeft, 1);
  EXPECT_EQ(r.forward, 3);
  EXPECT_EQ(r.backwardLeft, 0);
  EXPECT_EQ(r.backward, 11);
}

TEST(MeasureToEdge, StopsOneStepPastTheCrest) {
  EdgeScene scene(40, 10);
  // Strength rises to a crest at map column 24 and falls after it.
  const uint8_t ridge[] = {0, 50, 100, 200, 100, 0};
  for (int i = 0; i < 6; ++i) scene.Column(21 + i, ridge[i]);
  // Centre at map column 20 (frame 40): steps of half a map column; the samples rise
  // until column 24 (step 8), the first drop comes at 24.5.
  const EdgeReach r = scene.Measure(40, 10, 40, 1, 0);
  EXPECT_EQ(r.forward, 9);
  EXPECT_EQ(r.backward, 21);
  // Centre on the far slope: the first step compares the centre with itself, the
  // second finds the lower value.
  const EdgeReach slope = scene.Measure(50, 10, 40, 1, 0);
  EXPECT_EQ(slope.forward, 1);
}

// The plain form of the walk, one KyImage::SampleBilinear per step.
float LiteralWalk(const KyImage& map, float ex, float ey, float sx, float sy, float half,
                  int& left) {
  std::vector<float> v(static_cast<size_t>(map.channels));
  map.SampleBilinear(ex, ey, v.data());
  float prev = v[0];
  int count = 0;
  float px = ex, py = ey;
  if (half >= 0) {
    for (;;) {
      if (px < 0 || px >= map.width || py < 0 || py >= map.height) {
        left = 1;
        break;
      }
      map.SampleBilinear(px, py, v.data());
      if (v[0] < prev) break;
      prev = v[0];
      ++count;
      px = px + sx;
      py = py + sy;
      if (count > half) break;
    }
  }
  return static_cast<float>(count);
}

TEST(MeasureToEdge, AgreesWithTheLiteralWalkOnRandomMaps) {
  // Every sample type, and a byte map stored bottom-up; the top-down byte map is
  // walked in lanes where the processor can.
  test::ForEachVectorPath([] {
    for (const auto& [type, bottomUp] : {std::pair{UChar, 0}, std::pair{UShort, 0},
                                         std::pair{Float, 0}, std::pair{UChar, 1}}) {
      KyImage frame(90, 70, 4, UChar, 0);
      KyImage edges(45, 35, 1, type, bottomUp);
      unsigned state = 12345;
      for (int y = 0; y < 35; ++y) {
        for (int x = 0; x < 45; ++x) {
          state = state * 1103515245u + 12345u;
          // Ridges with noise, zero between them.
          const float v = (x % 9 < 3) ? static_cast<float>((state >> 16) % 256) : 0.0f;
          edges.SetPixel(x, y, &v);
        }
      }
      for (int i = 0; i < 2000; ++i) {
        state = state * 1103515245u + 12345u;
        const float x = (state >> 8) % 9000 / 100.0f;
        const float y = (state >> 4) % 7000 / 100.0f;
        const float angle = (state % 3600) / 10.0f * 3.14159265f / 180.0f;
        const float c = std::cos(angle), s = std::sin(angle);
        const float length = (state >> 20) % 60 * 0.5f;
        EdgeReach r;
        MeasureToEdge(x, y, length, c, s, frame, edges, r);
        const float ratio = 45.0f / 90.0f;
        int fl = 0, bl = 0;
        const float ex = x * ratio, ey = y * ratio, half = length * 0.5f;
        const float f = LiteralWalk(edges, ex, ey, c * ratio, s * ratio, half, fl);
        const float b = LiteralWalk(edges, ex, ey, -c * ratio, -s * ratio, half, bl);
        ASSERT_EQ(r.forward, f) << type << " " << i;
        ASSERT_EQ(r.backward, b);
        ASSERT_EQ(r.forwardLeft, fl);
        ASSERT_EQ(r.backwardLeft, bl);
      }
    }
  });
}

TEST(MeasureToEdge, ReadsChannelZeroOfAWiderMapAndSaysSoOnce) {
  EdgeScene scene(40, 10, 2);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 40; ++x) scene.edges.PixelAddress(x, y)[1] = static_cast<uint8_t>(255 - x);
  }
  EdgeReach r;
  const std::string err = test::CaptureStderr([&] { r = scene.Measure(40, 10, 10, 1, 0); });
  EXPECT_EQ(err, "only looking at first channel of edge image!\n");
  EXPECT_EQ(r.forward, 6);  // channel 1 falls everywhere; channel 0 is flat
}

}  // namespace
}  // namespace vellicor
