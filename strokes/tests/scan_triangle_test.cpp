#include "strokes/ScanTriangle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace vellicor {
namespace {

struct Call {
  int x, y;
  float u, v;
};

// The span routine of these tests records every call; one triangle at a time.
std::vector<Call>* g_calls = nullptr;

void Record(PaintContext*, int16_t x, int16_t y, float u, float v) {
  g_calls->push_back({x, y, u, v});
}

std::vector<Call> Scan(std::vector<TexVertex> t, int width = 100, int height = 100) {
  std::vector<Call> calls;
  g_calls = &calls;
  PaintContext context;
  ScanTriangle(t.data(), &context, width, height, Record);
  g_calls = nullptr;
  return calls;
}

// (row -> columns in call order)
std::map<int, std::vector<int>> Rows(const std::vector<Call>& calls) {
  std::map<int, std::vector<int>> rows;
  for (const Call& c : calls) rows[c.y].push_back(c.x);
  return rows;
}

std::vector<int> Range(int first, int last) {
  std::vector<int> r;
  for (int x = first; x <= last; ++x) r.push_back(x);
  return r;
}

TEST(ScanTriangle, RightTriangleRowsAndInterpolation) {
  // Row 0 is a single point: nothing. Rows 1..3 come from the edges, row 4, the
  // horizontal bottom edge, from the horizontal-edge pass.
  const auto calls = Scan({{0, 0, 0, 0}, {0, 4, 0, 1}, {4, 4, 1, 1}});
  std::map<int, std::vector<int>> expected;
  for (int y = 1; y <= 4; ++y) expected[y] = Range(0, y);
  EXPECT_EQ(Rows(calls), expected);
  for (const Call& c : calls) {
    EXPECT_NEAR(c.u, c.x / 4.0f, 1e-6f) << c.x << "," << c.y;
    EXPECT_NEAR(c.v, c.y / 4.0f, 1e-6f) << c.x << "," << c.y;
  }
}

TEST(ScanTriangle, HorizontalTopEdgeNearARow) {
  // Top edge from (2, top) to (8, top), apex five rows below.
  struct Case {
    float top;
    int row10Calls;  // span calls on row 10
    int firstRow;
  };
  const Case cases[] = {
      {10.0f, 14, 10},    // step 4 and the horizontal-edge pass: 7 columns twice
      {10.005f, 7, 10},   // within 0.01 below row 10: the horizontal-edge pass only
      {10.02f, 0, 11},    // too far below: rows from 11 on
  };
  for (const Case& c : cases) {
    const auto calls = Scan({{2, c.top, 0, 0}, {8, c.top, 1, 0}, {5, c.top + 5, 0.5f, 1}});
    const auto rows = Rows(calls);
    const auto row10 = rows.find(10);
    EXPECT_EQ(row10 == rows.end() ? 0 : static_cast<int>(row10->second.size()), c.row10Calls)
        << c.top;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.begin()->first, c.firstRow) << c.top;
    if (c.row10Calls == 7) {
      EXPECT_EQ(row10->second, Range(2, 8)) << c.top;
    }
  }
}

// A stroke ending just above the target (quarter-pixel ends at -0.25 .. -0.75) has its
// horizontal edge above row 0, not within 0.01 below it: row 0 gets its interior span
// once, not the edge painted over it a second time.
TEST(ScanTriangle, AHorizontalEdgeAboveRowZeroStaysOffIt) {
  for (const float top : {-0.75f, -0.5f, -0.25f}) {
    const auto rows = Rows(Scan({{2, top, 0, 0}, {8, top, 1, 0}, {5, top + 5, 0.5f, 1}}));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.begin()->first, 0) << top;
    EXPECT_EQ(rows.at(0), Range(3, 7)) << top;
  }
}

TEST(ScanTriangle, TrivialRejectionAndDegenerateSpans) {
  const std::vector<std::vector<TexVertex>> nothing = {
      // left of column 0, straddling many rows
      {{-5, -10, 0, 0}, {-0.5f, 20, 0, 0}, {-3, 50, 0, 0}},
      // above, right of and below the target
      {{1, -3, 0, 0}, {5, -1, 0, 0}, {9, -2, 0, 0}},
      {{100, 1, 0, 0}, {120, 5, 0, 0}, {101, 9, 0, 0}},
      {{1, 100, 0, 0}, {5, 130, 0, 0}, {9, 100.5f, 0, 0}},
      // three vertices on a vertical line through column 3
      {{3, 0, 0, 0}, {3, 5, 0, 0}, {3, 10, 0, 0}},
      // a sliver narrower than 1e-05 that contains column 3 on every row
      {{3, 0, 0, 0}, {3.000005f, 10, 0, 0}, {3, 10, 0, 0}},
  };
  for (const auto& t : nothing) EXPECT_TRUE(Scan(t).empty()) << t[0].x << "," << t[0].y;
}

