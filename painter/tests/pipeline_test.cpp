#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "painter/Random.h"
#include "painter/tests/PainterFixture.h"
#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

using testscene::FillArgb;
using testscene::Hash;
using testscene::Scene;
using testscene::Settings;

using RecordingReporter = test::ProgressRecorder;

TEST(PixelOperations, LuminanceAndSixteenBitSamples) {
  LuminanceOperation luminance;
  struct Lum {
    uint8_t argb[4];
    uint8_t expected;
  } lums[] = {{{0, 255, 255, 255}, 255}, {{255, 100, 0, 0}, 30}, {{9, 1, 1, 1}, 1},
              {{0, 0, 0, 200}, 22}, {{0, 10, 20, 30}, 18}};
  for (const Lum& c : lums) {
    uint8_t out = 0;
    luminance.Apply(&out, c.argb);
    EXPECT_EQ(out, c.expected);
  }
  FloatToUShortOperation toUShort;
  struct Wide {
    float v;
    uint16_t expected;
  } wides[] = {{10.4f, 2560}, {10.5f, 2816}, {255.4f, 65280}, {255.6f, 0}, {300.0f, 44 * 256}};
  for (const Wide& c : wides) {
    uint16_t out = 1;
    toUShort.Apply(reinterpret_cast<uint8_t*>(&out), reinterpret_cast<const uint8_t*>(&c.v));
    EXPECT_EQ(out, c.expected) << c.v;
  }
  RecordingReporter outer;
  SubrangeReporter range(&outer);
  range.SetRange(0.5f, 0.75f);
  range.Report(0.0f);
  range.Report(1.0f);
  EXPECT_EQ(outer.fractions, (std::vector<float>{0.5f, 0.75f}));
  SubrangeReporter none(nullptr);
  none.Report(0.5f);  // nothing to pass it to
}

