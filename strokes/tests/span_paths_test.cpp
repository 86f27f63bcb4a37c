// The scan converter paints the library's own span routines a whole span at a time,
// with their own sampling and blending code, in a loop for any x86-64 and eight-pixel
// loops for AVX2 and for AVX-512. These tests hold every loop to the per-pixel routines
// byte for byte over many random strokes and triangles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "strokes/PaintSpan.h"
#include "strokes/ScanTriangle.h"
#include "image/VectorPath.h"
#include "strokes/detail/SpanPainters.h"
#include "strokes/detail/WideSpans.h"
#include "strokes/detail/WideSpansAvx2.h"
#include "strokes/StrokeRenderer.h"
#include "strokes/tests/StrokeFixtures.h"
#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

using test::TestBrush;
using strokes_detail::ExactMix;
using strokes_detail::kFactor;
using strokes_detail::Mix;

// Called through a pointer the scan converter does not recognise, so per pixel.
void NearestByCall(PaintContext* c, int16_t x, int16_t y, float u, float v) {
  PaintSpanNearest(c, x, y, u, v);
}
void TrilinearByCall(PaintContext* c, int16_t x, int16_t y, float u, float v) {
  PaintSpanTrilinear(c, x, y, u, v);
}

struct Random {
  uint32_t seed;
  uint32_t Next() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  }
  float Uniform(float low, float high) {
    return low + static_cast<float>(Next()) / 16777216.0f * (high - low);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
  // Mostly anything, with the blend's special coverages 0 and 255 frequent.
  uint8_t Byte() {
    const int pick = Below(8);
    if (pick == 0) return 0;
    if (pick == 1) return 255;
    return static_cast<uint8_t>(Next());
  }
};

// A target of random pixels, so that every blend starts from something different.
std::unique_ptr<KyImage> NoiseImage(int width, int height, int bottomUp, Random& random) {
  auto image = std::make_unique<KyImage>(width, height, 4, UChar, bottomUp);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image->PixelAddress(0, y);
    for (int i = 0; i < width * 4; ++i) row[i] = static_cast<uint8_t>(random.Next());
  }
  return image;
}

// Brushes the renderer may meet: halved levels down to one texel wide, stored either
// way up, with zero and full coverage in patches.
std::vector<std::unique_ptr<TestBrush>> Brushes() {
  std::vector<std::unique_ptr<TestBrush>> brushes;
  const auto texture = [](int level, int x, int y) {
    Random r{static_cast<uint32_t>(level * 7919 + x * 104729 + y * 1299709)};
    // Blank patches, some blank in the first coverage byte only.
    const bool hole = ((x / 3 + y / 2) % 5) == 0 || (x < 4 && y < 5);
    const bool blank = hole && (x + y) % 3 != 0;
    return std::array<uint8_t, 2>{hole ? uint8_t{0} : r.Byte(), blank ? uint8_t{0} : r.Byte()};
  };
  brushes.push_back(std::make_unique<TestBrush>(TestBrush::Halving(48, 34, 6), texture, 0));
  brushes.push_back(std::make_unique<TestBrush>(TestBrush::Halving(48, 34, 6), texture, 1));
  brushes.push_back(std::make_unique<TestBrush>(
      std::vector<std::array<int, 2>>{{20, 3}, {10, 1}, {5, 1}, {1, 1}}, texture, 1));
  brushes.push_back(
      std::make_unique<TestBrush>(std::vector<std::array<int, 2>>{{7, 9}}, texture, 0));
  return brushes;
}

// The wide loops' blend of eight pixels (32 bytes) with per-pixel coverages of colour A
// (coverage[0 .. 7]) and, when `two`, colour B over it (coverage[8 .. 15]).
[[gnu::target(VELLICOR_AVX512_TARGET)]] void Avx512BlendBytes(const uint8_t* pixels,
                                                              const int32_t* coverage,
                                                              const uint8_t* a, const uint8_t* b,
                                                              bool two, uint8_t* out) {
  using namespace strokes_detail;
  const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
  const __m512i c = _mm512_loadu_si512(coverage);
  const __m256i painted = two ? WidePaint<true>(in, c, PaintWords(a), PaintWords(b))
                              : WidePaint<false>(in, c, PaintWords(a), PaintWords(b));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), painted);
}

[[gnu::target(VELLICOR_AVX2_TARGET)]] void Avx2BlendBytes(const uint8_t* pixels,
                                                          const int32_t* coverage,
                                                          const uint8_t* a, const uint8_t* b,
                                                          bool two, uint8_t* out) {
  using namespace strokes_detail::avx2;
  const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
  const __m256i ca = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coverage));
  const __m256i cb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coverage + 8));
  const __m256i painted = two ? WidePaint<true>(in, ca, cb, PaintWords(a), PaintWords(b))
                              : WidePaint<false>(in, ca, cb, PaintWords(a), PaintWords(b));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), painted);
}

using BlendBytes = void (*)(const uint8_t*, const int32_t*, const uint8_t*, const uint8_t*, bool,
                            uint8_t*);

