// MakeEdges: interior and frame against the clamped per-pixel form, the crossing rule,
// strengths from the tone curve, diagnostics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "analysis/EdgeMap.h"
#include "analysis/Smoothing.h"
#include "image/Progress.h"
#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

using Recorder = test::ProgressRecorder;

void Set(KyImage& image, int x, int y, float v) { image.SetPixel(x, y, &v); }
int At(const KyImage& image, int x, int y) { return *image.PixelAddress(x, y); }

// Smoothed noise in 8-bit units x 256: plenty of Laplacian crossings of all strengths.
void SmoothNoise(KyImage& lum, unsigned seed, float blur) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(0.0f, 65535.0f);
  for (int y = 0; y < lum.height; ++y)
    for (int x = 0; x < lum.width; ++x) Set(lum, x, y, std::floor(dist(rng)));
  GaussianBlur(lum, blur);
}

int Expected(float level8) {  // T(m) + 0.5 truncated
  return static_cast<int>(EdgeToneTable().Lookup(level8) + 0.5f);
}

TEST(MakeEdges, InteriorAndFrameEqualTheClampedFormEverywhere) {
  struct Case {
    int w, h, bottomUp;
    float blur;
  };
  for (const Case c : {Case{40, 30, 0, 1.5f}, Case{33, 21, 1, 3.0f}, Case{64, 48, 0, 0.5f},
                       Case{5, 5, 0, 1.0f}, Case{4, 4, 0, 0.5f}, Case{3, 2, 0, 0.5f},
                       Case{1, 1, 0, 0.5f}, Case{7, 1, 1, 0.5f},
                       // wide enough to be cut into many pieces of rows
                       Case{1031, 97, 1, 1.5f}}) {
    KyImage lum(c.w, c.h, 1, UShort, c.bottomUp), fast(c.w, c.h, 1, UChar, 0),
        clamped(c.w, c.h, 1, UChar, 1);
    SmoothNoise(lum, 5u + c.w, c.blur);
    MakeEdges(fast, lum);
    int edges = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        EdgeStrengthClamped(clamped, lum, x, y);
        ASSERT_EQ(At(fast, x, y), At(clamped, x, y)) << c.w << "x" << c.h << " at " << x << "," << y;
        edges += At(fast, x, y) != 0;
      }
    if (c.w * c.h > 100) {
      EXPECT_GT(edges, c.w * c.h / 20) << "too few edges to tell anything";
    }
  }
}

TEST(MakeEdges, ConstantLuminanceHasNoEdges) {
  KyImage lum(12, 9, 1, UShort, 0), edges(12, 9, 1, UChar, 0);
  const uint16_t level = 40000;
  const uint8_t junk = 99;
  lum.Fill(&level);
  edges.Fill(&junk);
  MakeEdges(edges, lum);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(At(edges, x, y), 0);
}

TEST(MakeEdges, LinesAndStepsFollowTheCrossingRule) {
  // A bright line of 8-bit level V: the line is no edge, its two neighbour columns are,
  // with strength T(V / sqrt 2).
  KyImage lum(16, 10, 1, UShort, 0), edges(16, 10, 1, UChar, 0);
  for (float v : {40.0f, 160.0f, 255.0f}) {
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 16; ++x) Set(lum, x, y, x == 7 ? v * 256 : 0.0f);
    MakeEdges(edges, lum);
    const float m = std::sqrt(4 * v * 4 * v) * 0.17677669529664f;
    for (int y = 0; y < 10; ++y) {
      EXPECT_EQ(At(edges, 7, y), 0);
      EXPECT_EQ(At(edges, 6, y), Expected(m)) << v;
      EXPECT_EQ(At(edges, 8, y), Expected(m)) << v;
      EXPECT_EQ(At(edges, 4, y), 0);
    }
  }
  // A step from 0 to 200 at column k = 8: column 7 is an edge of magnitude about 141.4
  // and strength 190; column 8 is none (-50 and 0); column 9 crosses but has no
  // gradient, so 0.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 16; ++x) Set(lum, x, y, x < 8 ? 0.0f : 51200.0f);
  MakeEdges(edges, lum);
  for (int y = 0; y < 10; ++y) {
    EXPECT_EQ(At(edges, 7, y), 190);
    EXPECT_EQ(At(edges, 8, y), 0);
    EXPECT_EQ(At(edges, 9, y), 0);
  }
  // A horizontal step across the whole image: the same strength in every column, the
  // clamped frame columns included.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 16; ++x) Set(lum, x, y, y < 5 ? 0.0f : 51200.0f);
  MakeEdges(edges, lum);
  for (int x = 0; x < 16; ++x) {
    EXPECT_EQ(At(edges, x, 4), 190) << x;
    EXPECT_EQ(At(edges, x, 5), 0) << x;
  }
}