// The row loops of the painter's steps (one byte from four, two from a float) against
// the per-pixel forms: every colour for the luminance, awkward floats for the samples.
TEST(PixelOperations, RowsMatchThePixelForms) {
  LuminanceOperation luminance;
  std::vector<uint8_t> argb(4 * 65536), row(65536);
  for (int r = 0; r < 256; ++r) {
    for (int i = 0; i < 65536; ++i) {
      const uint8_t pixel[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(r),
                                static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
      std::memcpy(&argb[4 * i], pixel, 4);
    }
    luminance.ApplyRow(row.data(), argb.data(), 65536, 1, 4);
    for (int i = 0; i < 65536; ++i) {
      uint8_t one = 0;
      luminance.Apply(&one, &argb[4 * i]);
      ASSERT_EQ(row[i], one) << "red " << r << ", green " << (i >> 8) << ", blue " << (i & 255);
    }
  }
  FloatToUShortOperation toUShort;
  const float values[] = {0.0f, -0.0f, 0.49999997f, 0.5f, 255.5f, 255.49998f, -0.6f, -1.5f,
                          300.7f, 65535.5f, 3e9f, -3e9f, NAN, INFINITY, 1e-30f, 127.5f, 17.25f};
  const int n = static_cast<int>(sizeof values / sizeof values[0]);
  std::vector<uint8_t> wide(2 * n, 1);
  toUShort.ApplyRow(wide.data(), reinterpret_cast<const uint8_t*>(values), n, 2, 4);
  for (int i = 0; i < n; ++i) {
    uint8_t one[2] = {1, 1};
    toUShort.Apply(one, reinterpret_cast<const uint8_t*>(&values[i]));
    EXPECT_EQ(std::memcmp(one, &wide[2 * i], 2), 0) << values[i];
  }
}

TEST(PainterSetCanvas, RefusesCanvasesThatAreNotFourChannelBytes) {
  KyImage rgb(16, 16, 3, UChar, 0);
  KyImage deep(16, 16, 4, UShort, 0);
  Painter painter;
  for (KyImage* bad : {&rgb, &deep, static_cast<KyImage*>(nullptr)}) {
    try {
      painter.SetCanvas(bad, 1);
      FAIL() << "no KyErr";
    } catch (KyErr e) {
      EXPECT_EQ(e, KyErrCanvas);
    }
    EXPECT_FALSE(painter.CanPaint());
  }
  // Even at the size already set up: the renderer must never be aimed at it.
  KyImage good(16, 16, 4, UChar, 0);
  painter.SetCanvas(&good, 1);
  ASSERT_TRUE(painter.CanPaint());
  EXPECT_THROW(painter.SetCanvas(&rgb, 1), KyErr);
  EXPECT_FALSE(painter.CanPaint());
  EXPECT_EQ(painter.renderer, nullptr);
}

TEST(PainterSetCanvas, BuildsHalfResolutionImagesAndRebuildsOnlyOnANewSize) {
  Scene scene(17, 11);
  const PainterSettings s = Settings(17, 11);
  scene.Frame(s);
  Painter& p = scene.painter;
  ASSERT_TRUE(p.CanPaint());
  for (const KyImage* half : {p.edgeMap, p.previousFrame, p.currentFrame, p.smoothed,
                              p.flowField, p.directions}) {
    EXPECT_EQ(half->width, 8);
    EXPECT_EQ(half->height, 5);
  }
  EXPECT_EQ(p.luminance->width, 17);
  EXPECT_EQ(p.firstFrame, 0);
  const int count = p.strokeCount;
  ASSERT_GT(count, 0);

  // A new wrapper of the same pixels and size rebuilds nothing.
  const KyImage* directions = p.directions;
  KyImage wrapper(scene.canvas.data, 17, 11, scene.canvas.rowBytes, 4, UChar, 0);
  p.SetCanvas(&wrapper, 1);
  EXPECT_EQ(p.directions, directions);
  EXPECT_EQ(p.strokeCount, count);
  EXPECT_EQ(p.firstFrame, 0);
  EXPECT_EQ(p.canvas, &wrapper);

  // A new size rebuilds everything but keeps the strokes; its frame is a first frame.
  KyImage bigger(40, 30, 4, UChar, 0);
  p.SetCanvas(&bigger, 1);
  EXPECT_EQ(p.directions->width, 20);
  EXPECT_EQ(p.directions->height, 15);
  EXPECT_EQ(p.strokeCount, count);
  EXPECT_EQ(p.firstFrame, 1);
  EXPECT_EQ(p.familyBrushCount, 0);
}

TEST(PainterPaintFrame, PaintsWithoutFlowWhenSetUpWithoutIt) {
  Scene scene(40, 30);
  const PainterSettings s = Settings(40, 30);
  for (int f = 0; f < 3; ++f) {
    testscene::DrawScene(scene.source, static_cast<float>(f));
    scene.painter.SetCanvas(&scene.canvas, 0);
    scene.painter.PaintFrame(&scene.source, s, nullptr, nullptr);
  }
  EXPECT_EQ(scene.painter.flow, nullptr);
  EXPECT_EQ(scene.painter.previousFrame, nullptr);
  EXPECT_GT(scene.painter.strokeCount, 0);
  // The smoothed image holds 8-bit luminance in its high byte.
  for (int x = 0; x < 20; ++x) {
    uint16_t v;
    std::memcpy(&v, scene.painter.smoothed->PixelAddress(x, 7), 2);
    EXPECT_GT(v, 0);
  }
}

TEST(PainterPaintFrame, LeavesCanvasesTooSmallOrTooLargeAsPrepared) {
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {2, 2}, {3, 7}, {7, 5}, {7, 64}, {64, 7}, {8192, 8}, {8, 8192}};
  for (const Size& size : sizes) {
    Scene scene(size.w, size.h);
    FillArgb(scene.canvas, 9, 8, 7, 6);
    const uint64_t before = Hash(scene.canvas);
    scene.painter.SetCanvas(&scene.canvas, 1);
    EXPECT_FALSE(scene.painter.CanPaint()) << size.w << "x" << size.h;
    for (int frame = 0; frame < 2; ++frame) {
      scene.painter.PaintFrame(&scene.source, Settings(size.w, size.h), nullptr, nullptr);
    }
    EXPECT_EQ(Hash(scene.canvas), before) << size.w << "x" << size.h;
    EXPECT_EQ(scene.painter.strokeCount, 0);
  }
}

