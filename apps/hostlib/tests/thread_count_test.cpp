// The effect paints the same bytes whatever the number of threads and whichever vector
// loops the processor runs: frames painted through the plug-in's entry point with the
// thread pool limited to 1, 2, 3 and 8 threads, and with the loops capped at AVX2 and
// at the baseline, compared byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "apps/hostlib/EffectHost.h"
#include "host/Effect.h"
#include "host/Parameters.h"
#include "host/PropertyList.h"
#include "image/VectorPath.h"
#include "tests/support/TestSupport.h"

namespace vellicor::hostlib {
namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// Something with texture and motion to paint: stripes at several angles drifting across
// a colour ramp, so the field has strokes of many sizes, directions and colours and
// the flow has something to follow. The height is no multiple of the painter's bands.
constexpr int kWidth = 250;
constexpr int kHeight = 187;
constexpr int kFrames = 4;

std::vector<uint8_t> Picture(int t) {
  std::vector<uint8_t> argb(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double fx = x + 2.5 * t, fy = y + 1.25 * t;
      const double a = std::sin(fx * 0.09 + fy * 0.03) + std::sin(fy * 0.21 - fx * 0.05);
      const double b = std::sin((fx - fy) * 0.013) * std::cos(fy * 0.04);
      uint8_t* p = &argb[(static_cast<size_t>(y) * kWidth + x) * 4];
      p[0] = 255;
      p[1] = static_cast<uint8_t>(std::lround(127.5 + 30 * a + 40 * b));
      p[2] = static_cast<uint8_t>(std::lround(30 + x * 170.0 / kWidth + 12 * a));
      p[3] = static_cast<uint8_t>(std::lround(127.5 - 120 * b));
    }
  }
  return argb;
}

const EffectModule& LinkedModule() {
  static EffectModule module(&EffectMain, EffectPropertyList.bytes, kPropertyListSize);
  return module;
}

const EffectModule& RealModule() {
  static EffectModule module(EffectModule::DefaultPath());
  return module;
}

// kFrames continuing frames in one style and quality, with brushes of `brushSize`
// (16.16) and the pool limited to `threads`.
Frames Paint(const EffectModule& module, int threads, int style, int quality, int brushSize) {
  const test::ThreadLimit limit(static_cast<size_t>(threads));
  HostOptions options;
  options.quality = quality;
  EffectHost host(module, options);
  EXPECT_EQ(host.Start(), kHostOk) << host.LastError();
  host.SetValue(kParamStyle, style);
  host.SetValue(kParamMaxBrushSize, brushSize);
  Frames painted;
  std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
  for (int t = 0; t < kFrames; ++t) {
    std::vector<uint8_t> in = Picture(t);
    const HostFrame input{in.data(), kWidth, kHeight, kWidth * 4};
    const HostFrame output{out.data(), kWidth, kHeight, kWidth * 4};
    EXPECT_EQ(host.Render(input, output, t, 1), kHostOk) << host.LastError();
    painted.push_back(out);
  }
  EXPECT_EQ(host.Stop(), kHostOk);
  return painted;
}

// The first frame and byte that differ, or "" when none do.
std::string FirstDifference(const Frames& a, const Frames& b) {
  if (a.size() != b.size()) return "frame counts differ";
  for (size_t f = 0; f < a.size(); ++f) {
    for (size_t i = 0; i < a[f].size(); ++i) {
      if (a[f][i] != b[f][i]) {
        return "frame " + std::to_string(f) + " pixel (" + std::to_string(i / 4 % kWidth) +
               ", " + std::to_string(i / 4 / kWidth) + ") byte " + std::to_string(i % 4);
      }
    }
  }
  return "";
}

struct Case {
  int style;
  int quality;
  int brushSize;
};

TEST(ThreadCounts, EveryCountAndEveryVectorPathPaintsTheSameBytes) {
  const Case cases[] = {
      {1, 0, 13000},  // Oily, the default brushes, nearest sampling
      {1, 1, 4000},   // Oily, small brushes (many strokes), trilinear
      {2, 1, 13000},  // Watercolor: one colour at half opacity
      {3, 0, 30000},  // Chalk, large brushes across many bands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("style " + std::to_string(c.style) + " quality " + std::to_string(c.quality) +
                 " brush " + std::to_string(c.brushSize));
    const Frames reference = Paint(LinkedModule(), 1, c.style, c.quality, c.brushSize);
    for (int threads : {2, 3, 8}) {
      EXPECT_EQ(FirstDifference(reference, Paint(LinkedModule(), threads, c.style, c.quality,
                                                 c.brushSize)),
                "")
          << threads << " threads";
    }
    // The reference ran the widest loops the processor has; each narrower form too.
    for (const VectorPath cap : {VectorPath::Avx2, VectorPath::Baseline}) {
      ScopedVectorPath narrower(cap);
      EXPECT_EQ(FirstDifference(reference, Paint(LinkedModule(), 8, c.style, c.quality,
                                                 c.brushSize)),
                "")
          << (cap == VectorPath::Avx2 ? "AVX2" : "baseline") << " loops, 8 threads";
    }
    // The loaded module shares the host's thread pool and its limit.
    EXPECT_EQ(FirstDifference(reference, Paint(RealModule(), 3, c.style, c.quality,
                                               c.brushSize)),
              "")
        << "module file, 3 threads";
  }
}

}  // namespace
}  // namespace vellicor::hostlib