TEST(ScanTriangle, FlatTriangleKeepsInputOrder) {
  // All three on row 3: only the horizontal-edge pass paints, with the first two
  // vertices in input order as its edge.
  EXPECT_EQ(Rows(Scan({{5, 3, 0, 0}, {1, 3, 0, 0}, {9, 3, 0, 0}})),
            (std::map<int, std::vector<int>>{{3, Range(1, 5)}}));
  EXPECT_EQ(Rows(Scan({{9, 3, 0, 0}, {5, 3, 0, 0}, {1, 3, 0, 0}})),
            (std::map<int, std::vector<int>>{{3, Range(5, 9)}}));
}

TEST(ScanTriangle, ClipsToTheTargetButInterpolatesRealPositions) {
  // u = x / 20 over a triangle reaching column 20 of a 5-wide, 8-high target.
  const auto calls = Scan({{0, 0, 0, 0}, {20, 20, 1, 1}, {0, 20, 0, 1}}, 5, 8);
  const auto rows = Rows(calls);
  ASSERT_EQ(rows.size(), 8u);  // rows 0..7 only
  for (const auto& [y, columns] : rows) EXPECT_EQ(columns, Range(0, std::min(y, 4))) << y;
  for (const Call& c : calls) EXPECT_NEAR(c.u, c.x / 20.0f, 1e-6f);

  // Negative columns and rows are clipped too; the triangle below covers x, y in -5..5
  // and touches the target only at (0, 0). Its top edge, on row -5, comes from the
  // unclamped horizontal-edge pass, with columns clamped as always.
  const auto left = Rows(Scan({{-5, -5, 0, 0}, {5, -5, 0, 0}, {-5, 5, 0, 0}}));
  EXPECT_EQ(left, (std::map<int, std::vector<int>>{{-5, Range(0, 5)}, {0, Range(0, 0)}}));
}

TEST(ScanTriangle, HorizontalEdgeRowIsNotClamped) {
  // The bottom edge lies on row 8 of an 8-row target: the horizontal-edge pass still
  // hands row 8 to the span routine, which is the one that clips it.
  const auto rows = Rows(Scan({{4, 5, 0, 0}, {0, 8, 0, 0}, {8, 8, 0, 0}}, 10, 8));
  ASSERT_TRUE(rows.count(8));
  EXPECT_EQ(rows.at(8), Range(0, 8));
  EXPECT_EQ(rows.at(7), Range(2, 6));
  // A row beyond what 16 bits can hold is dropped rather than wrapped.
  for (const Call& c : Scan({{4, 5, 0, 0}, {0, 70000, 0, 0}, {8, 70000, 0, 0}}, 10, 8)) {
    EXPECT_LT(c.y, 8);
  }
}

TEST(ScanTriangle, TwoTrianglesOfARectangleShareTheirDiagonal) {
  std::map<std::pair<int, int>, int> hits;
  for (const auto& t : std::vector<std::vector<TexVertex>>{
           {{2, 0, 0, 0}, {2, 10, 0, 1}, {12, 10, 1, 1}},
           {{2, 0, 0, 0}, {12, 0, 1, 0}, {12, 10, 1, 1}}}) {
    for (const Call& c : Scan(t)) ++hits[{c.x, c.y}];
  }
  for (int y = 0; y <= 10; ++y) {
    for (int x = 2; x <= 12; ++x) {
      // Row 0 is a horizontal top edge (painted twice by its triangle); the diagonal
      // points (2 + k, k) belong to both triangles, except its bottom end, which only
      // the horizontal-edge pass reaches.
      const bool twice = y == 0 || (x == 2 + y && y < 10);
      EXPECT_EQ(hits[std::make_pair(x, y)], twice ? 2 : 1) << x << "," << y;
    }
  }
  EXPECT_EQ(hits.size(), 11u * 11u);
}

TEST(ScanTriangle, NonFiniteCoordinatesPaintNothingOutside) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const auto& t : std::vector<std::vector<TexVertex>>{
           {{nan, 0, 0, 0}, {5, 5, 0, 0}, {0, 9, 0, 0}},
           {{0, nan, 0, 0}, {5, 5, 0, 0}, {0, 9, 0, 0}},
           {{-inf, 0, 0, 0}, {5, 5, 0, 0}, {0, 9, 0, 0}},
           {{0, 0, 0, 0}, {inf, 5, 0, 0}, {0, inf, 0, 0}}}) {
    for (const Call& c : Scan(t, 10, 10)) {
      EXPECT_TRUE(c.x >= 0 && c.x < 10 && c.y >= 0 && c.y < 10) << c.x << "," << c.y;
    }
  }
}

}  // namespace
}  // namespace vellicor
