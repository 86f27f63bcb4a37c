/*
 * Checks how brush texels turn into painted pixels, from the blend of one pixel up to whole
 * triangles. BlendPixel is tested first against literal bytes. The span tests then build their
 * expected pixels with it through Blended, so they pin down just the coverage a span routine
 * derives from mip level, texture position, opacity and flags. A SpanFixture points a PaintContext
 * at a brush and a small target, and one routine call paints one pixel of it. The last test feeds
 * random triangles through ScanTriangle twice and compares the two images byte for byte.
 */
#include "strokes/PaintSpan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "strokes/ScanTriangle.h"
#include "strokes/tests/StrokeFixtures.h"

namespace vellicor {
namespace {

using test::FilledImage;
using test::Pixel;
using test::PixelAt;
using test::TestBrush;

// What BlendPixel makes of `start` painted with `colour` at `coverage`.
Pixel Blended(Pixel start, std::array<uint8_t, 3> colour, int coverage) {
  auto image = FilledImage(1, 1, start);
  BlendPixel(*image, 0, 0, colour[0], colour[1], colour[2], static_cast<uint8_t>(coverage));
  return PixelAt(*image, 0, 0);
}

TEST(BlendPixel, Cases) {
  struct Case {
    Pixel start;
    std::array<uint8_t, 3> colour;
    int coverage;
    Pixel expected;
  };
  // Each channel moves towards the colour, and alpha towards 255, by coverage / 255, and the
  // fraction is dropped. With coverage 64 the step is 0.251: alpha 100 + 155 x 0.251 = 138.9 gives
  // 138, and red 200 - 190 x 0.251 = 152.3 gives 152.
  const Case cases[] = {
      {{10, 20, 30, 40}, {200, 100, 50}, 0, {10, 20, 30, 40}},       // untouched
      {{10, 20, 30, 40}, {200, 100, 50}, 255, {255, 200, 100, 50}},  // replaced, opaque
      {{255, 0, 0, 0}, {255, 255, 255}, 128, {255, 128, 128, 128}},
      {{0, 0, 0, 0}, {255, 255, 255}, 128, {128, 128, 128, 128}},    // alpha rises
      {{100, 200, 50, 0}, {10, 20, 250}, 64, {138, 152, 42, 62}},
      // 255 - 255 x (1/255 in single precision) is 253.99999994 in double precision:
      // a blend formed in float would round it up to 254.
      {{255, 255, 255, 255}, {0, 0, 0}, 1, {255, 253, 253, 253}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Blended(c.start, c.colour, c.coverage), c.expected) << c.coverage;
  }
  EXPECT_EQ(CoverageTable()[0], 0.0f);
  EXPECT_EQ(CoverageTable()[51], 0.2f);
  EXPECT_EQ(CoverageTable()[255], 1.0f);
}

struct Routine {
  const char* name;
  SpanRoutine routine;
};
const Routine kRoutines[] = {{"nearest", PaintSpanNearest}, {"trilinear", PaintSpanTrilinear}};

// Paints pixel (1, 1) of a 3 x 3 target with one span call.
struct SpanFixture {
  // The context keeps plain pointers to the brush's list and to the target, so the brush must
  // outlive the fixture. Opacity, level and flags stay at PaintContext's defaults unless a test
  // sets them.
  explicit SpanFixture(const TestBrush& brush, Pixel start = {255, 0, 0, 0})
      : start(start), target(FilledImage(3, 3, start)) {
    context.target = target.get();
    context.brush = brush.list.get();
    context.colourA[0] = 250;
    context.colourA[1] = 240;
    context.colourA[2] = 230;
    context.colourB[0] = 10;
    context.colourB[1] = 20;
    context.colourB[2] = 30;
  }
  // Reads back pixel (1, 1) whatever x and y were painted. Paint accumulates on the target, so a
  // test that expects a single blend over `start` needs a fresh fixture.
  Pixel Paint(SpanRoutine routine, float u, float v, int x = 1, int y = 1) {
    routine(&context, static_cast<int16_t>(x), static_cast<int16_t>(y), u, v);
    return PixelAt(*target, 1, 1);
  }
  Pixel start;
  std::unique_ptr<KyImage> target;
  PaintContext context;
};

TEST(PaintSpan, CoverageFromSampleAndOpacity) {
  struct Case {
    uint8_t sample;
    float opacity;
    int coverage;
  };
  // Coverage is sample x opacity rounded to nearest: 255 x 0.5 = 127.5 gives 128, and 100 x 0.3
  // gives 30. The brush's second coverage is 255 throughout, so painting colour B under the
  // default flags would fail these cases.
  const Case cases[] = {
      {255, 1.0f, 255}, {0, 1.0f, 0}, {128, 1.0f, 128}, {255, 0.5f, 128}, {100, 0.3f, 30},
  };
  for (const Routine& r : kRoutines) {
    for (const Case& c : cases) {
      const TestBrush brush({{4, 3}}, [&](int, int, int) {
        return std::array<uint8_t, 2>{c.sample, 255};
      });
      SpanFixture f(brush);
      f.context.opacity = c.opacity;
      EXPECT_EQ(f.Paint(r.routine, 0.5f, 0.5f), Blended(f.start, {250, 240, 230}, c.coverage))
          << r.name << " " << int(c.sample) << " " << c.opacity;
    }
  }
}

TEST(PaintSpan, MipLevelChoice) {
  // Constant levels of main coverage 200, 100 and 50; the last level is one row high.
  const TestBrush brush(TestBrush::Halving(8, 6, 3), [](int level, int, int) {
    return std::array<uint8_t, 2>{static_cast<uint8_t>(200 >> level), 0};
  });
  // Halving takes the height 6 to 3 to 1, so the last level has no second row to interpolate with.
  ASSERT_EQ(brush.levels[2]->height, 1);
  struct Case {
    float level;
    int nearest;
    int trilinear;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The nearest routine drops the fraction of the level, so 1.5 reads level 1. The trilinear one
  // mixes the two levels around it: at 0.25, 200 x 0.75 + 100 x 0.25 = 175. Levels below 0 and NaN
  // read level 0, and levels past the end read the last one.
  const Case cases[] = {
      {-1.0f, 200, 200}, {0.0f, 200, 200}, {0.25f, 200, 175}, {1.5f, 100, 75},
      {2.0f, 50, 50},    {3.7f, 50, 50},   {nan, 200, 200},
  };
  for (const Case& c : cases) {
    for (const Routine& r : kRoutines) {
      SpanFixture f(brush);
      f.context.brushLevel = c.level;
      const int expected = r.routine == PaintSpanNearest ? c.nearest : c.trilinear;
      EXPECT_EQ(f.Paint(r.routine, 0.3f, 0.6f), Blended(f.start, {250, 240, 230}, expected))
          << r.name << " " << c.level;
    }
  }
}

TEST(PaintSpan, SamplingPositions) {
  // One 3 x 3 level, stored top-down and bottom-up.
  const uint8_t values[3][3] = {{0, 40, 80}, {60, 100, 140}, {120, 160, 250}};
  struct Case {
    float u, v;
    int nearest, trilinear;
  };
  // A coordinate spans size - 1 texels, so u = 0.25 on three columns lies at column 0.5. Nearest
  // truncates that to column 0 and reads 60, while trilinear averages 60 and 100 to 80.
  const Case cases[] = {
      {0.0f, 0.0f, 0, 0},
      {1.0f, 1.0f, 250, 250},     // last column and row, weights 1: never past the image
      {0.25f, 0.5f, 60, 80},      // half way along row 1
      {0.75f, 0.75f, 100, 163},   // 162.5 in the middle of the last cell
      {1.0f, 0.0f, 80, 80},
  };
  for (int bottomUp = 0; bottomUp <= 1; ++bottomUp) {
    // Coverage is written through PixelAddress, so y means the same image row in both storage
    // orders and the expected values don't change.
    const TestBrush brush({{3, 3}}, [&](int, int x, int y) {
      return std::array<uint8_t, 2>{values[y][x], 0};
    }, bottomUp);
    for (const Case& c : cases) {
      for (const Routine& r : kRoutines) {
        SpanFixture f(brush);
        const int expected = r.routine == PaintSpanNearest ? c.nearest : c.trilinear;
        EXPECT_EQ(f.Paint(r.routine, c.u, c.v), Blended(f.start, {250, 240, 230}, expected))
            << r.name << " bottomUp " << bottomUp << " at " << c.u << "," << c.v;
      }
    }
  }
}

TEST(PaintSpan, OnePixelLevelsAndStrayCoordinates) {
  // A 1 x 1 level has one texel; coordinates a little (or far) outside 0..1 and NaN
  // read inside the brush (the sanitizer build checks that).
  const TestBrush tiny({{1, 1}}, [](int, int, int) { return std::array<uint8_t, 2>{90, 0}; });
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Routine& r : kRoutines) {
    for (const auto& [u, v] : std::vector<std::pair<float, float>>{
             {0.5f, 0.5f}, {-3.0f, 7.0f}, {nan, nan}}) {
      SpanFixture f(tiny);
      EXPECT_EQ(f.Paint(r.routine, u, v), Blended(f.start, {250, 240, 230}, 90)) << r.name;
    }
    const TestBrush wide({{5, 4}}, [](int, int x, int) {
      return std::array<uint8_t, 2>{static_cast<uint8_t>(50 * x), 0};
    });
    // No pixel value is expected here; the two calls matter for the texels they read.
    SpanFixture f(wide);
    f.Paint(r.routine, -2.0f, 3.0f);  // far outside: clamped into the brush
    f.Paint(r.routine, nan, -nan);
  }
}

TEST(PaintSpan, TwoColours) {
  struct Case {
    uint8_t first, second;
    float opacity;
    int coverageA, coverageB;
  };
  const Case cases[] = {
      {255, 255, 1.0f, 255, 255},  // colour B ends up on top
      {255, 0, 1.0f, 255, 0},
      {0, 200, 1.0f, 0, 200},
      {128, 64, 0.5f, 64, 32},
  };
  for (const Routine& r : kRoutines) {
    for (const Case& c : cases) {
      const TestBrush brush({{4, 3}, {2, 1}}, [&](int, int, int) {
        return std::array<uint8_t, 2>{c.first, c.second};
      });
      SpanFixture f(brush, {40, 90, 90, 90});
      // 12 differs from the 8 used below by the bit 4, which is the one that turns on the second
      // colour.
      f.context.flags = 12;
      f.context.opacity = c.opacity;
      // Half way between two levels of equal coverage, so mixing them must leave the coverage
      // unchanged.
      f.context.brushLevel = 0.5f;
      // Colour A is blended over the start pixel first and colour B over that result; swapping the
      // two would change the bytes wherever both coverages are above zero.
      const Pixel a = Blended(f.start, {250, 240, 230}, c.coverageA);
      EXPECT_EQ(f.Paint(r.routine, 0.5f, 0.5f), Blended(a, {10, 20, 30}, c.coverageB))
          << r.name << " " << int(c.first) << "/" << int(c.second);
    }
    // Without the two-colour bit the second coverage is not read.
    const TestBrush second({{4, 3}}, [](int, int, int) { return std::array<uint8_t, 2>{0, 255}; });
    SpanFixture f(second);
    f.context.flags = 8;
    EXPECT_EQ(f.Paint(r.routine, 0.5f, 0.5f), f.start) << r.name;
  }
}

TEST(PaintSpan, PixelsOutsideTheTargetAreSkipped) {
  const TestBrush brush({{4, 3}}, [](int, int, int) { return std::array<uint8_t, 2>{255, 255}; });
  for (const Routine& r : kRoutines) {
    SpanFixture f(brush);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{-1, 1}, {1, -1}, {3, 1}, {1, 3}}) {
      r.routine(&f.context, static_cast<int16_t>(x), static_cast<int16_t>(y), 0.5f, 0.5f);
    }
    // All nine pixels are checked, because a column one past the edge can address a pixel of the
    // neighbouring row.
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(*f.target, x, y), f.start) << r.name;
    }
  }
}

