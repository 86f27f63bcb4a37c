// Resample against a literal per-pixel form, the B-spline table and the work buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "analysis/Resample.h"
#include "analysis/detail/SampleRuns.h"
#include "image/VectorPath.h"
#include "image/Progress.h"
#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

using test::FillRandom;
using test::SameBytes;
using Recorder = test::ProgressRecorder;

// The two passes written out with full contribution lists (out-of-range entries kept
// and skipped while summing) and GetPixel / SetPixel.
struct LiteralEntry {
  int index;
  float weight;
};

std::vector<std::vector<LiteralEntry>> LiteralLists(float s, int n, int m, float support) {
  std::vector<std::vector<LiteralEntry>> lists(m);
  for (int i = 0; i < m; ++i) {
    const float centre = static_cast<float>(i) * (1.0f / s);
    const float reach = s >= 1.0f ? support : support * (1.0f / s);
    const int left = static_cast<int>(std::ceil(centre - reach));
    const int right = static_cast<int>(std::floor(centre + reach));
    for (int j = left; j <= right; ++j) {
      const float w = s >= 1.0f ? BSplineFilter(centre - j) : BSplineFilter((centre - j) * s) * s;
      lists[i].push_back({j < 0 ? -j : j >= n ? 2 * n - j - 1 : j, w});
    }
  }
  return lists;
}

void LiteralResample(KyImage& dst, const KyImage& src) {
  const int c = src.channels;
  const float sx = float(dst.width) / float(src.width);
  const float sy = float(dst.height) / float(src.height);
  KyImage mid(dst.width, src.height, c, src.pixelType, 0);
  std::vector<float> in(c), out(c);
  auto clamp = [](float v) { return v < 0 ? 0.0f : v > 255 ? 255.0f : v; };
  const auto cols = LiteralLists(sx, src.width, dst.width, 2.0f);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < dst.width; ++x) {
      std::vector<float> sum(c, 0.0f);
      for (const LiteralEntry& e : cols[x]) {
        if (e.index < 0 || e.index >= src.width) continue;
        src.GetPixel(e.index, y, in.data());
        for (int k = 0; k < c; ++k) sum[k] += e.weight * in[k];
      }
      for (int k = 0; k < c; ++k) out[k] = clamp(sum[k]);
      mid.SetPixel(x, y, out.data());
    }
  const auto rows = LiteralLists(sy, src.height, dst.height, 2.0f);
  for (int x = 0; x < dst.width; ++x)
    for (int y = 0; y < dst.height; ++y) {
      std::vector<float> sum(c, 0.0f);
      for (const LiteralEntry& e : rows[y]) {
        if (e.index < 0 || e.index >= src.height) continue;
        mid.GetPixel(x, e.index, in.data());
        for (int k = 0; k < c; ++k) sum[k] += e.weight * in[k];
      }
      for (int k = 0; k < c; ++k) out[k] = clamp(sum[k]);
      dst.SetPixel(x, y, out.data());
    }
}

float At(const KyImage& image, int x, int y, int c = 0) {
  std::vector<float> v(image.channels);
  image.GetPixel(x, y, v.data());
  return v[c];
}

TEST(Resample, MatchesLiteralFormBitForBit) {
  struct Case {
    int sw, sh, dw, dh, channels, srcType, dstType, srcBottomUp;
    float range;
  };
  for (const Case c : {Case{200, 121, 100, 60, 1, UChar, Float, 0, 256},  // the painter's halving
                       Case{200, 121, 100, 60, 1, UChar, UShort, 1, 256},
                       Case{31, 20, 47, 33, 3, UChar, UChar, 0, 256},    // enlarging
                       Case{40, 30, 40, 30, 2, Float, Float, 0, 300},    // same size, overshoot
                       Case{50, 9, 7, 40, 1, UShort, Float, 0, 400},     // mixed, values over 255
                       Case{9, 4, 2, 1, 1, UChar, Float, 0, 256},        // lists wider than the source
                       Case{1, 1, 3, 2, 1, UChar, Float, 0, 256},
                       // tall enough for several runs of output rows
                       Case{150, 601, 75, 300, 1, UChar, Float, 1, 256},
                       Case{23, 130, 41, 290, 2, UChar, Float, 0, 256}}) {
    KyImage src(c.sw, c.sh, c.channels, c.srcType, c.srcBottomUp);
    FillRandom(src, 7u + c.sw, c.range);
    KyImage fast(c.dw, c.dh, c.channels, c.dstType, 0), literal(c.dw, c.dh, c.channels, c.dstType, 0);
    LiteralResample(literal, src);
    test::ForEachVectorPath([&] {
      ResampleBSpline(fast, src);
      EXPECT_TRUE(SameBytes(fast, literal)) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    });
  }
}