TEST(PainterPaintFrame, PaintsTheSmallestAndThinnestAnalysableCanvases) {
  struct Size {
    int w, h;
    float brush;
  } sizes[] = {{8, 8, 0.5f}, {9, 9, 0.5f}, {8, 400, 0.198f}, {400, 9, 1.0f}};
  for (const Size& size : sizes) {
    Scene scene(size.w, size.h);
    const PainterSettings s = Settings(size.w, size.h, 0, size.brush);
    for (int frame = 0; frame < 3; ++frame) scene.Frame(s, static_cast<float>(frame));
    EXPECT_GT(scene.painter.strokeCount, 0);
    int painted = 0;
    for (int y = 0; y < size.h; ++y) {
      for (int x = 0; x < size.w; ++x) painted += scene.canvas.PixelAddress(x, y)[0] != 0;
    }
    EXPECT_GT(painted, size.w * size.h / 2) << size.w << "x" << size.h;
  }
}

TEST(PainterPaintFrame, SourceOfAnotherSizeOrTypePaintsNothing) {
  Scene scene(32, 24);
  const PainterSettings s = Settings(32, 24);
  scene.Frame(s);
  FillArgb(scene.canvas, 1, 2, 3, 4);
  const uint64_t before = Hash(scene.canvas);
  const int count = scene.painter.strokeCount;
  KyImage wide(33, 24, 4, UChar, 0);
  KyImage grey(32, 24, 1, UChar, 0);
  RecordingReporter analysis, paint;
  for (const KyImage* bad : {&wide, &grey, static_cast<KyImage*>(nullptr)}) {
    scene.painter.PaintFrame(bad, s, &analysis, &paint);
  }
  EXPECT_EQ(Hash(scene.canvas), before);
  EXPECT_EQ(scene.painter.strokeCount, count);
  EXPECT_TRUE(analysis.fractions.empty());
  EXPECT_TRUE(paint.fractions.empty());
}

TEST(PainterPaintFrame, StagesReportWithinTheirRanges) {
  Scene scene(48, 32);
  const PainterSettings s = Settings(48, 32);
  RecordingReporter analysis, paint;
  auto frame = [&](float shift) {
    analysis.fractions.clear();
    paint.fractions.clear();
    testscene::DrawScene(scene.source, shift);
    scene.painter.SetCanvas(&scene.canvas, 1);
    scene.painter.PaintFrame(&scene.source, s, &analysis, &paint);
  };
  auto within = [](const std::vector<float>& v, float lo, float hi) {
    int n = 0;
    for (float f : v) n += f > lo && f < hi;
    return n;
  };
  frame(0);
  ASSERT_FALSE(analysis.fractions.empty());
  EXPECT_NEAR(analysis.fractions.back(), 1.05f, 1e-5);     // update and placement: 0.4 .. 1.05
  EXPECT_EQ(within(analysis.fractions, 0.3f, 0.4f), 0);     // no culling on a first frame
  EXPECT_NEAR(analysis.fractions.front(), 0.05f / 32, 1e-5);  // luminance: 0 .. 0.05 by rows
  EXPECT_EQ(paint.fractions.back(), 1.0f);
  EXPECT_EQ(GetProgressReporter(), &paint);

  frame(1);
  EXPECT_NEAR(analysis.fractions.back(), 1.025f, 1e-5);
  EXPECT_GT(within(analysis.fractions, 0.05f, 0.5f), 0);     // the flow
  EXPECT_NEAR(*std::min_element(analysis.fractions.begin(), analysis.fractions.end()), 0.025f / 32,
              1e-5);
  bool culled = false;
  for (float f : analysis.fractions) culled |= f >= 0.65f && f <= 0.7f;
  EXPECT_TRUE(culled);
  SetProgressReporter(nullptr);
}