// Every (old, paint, coverage) through a wide blend in one colour, and random pairs of
// colours over random pixels.
void CheckWideBlend(BlendBytes blend) {
  uint8_t pixels[32], out[32];
  int32_t coverage[16] = {};
  for (int paint = 0; paint < 256; ++paint) {
    const uint8_t colour[3] = {static_cast<uint8_t>(paint), static_cast<uint8_t>(255 - paint),
                               static_cast<uint8_t>(paint ^ 0x5a)};
    for (int c = 0; c < 256; ++c) {
      for (int j = 0; j < 8; ++j) coverage[j] = c;
      for (int old = 0; old < 256; old += 8) {
        for (int i = 0; i < 32; ++i) pixels[i] = static_cast<uint8_t>(old + i / 4);
        blend(pixels, coverage, colour, colour, false, out);
        for (int i = 0; i < 32; ++i) {
          const int want = ExactMix(pixels[i], i % 4 == 0 ? 255 : colour[i % 4 - 1], c);
          ASSERT_EQ(out[i], want) << "old " << int(pixels[i]) << " paint " << paint << " coverage " << c;
        }
      }
    }
  }
  Random random{77};
  for (int round = 0; round < 100000; ++round) {
    uint8_t a[3], b[3];
    for (int i = 0; i < 3; ++i) {
      a[i] = random.Byte();
      b[i] = random.Byte();
    }
    for (uint8_t& p : pixels) p = random.Byte();
    for (int32_t& c : coverage) c = random.Byte();
    blend(pixels, coverage, a, b, true, out);
    for (int i = 0; i < 32; ++i) {
      const int channel = i % 4, pixel = i / 4;
      const uint8_t once = ExactMix(pixels[i], channel == 0 ? 255 : a[channel - 1], coverage[pixel]);
      const int want = ExactMix(once, channel == 0 ? 255 : b[channel - 1], coverage[8 + pixel]);
      ASSERT_EQ(out[i], want) << "round " << round << " byte " << i;
    }
  }
}