// The runs of byte and 16-bit samples the resampling reads and writes, on every vector form
// and at every length around the wide loop, against the plain casts: out-of-range
// values, NaN and infinities store the low bits of INT32_MIN.
TEST(SampleRuns, ConversionsMatchTheCastsOnEveryPath) {
  const float awkward[] = {-1.5f, -0.0f, 0.4f, 255.6f, 256.0f, 300.2f, 65535.7f, 65536.2f,
                           1e10f, -1e10f, NAN, INFINITY, -INFINITY, 2147483520.0f,
                           -2147483648.0f, 12.5f, 99.99f, 7.0f, -300.0f};
  auto trunc = [](float v) {
    return (v >= -2147483648.0f && v < 2147483648.0f) ? static_cast<int32_t>(v) : INT32_MIN;
  };
  std::vector<float> in(40);
  for (int i = 0; i < 40; ++i) in[i] = awkward[i % (sizeof awkward / sizeof awkward[0])];
  std::vector<uint8_t> bytes(80);
  for (int i = 0; i < 80; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  test::ForEachVectorPath([&] {
    for (int count = 0; count <= 37; ++count) {
      for (const float offset : {0.0f, 0.5f}) {
        std::vector<uint8_t> u8(count + 1, 7), u16(2 * count + 2, 7);
        analysis_detail::WriteSamples(u8.data(), count, UChar, in.data(), offset, UseAvx2());
        analysis_detail::WriteSamples(u16.data(), count, UShort, in.data(), offset, UseAvx2());
        for (int i = 0; i < count; ++i) {
          const uint32_t t = static_cast<uint32_t>(trunc(in[i] + offset));
          ASSERT_EQ(u8[i], static_cast<uint8_t>(t)) << in[i] << " count " << count;
          uint16_t v;
          std::memcpy(&v, &u16[2 * i], 2);
          ASSERT_EQ(v, static_cast<uint16_t>(t)) << in[i] << " count " << count;
        }
        EXPECT_EQ(u8[count], 7);  // nothing past the run
        EXPECT_EQ(u16[2 * count], 7);
      }
      std::vector<float> f8(count + 1, -1.0f), f16(count + 1, -1.0f);
      analysis_detail::ReadSamples(bytes.data(), count, UChar, f8.data(), UseAvx2());
      analysis_detail::ReadSamples(bytes.data(), count, UShort, f16.data(), UseAvx2());
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(f8[i], static_cast<float>(bytes[i]));
        uint16_t v;
        std::memcpy(&v, &bytes[2 * i], 2);
        ASSERT_EQ(f16[i], static_cast<float>(v));
      }
      EXPECT_EQ(f8[count], -1.0f);
      EXPECT_EQ(f16[count], -1.0f);
    }
  });
}

TEST(Resample, HalvingCentresOutputOnEvenSourcePixelsAndReflectsAtTheEnds) {
  // Output 0 of a halving reads source indices 4 3 2 1 0 1 2 3 4 with the nine weights
  // of offsets -4 .. 4; output i is centred on source 2i.
  const auto lists = LiteralLists(0.5f, 720, 360, 2.0f);
  ASSERT_EQ(lists[0].size(), 9u);
  const int expected[9] = {4, 3, 2, 1, 0, 1, 2, 3, 4};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(lists[0][k].index, expected[k]);
  KyImage src(720, 1, 1, UChar, 0), dst(360, 1, 1, Float, 0);
  const uint8_t zero = 0;
  const float bright = 200.0f;
  src.Fill(&zero);
  src.SetPixel(100, 0, &bright);
  ResampleBSpline(dst, src);
  EXPECT_GT(At(dst, 50, 0), 0.0f);
  EXPECT_EQ(At(dst, 49, 0), At(dst, 51, 0));  // symmetric about source 100 = 2 x 50
  EXPECT_EQ(At(dst, 47, 0), 0.0f);
  // A constant source halves to nearly the same constant, edges included: the nine
  // weights add up to a little under 1 and the UChar intermediate image truncates, so
  // 100 comes out as 98.75 (99 in the intermediate).
  KyImage one(720, 486, 1, UChar, 0), half(360, 243, 1, Float, 0);
  const uint8_t hundred = 100;
  one.Fill(&hundred);
  ResampleBSpline(half, one);
  for (int y = 0; y < 243; ++y)
    for (int x = 0; x < 360; ++x) ASSERT_NEAR(At(half, x, y), 99.5f, 1.0f) << x << "," << y;
}