TEST(PainterPaintFrame, AnUnknownBrushFamilyThrowsAndLeavesNoLocalReporterInstalled) {
  Scene scene(32, 24);
  PainterSettings s = Settings(32, 24);
  s.familyName = "Oily";  // names are case-sensitive
  RecordingReporter analysis, paint;
  scene.painter.SetCanvas(&scene.canvas, 1);
  try {
    scene.painter.PaintFrame(&scene.source, s, &analysis, &paint);
    FAIL() << "no KyErr";
  } catch (KyErr e) {
    EXPECT_EQ(e, KyErrBrushes);
  }
  EXPECT_EQ(GetProgressReporter(), &paint);
  EXPECT_EQ(scene.painter.firstFrame, 1);
  // The next frame with a known family paints as a first frame.
  scene.painter.PaintFrame(&scene.source, Settings(32, 24), nullptr, nullptr);
  EXPECT_GT(scene.painter.strokeCount, 0);
  EXPECT_EQ(scene.painter.firstFrame, 0);
  SetProgressReporter(nullptr);
}

// Settings far outside what the effect builds must not crash the painter.
TEST(PainterPaintFrame, SurvivesDegenerateSettings) {
  Scene scene(40, 30);
  PainterSettings s = Settings(40, 30);
  s.brushSize = 0.1f;  // targets of zero quarter pixels
  s.maxLength = 0.2f;
  s.strokeWidth = 0.1f;
  for (int f = 0; f < 3; ++f) scene.Frame(s, static_cast<float>(f));
  s = Settings(40, 30);
  s.extraDistance = 1.0f;
  s.smoothingWidth = 0.0f;
  for (int f = 0; f < 3; ++f) scene.Frame(s, static_cast<float>(f));
  EXPECT_GT(scene.painter.strokeCount, 0);
}

// The same frames and settings give the same pixels, however the generator was left,
// and two paintings made in turn do not disturb each other.
TEST(PainterPaintFrame, IsDeterministicAndPaintingsKeepTheirOwnRandomState) {
  auto alone = [](int noise) {
    SeedRandom(noise);
    Scene scene(64, 48);
    const PainterSettings s = Settings(64, 48);
    std::vector<uint64_t> hashes;
    for (int f = 0; f < 3; ++f) {
      scene.Frame(s, static_cast<float>(f));
      hashes.push_back(Hash(scene.canvas));
    }
    return hashes;
  };
  const std::vector<uint64_t> expected = alone(5);
  EXPECT_EQ(alone(12345), expected);

  Scene a(64, 48), b(64, 48);
  const PainterSettings s = Settings(64, 48);
  std::vector<uint64_t> interleaved;
  for (int f = 0; f < 3; ++f) {
    a.Frame(s, static_cast<float>(f));
    b.Frame(s, 0.5f * static_cast<float>(f));
    interleaved.push_back(Hash(a.canvas));
  }
  EXPECT_EQ(interleaved, expected);

  // A new painting on the same painter starts as the first one did.
  a.painter.FreeStrokes();
  a.painter.SetFirstFrame(1);
  a.Frame(s, 0.0f);
  EXPECT_EQ(Hash(a.canvas), expected[0]);
}