TEST(MakeEdges, ThresholdIsStrictlyAboveOneTenth) {
  // Below a pixel of value 26 with a left neighbour of value n the upper Laplacian is
  // (104 - n) / 1024 and the lower one 0: 103 / 1024 crosses 0.1, 102 / 1024 does not.
  struct Case {
    float left;
    bool edge;
  };
  for (const Case c : {Case{1, true}, Case{2, false}, Case{0, true}}) {
    KyImage lum(11, 11, 1, UShort, 0), edges(11, 11, 1, UChar, 0);
    const uint16_t zero = 0;
    lum.Fill(&zero);
    Set(lum, 5, 5, 26);
    Set(lum, 4, 5, c.left);
    MakeEdges(edges, lum);
    // The gradient there is small, but the steep start of the tone curve still makes
    // an edge's strength at least 1.
    EXPECT_EQ(At(edges, 5, 6) != 0, c.edge) << c.left;
  }
}

TEST(MakeEdges, ToneTableIsASquareRootCurve) {
  const KyLookupTable& t = EdgeToneTable();
  EXPECT_EQ(t.values[0], 0.0f);
  EXPECT_NEAR(t.values[255], 255.0f, 1e-3);
  for (float m : {1.0f, 10.5f, 64.0f, 141.42f, 200.0f})
    EXPECT_NEAR(t.Lookup(m), 255.0f * std::sqrt(m / 255.0f), 0.6f) << m;
}

TEST(MakeEdges, ReportsBeforeEachInteriorRow) {
  KyImage lum(9, 8, 1, UShort, 0), edges(9, 8, 1, UChar, 0);
  SmoothNoise(lum, 3, 1.0f);
  Recorder recorder;
  SetProgressReporter(&recorder);
  MakeEdges(edges, lum);
  SetProgressReporter(nullptr);
  EXPECT_EQ(recorder.fractions, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
}

TEST(MakeEdges, MismatchedImagesAreReportedAndLeftAlone) {
  KyImage lum(8, 6, 1, UShort, 0);
  SmoothNoise(lum, 1, 1.0f);
  KyImage shortEdges(8, 6, 1, UShort, 0), narrow(7, 6, 1, UChar, 0), fine(8, 6, 1, UChar, 0);
  KyImage byteLum(8, 6, 1, UChar, 0), twoLum(8, 6, 2, UShort, 0);
  const uint8_t marker[2] = {5, 5};
  for (KyImage* image : {&shortEdges, &narrow, &fine}) image->Fill(marker);
  EXPECT_EQ(test::CaptureStderr([&] { MakeEdges(shortEdges, lum); }), "make edges error\n");
  EXPECT_EQ(test::CaptureStderr([&] { MakeEdges(narrow, lum); }), "make edges error\n");
  EXPECT_EQ(test::CaptureStderr([&] { MakeEdges(fine, byteLum); }), "make edges error\n");
  EXPECT_EQ(test::CaptureStderr([&] { MakeEdges(fine, twoLum); }), "make edges error\n");
  EXPECT_EQ(*shortEdges.PixelAddress(3, 3), 5);
  EXPECT_EQ(At(narrow, 3, 3), 5);
  EXPECT_EQ(At(fine, 3, 3), 5);
}

TEST(MakeEdges, PictureOfAnEdgeMap) {
  const int w = 160, h = 100;
  KyImage lum(w, h, 1, UShort, 0), edges(w, h, 1, UChar, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float v = 60.0f;
      if (std::hypot(x - 50.0, y - 50.0) < 30) v = 200.0f;
      if (x > 100 && x < 140 && y > 20 && y < 80) v = 120.0f;
      Set(lum, x, y, v * 256.0f);
    }
  GaussianBlur(lum, 3.0f);
  MakeEdges(edges, lum);
  EXPECT_TRUE(test::WritePng(test::OutputPath("edge_map.png"), edges));
}

}  // namespace
}  // namespace vellicor