// The scan converter paints the library's own routines inline; any other routine is
// called per pixel. Both must give the same bytes.
void NearestByCall(PaintContext* c, int16_t x, int16_t y, float u, float v) {
  // The wrapper does the same work under another function address, so ScanTriangle doesn't
  // recognise it as a library routine.
  PaintSpanNearest(c, x, y, u, v);
}
void TrilinearByCall(PaintContext* c, int16_t x, int16_t y, float u, float v) {
  PaintSpanTrilinear(c, x, y, u, v);
}

TEST(PaintSpan, InlinePaintingMatchesPerPixelCalls) {
  // Coverage varies with column and row, and the first one with the level too, so that reading a
  // wrong texel tends to show up in the bytes.
  const TestBrush brush(TestBrush::Halving(40, 24, 4), [](int level, int x, int y) {
    return std::array<uint8_t, 2>{static_cast<uint8_t>((x * 37 + y * 11 + level * 50) % 256),
                                  static_cast<uint8_t>((x * 5 + y * 29) % 256)};
  }, 1);
  const std::pair<SpanRoutine, SpanRoutine> routines[] = {
      {PaintSpanNearest, NearestByCall}, {PaintSpanTrilinear, TrilinearByCall}};
  for (const auto& [inlined, called] : routines) {
    for (const uint8_t flags : {8, 12}) {
      auto a = FilledImage(64, 48, {30, 60, 90, 120});
      auto b = FilledImage(64, 48, {30, 60, 90, 120});
      // The fixed seed gives every routine and flag combination the same triangles on each run.
      uint32_t seed = 99;
      const auto next = [&seed](float range) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 fit a float exactly and stay below 1, so next(256) can
        // be cast to a byte without overflow.
        return static_cast<float>(seed >> 8) / 16777216.0f * range;
      };
      for (int i = 0; i < 60; ++i) {
        TexVertex t[3];
        for (TexVertex& corner : t) {
          // Corners reach about 10 pixels past each side of the 64 x 48 target, so clipping is
          // exercised as well.
          corner = {next(84) - 10, next(68) - 10, next(1), next(1)};
        }
        PaintContext context;
        context.brush = brush.list.get();
        // Runs from -0.5 to just under 3.5, past both ends of the levels 0 to 3.
        context.brushLevel = next(4) - 0.5f;
        context.opacity = next(1);
        context.flags = flags;
        context.colourA[0] = static_cast<uint8_t>(next(256));
        context.colourB[2] = static_cast<uint8_t>(next(256));
        context.target = a.get();
        ScanTriangle(t, &context, 64, 48, inlined);
        // Only the target changes between the two calls; all random draws are made before the
        // first, so both paint the same triangle with the same settings.
        context.target = b.get();
        ScanTriangle(t, &context, 64, 48, called);
      }
      ASSERT_EQ(0, std::memcmp(a->data, b->data, static_cast<size_t>(a->rowBytes) * 48))
          << int(flags);
      // Two untouched images would also compare equal, so more than 1000 of the 3072 pixels must
      // have changed.
      int painted = 0;
      for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) painted += PixelAt(*a, x, y) != Pixel{30, 60, 90, 120};
      }
      EXPECT_GT(painted, 1000);
    }
  }
}

}  // namespace
}  // namespace vellicor