// Pins the output of every stage: any change in analysis, flow, field or painting shows
// here, on every vector path. Run with VELLICOR_UPDATE_GOLDEN=1 to print the new values
// after a deliberate change.
TEST(PainterGolden, SyntheticFramesHashAsPinned) {
  struct Case {
    const char* name;
    int w, h, style, rate, highQuality;
    float brush;
    uint64_t hashes[3];
  } cases[] = {
      {"oily", 80, 60, 0, 0, 0, 0.198f,
       {0x6830e6c7f883a009ull, 0xd3dc4031fdd37fffull, 0x7c297d5d5e08bf5cull}},
      {"watercolor-fast-trilinear", 80, 60, 1, 2, 1, 0.3f,
       {0x07361538e9d09872ull, 0x8b58746bd062143cull, 0xec3d42f499886ad2ull}},
      {"chalk-instant", 72, 54, 2, 3, 0, 0.1f,
       {0x5e20b0b6146d850cull, 0x20ddd1ad244889e8ull, 0x7b195a71d80255d7ull}},
  };
  const bool update = std::getenv("VELLICOR_UPDATE_GOLDEN") != nullptr;
  test::ForEachVectorPath([&] {
    for (const Case& c : cases) {
      Scene scene(c.w, c.h);
      PainterSettings s = Settings(c.w, c.h, c.style, c.brush, c.rate);
      s.highQuality = c.highQuality;
      for (int f = 0; f < 3; ++f) {
        scene.Frame(s, 1.5f * static_cast<float>(f));
        const uint64_t h = Hash(scene.canvas);
        if (update) {
          std::printf("%s frame %d: 0x%016llxull\n", c.name, f,
                      static_cast<unsigned long long>(h));
        } else {
          EXPECT_EQ(h, c.hashes[f]) << c.name << " frame " << f;
        }
        test::WritePng(test::OutputPath(std::string("golden_") + c.name + "_" +
                                              std::to_string(f) + ".png"),
                          scene.canvas);
      }
    }
  });
}


// At opacity 1 the solid parts of the brushes cover fully, so a frame the strokes cover
// everywhere comes out opaque. The blend truncates: a pixel that only ever gets coverage
// below 255 stays at 254 or less and lets the background through in a compositor.
TEST(PainterOpacity, AFullyPaintedFrameIsOpaqueWhereverCovered) {
  struct Case {
    const char* name;
    int style, highQuality, w, h;
    float brush, least;  // least share of opaque pixels
  } cases[] = {
      {"oily", 0, 0, 160, 120, 0.198f, 0.999f},       {"oily trilinear", 0, 1, 160, 120, 0.198f, 0.99f},
      {"chalk", 2, 0, 160, 120, 0.198f, 0.985f},      {"chalk trilinear", 2, 1, 160, 120, 0.198f, 0.93f},
      {"oily large", 0, 1, 96, 72, 1.0f, 0.99f},      {"chalk large", 2, 0, 96, 72, 1.0f, 0.99f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(c.w, c.h);
    PainterSettings s = Settings(c.w, c.h, c.style, c.brush);
    s.highQuality = c.highQuality;
    for (int f = 0; f < 3; ++f) {
      // A smooth drifting gradient: no edges for strokes to stop at, so the strokes
      // cover every pixel.
      for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
          uint8_t* p = scene.source.PixelAddress(x, y);
          p[0] = 255;
          p[1] = static_cast<uint8_t>(40 + x * 100 / c.w + f);
          p[2] = static_cast<uint8_t>(90 + y * 80 / c.h);
          p[3] = 120;
        }
      }
      FillArgb(scene.canvas, 0, 0, 0, 0);
      scene.painter.SetCanvas(&scene.canvas, 1);
      scene.painter.PaintFrame(&scene.source, s, nullptr, nullptr);
      int covered = 0, opaque = 0;
      for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
          const uint8_t a = scene.canvas.PixelAddress(x, y)[0];
          covered += a > 0;
          opaque += a == 255;
        }
      }
      EXPECT_GE(covered, c.w * c.h - 2) << "frame " << f;  // chalk may leave a pit open
      EXPECT_GE(opaque, c.least * static_cast<float>(covered)) << "frame " << f;
    }
  }
}

}  // namespace
}  // namespace vellicor