TEST(Resample, SameSizeIsASlightBlurAndSumsAreClamped) {
  KyImage src(9, 1, 1, UChar, 0), dst(9, 1, 1, Float, 0);
  const uint8_t zero = 0;
  const float bright = 255.0f;
  src.Fill(&zero);
  src.SetPixel(4, 0, &bright);
  ResampleBSpline(dst, src);
  // Along y (one row, same size) the row reads itself at 2/3 and, reflected, at about
  // 1/6 from j = 1; along x the impulse spreads as about 1/6, 2/3, 1/6, truncated in
  // the UChar intermediate image.
  const float t0 = BSplineFilter(0.0f), t1 = BSplineFilter(1.0f);
  EXPECT_EQ(At(dst, 4, 0), t0 * std::trunc(255.0f * t0) + t1 * std::trunc(255.0f * t0));
  EXPECT_EQ(At(dst, 3, 0), t0 * std::trunc(255.0f * t1) + t1 * std::trunc(255.0f * t1));
  EXPECT_EQ(At(dst, 2, 0), 0.0f);
  // Sums are clamped to 0 .. 255 in both passes whatever the types: a filter that
  // amplifies (or negates) a Float image of values 100 .. 300 gives exactly 255 (or 0).
  KyImage block(12, 10, 1, Float, 0), out(6, 5, 1, Float, 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      const float v = 100.0f + 17.0f * ((x * 7 + y * 3) % 12);
      block.SetPixel(x, y, &v);
    }
  Resample(out, block, [](float x) { return std::fabs(x) < 1.0f ? 2.0f : 0.0f; }, 2.0f, nullptr);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(At(out, x, y), 255.0f) << x << "," << y;
  Resample(out, block, [](float x) { return std::fabs(x) < 1.0f ? -1.0f : 0.0f; }, 2.0f, nullptr);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(At(out, x, y), 0.0f);
}

TEST(BSplineFilter, ReadsTheNearestTableEntry) {
  EXPECT_EQ(BSplineFilter(0.0f), BSplineTable().values[0]);
  EXPECT_NEAR(BSplineFilter(0.0f), 2.0f / 3.0f, 1e-7);
  EXPECT_EQ(BSplineFilter(1.0f), BSplineTable().values[150]);  // 1 x 149.5 + 0.5
  EXPECT_NEAR(BSplineFilter(1.0f), 1.0f / 6.0f, 0.005f);
  EXPECT_EQ(BSplineFilter(-1.0f), BSplineFilter(1.0f));
  EXPECT_EQ(BSplineFilter(2.0f), 0.0f);
  EXPECT_EQ(BSplineFilter(2.01f), 0.0f);
  EXPECT_EQ(BSplineFilter(std::nanf("")), 0.0f);
  EXPECT_EQ(BSplineTable().values[299], 0.0f);
}

TEST(ResampleWork, KeepsItsBuffersAndGrowsOnlyWhenNeeded) {
  KyImage big(64, 48, 1, UChar, 0), bigOut(32, 24, 1, Float, 0);
  KyImage small(20, 10, 1, UChar, 0), smallOut(10, 5, 1, Float, 0);
  FillRandom(big, 1, 256);
  FillRandom(small, 2, 256);
  ResampleWork work;
  ResampleBSpline(bigOut, big, &work);
  void* kept[3];
  std::size_t capacity[3];
  for (int i = 0; i < 3; ++i) {
    kept[i] = work.buffers[i];
    capacity[i] = work.capacities[i];
    EXPECT_NE(kept[i], nullptr);
  }
  ResampleBSpline(smallOut, small, &work);
  ResampleBSpline(bigOut, big, &work);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(work.buffers[i], kept[i]);
    EXPECT_EQ(work.capacities[i], capacity[i]);
  }
  // Results never depend on what the buffers held before.
  KyImage fresh(10, 5, 1, Float, 0);
  ResampleBSpline(smallOut, small, &work);
  ResampleBSpline(fresh, small, nullptr);
  EXPECT_TRUE(SameBytes(fresh, smallOut));
  KyImage huge(200, 100, 1, UChar, 0), hugeOut(100, 50, 1, Float, 0);
  FillRandom(huge, 3, 256);
  ResampleBSpline(hugeOut, huge, &work);
  EXPECT_GT(work.capacities[ResampleWork::kPixels], capacity[ResampleWork::kPixels]);
}

TEST(Resample, ReportsEverySourceRowThenEveryOutputColumn) {
  KyImage src(10, 37, 1, UChar, 0), dst(5, 18, 1, Float, 0);
  FillRandom(src, 6, 256);
  Recorder recorder;
  SetProgressReporter(&recorder);
  ResampleBSpline(dst, src);
  SetProgressReporter(nullptr);
  std::vector<float> expected;
  for (int y = 0; y < 37; ++y) expected.push_back(float(y + 1) / 42.0f);
  for (int x = 0; x < 5; ++x) expected.push_back(float(37 + x + 1) / 42.0f);
  EXPECT_EQ(recorder.fractions, expected);
}

TEST(Resample, IncompatibleImagesAreReportedAndLeftAlone) {
  KyImage src(8, 8, 2, UChar, 0), dst(4, 4, 1, Float, 0), empty(0, 0, 1, UChar, 0);
  const float seven = 7.0f;
  dst.Fill(&seven);
  FillRandom(src, 4, 256);
  for (auto call : std::vector<std::function<void()>>{
           [&] { ResampleBSpline(dst, src); }, [&] { ResampleBSpline(dst, empty); },
           [&] { Resample(dst, dst, BSplineFilter, -1.0f, nullptr); },
           [&] { Resample(dst, dst, BSplineFilter, INFINITY, nullptr); }}) {
    EXPECT_EQ(test::CaptureStderr(call), "Resample cannot resize these images\n");
  }
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(At(dst, x, y), 7.0f);
}

}  // namespace
}  // namespace vellicor