// The blend in integers is the blend in double for every byte, paint and coverage, and
// so is each wide loop's blend of eight pixels, where the processor has it, in one
// colour and in two.
TEST(SpanPaths, IntegerBlendIsTheDoubleBlend) {
  for (int c = 0; c < 256; ++c) {
    for (int old = 0; old < 256; ++old) {
      for (int paint = 0; paint < 256; ++paint) {
        const uint8_t o = static_cast<uint8_t>(old);
        if (ExactMix(o, paint, c) != Mix(o, paint, kFactor[c])) {
          FAIL() << "old " << old << " paint " << paint << " coverage " << c;
        }
      }
    }
  }
  const struct {
    const char* name;
    VectorPath path;
    BlendBytes blend;
  } kWideBlends[] = {{"AVX-512", VectorPath::Avx512, Avx512BlendBytes},
                     {"AVX2", VectorPath::Avx2, Avx2BlendBytes}};
  for (const auto& form : kWideBlends) {
    SCOPED_TRACE(form.name);
    if (ActivePath() < form.path) {
      std::printf("no %s here: its blend was not checked\n", form.name);
      continue;
    }
    CheckWideBlend(form.blend);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Paints `count` random strokes through the renderer into `fast` and the same
// triangles per pixel into `slow`, and compares.
void CompareStrokes(int highQuality, uint8_t flags, int bottomUp, uint32_t seed) {
  constexpr int kW = 90, kH = 70;
  Random random{seed};
  const auto brushes = Brushes();
  auto fast = NoiseImage(kW, kH, bottomUp, random);
  auto slow = std::make_unique<KyImage>(kW, kH, 4, UChar, bottomUp);
  for (int y = 0; y < kH; ++y) {
    std::memcpy(slow->PixelAddress(0, y), fast->PixelAddress(0, y), kW * 4);
  }
  StrokeRenderer renderer(fast.get());
  for (const auto& brush : brushes) renderer.SetBrushFromList(renderer.brushCount, *brush->list);

  PaintContext context;
  context.highQuality = highQuality;
  context.flags = flags;
  const SpanRoutine perPixel = highQuality == 1 ? TrilinearByCall : NearestByCall;
  std::vector<int> levelsSeen(8, 0);
  for (int i = 0; i < 400; ++i) {
    // Ends anywhere over the target and a little beyond, lengths and widths from a
    // point to larger than the brushes, so every mip level and the clips get used.
    const float x0 = random.Uniform(-25, kW + 25), y0 = random.Uniform(-25, kH + 25);
    const float angle = random.Uniform(0, 6.2831853f);
    const float length = random.Below(10) == 0 ? 0.0f : random.Uniform(0.5f, 70);
    const float x1 = x0 + std::cos(angle) * length, y1 = y0 + std::sin(angle) * length;
    const float width = random.Uniform(0.5f, 45);
    const int slot = random.Below(renderer.brushCount);
    const int pick = random.Below(4);
    context.opacity = pick == 0 ? 1.0f : pick == 1 ? 0.5f : random.Uniform(0, 1);
    for (int c = 0; c < 3; ++c) {
      context.colourA[c] = random.Byte();
      context.colourB[c] = random.Byte();
    }
    context.brushLevel = -1;
    renderer.RenderStroke(x0, y0, x1, y1, slot, width, context);
    if (context.brushLevel < 0) continue;  // culled
    levelsSeen[static_cast<int>(context.brushLevel)]++;

    // The renderer's two triangles, painted per pixel with what it left in the context.
    const float dx = x1 - x0, dy = y1 - y0;
    const float lengthSquared = dx * dx + dy * dy;
    const float norm = std::sqrt(lengthSquared);
    float ux = dx, uy = dy;
    if (static_cast<double>(lengthSquared) > 1e-10) {
      ux = dx / norm;
      uy = dy / norm;
    }
    const float half = width * 0.5f;
    const float ox = -uy * half, oy = ux * half;
    const TexVertex first[3] = {
        {x0 - ox, y0 - oy, 0, 0}, {x0 + ox, y0 + oy, 0, 1}, {x1 + ox, y1 + oy, 1, 1}};
    const TexVertex second[3] = {
        {x0 - ox, y0 - oy, 0, 0}, {x1 - ox, y1 - oy, 1, 0}, {x1 + ox, y1 + oy, 1, 1}};
    PaintContext reference = context;
    reference.target = slow.get();
    ScanTriangle(first, &reference, kW, kH, perPixel);
    ScanTriangle(second, &reference, kW, kH, perPixel);
  }
  for (int y = 0; y < kH; ++y) {
    ASSERT_EQ(0, std::memcmp(fast->PixelAddress(0, y), slow->PixelAddress(0, y), kW * 4))
        << "row " << y;
  }
  // Every level of the halved brushes got painted.
  for (int l = 0; l < 6; ++l) EXPECT_GT(levelsSeen[l], 0) << "level " << l;
}

TEST(SpanPaths, StrokesMatchPerPixelPainting) {
  test::ForEachVectorPath([] {
    uint32_t seed = 1;
    for (const int highQuality : {0, 1}) {
      for (const uint8_t flags : {uint8_t{8}, uint8_t{12}, uint8_t{4}, uint8_t{0}}) {
        for (const int bottomUp : {0, 1}) {
          SCOPED_TRACE(::testing::Message() << "highQuality " << highQuality << " flags "
                                            << int(flags) << " bottomUp " << bottomUp);
          CompareStrokes(highQuality, flags, bottomUp, seed++);
        }
      }
    }
  });
}

// Arbitrary triangles and mip levels (below 0, whole, between, past the last), and a
// scan area larger than the target, which the span routines clip.
TEST(SpanPaths, TrianglesMatchPerPixelPainting) {
  test::ForEachVectorPath([] {
    constexpr int kW = 64, kH = 48;
    Random random{4242};
    const auto brushes = Brushes();
    const std::pair<SpanRoutine, SpanRoutine> routines[] = {{PaintSpanNearest, NearestByCall},
                                                            {PaintSpanTrilinear, TrilinearByCall}};
    for (const auto& [inlined, called] : routines) {
      for (const uint8_t flags : {uint8_t{8}, uint8_t{12}}) {
        auto fast = NoiseImage(kW, kH, 0, random);
        auto slow = std::make_unique<KyImage>(kW, kH, 4, UChar, 0);
        std::memcpy(slow->data, fast->data, static_cast<size_t>(fast->rowBytes) * kH);
        for (int i = 0; i < 300; ++i) {
          TexVertex t[3];
          for (TexVertex& corner : t) {
            corner = {random.Uniform(-20, kW + 20), random.Uniform(-20, kH + 20),
                      random.Uniform(-0.05f, 1.05f), random.Uniform(-0.05f, 1.05f)};
          }
          PaintContext context;
          context.brush = brushes[random.Below(static_cast<int>(brushes.size()))]->list.get();
          const int pick = random.Below(4);
          context.brushLevel = pick == 0   ? static_cast<float>(random.Below(7) - 1)
                               : pick == 1 ? random.Uniform(-2, 0)
                                           : random.Uniform(0, 7);
          context.opacity = random.Below(3) == 0 ? 1.0f : random.Uniform(0, 1);
          context.flags = flags;
          for (int c = 0; c < 3; ++c) {
            context.colourA[c] = random.Byte();
            context.colourB[c] = random.Byte();
          }
          const int scanW = random.Below(3) == 0 ? kW + 17 : kW;
          const int scanH = random.Below(3) == 0 ? kH + 9 : kH;
          context.target = fast.get();
          ScanTriangle(t, &context, scanW, scanH, inlined);
          context.target = slow.get();
          ScanTriangle(t, &context, scanW, scanH, called);
        }
        ASSERT_EQ(0, std::memcmp(fast->data, slow->data, static_cast<size_t>(fast->rowBytes) * kH))
            << int(flags);
      }
    }
  });
}

}  // namespace
}  // namespace vellicor
