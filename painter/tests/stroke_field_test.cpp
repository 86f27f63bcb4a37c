#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "painter/Random.h"
#include "painter/detail/StrokeMath.h"
#include "painter/tests/PainterFixture.h"
#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

using testscene::FillArgb;
using testscene::Scene;
using testscene::Settings;

int Covered(const KyImage& mask) {
  int n = 0;
  for (int y = 0; y < mask.height; ++y) {
    for (int x = 0; x < mask.width; ++x) n += mask.PixelAddress(x, y)[0] == 255;
  }
  return n;
}

void Clear(KyImage& mask) {
  const uint8_t zero = 0;
  mask.Fill(&zero);
}

Stroke MakeStroke(float x, float y, float forward, float backward, float target, float width) {
  Stroke s;
  std::memset(&s, 0, sizeof s);
  s.x = static_cast<int16_t>(x * 4);
  s.y = static_cast<int16_t>(y * 4);
  s.forward = static_cast<int16_t>(forward * 4);
  s.backward = static_cast<int16_t>(backward * 4);
  s.length = static_cast<int16_t>((forward + backward) * 4);
  s.targetLength = static_cast<int16_t>(target * 4);
  s.width = static_cast<int16_t>(width * 4);
  s.directionX = 255;
  s.directionY = 128;
  s.alpha = 255;
  return s;
}

// A painter set up for a w x h canvas with the analysis images of one painted frame.
struct FieldScene : Scene {
  FieldScene(int w, int h, PainterSettings s) : Scene(w, h), settings(s) {
    Frame(settings);
    painter.FreeStrokes();
  }
  PainterSettings settings;
};

TEST(StampCoverage, MarksADiscOrASinglePixel) {
  FieldScene scene(40, 30, Settings(40, 30));
  Painter& p = scene.painter;
  KyImage& mask = *p.luminance;
  // r = (F + B) / T x W x 0.5 x factor = 1 x 8 x 0.5 x 1 = 4.
  Clear(mask);
  p.StampCoverage(mask, MakeStroke(20, 15, 5, 5, 10, 8), 1.0f, 4.0f, 0.0f);
  int inside = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      const bool covered = mask.PixelAddress(x, y)[0] == 255;
      const bool disc = (x - 20) * (x - 20) + (y - 15) * (y - 15) <= 16;
      ASSERT_EQ(covered, disc) << x << "," << y;
      inside += disc;
    }
  }
  EXPECT_EQ(inside, 49);
  // Below a radius of 1 only the nearest pixel is marked.
  Clear(mask);
  p.StampCoverage(mask, MakeStroke(10.25f, 5.75f, 1, 1, 10, 8), 0.3f, 4.0f, 0.0f);
  EXPECT_EQ(Covered(mask), 1);
  EXPECT_EQ(mask.PixelAddress(10, 6)[0], 255);
  // A centre off the mask marks nothing, even with a footprint reaching onto it.
  Clear(mask);
  p.StampCoverage(mask, MakeStroke(-1, 5, 5, 5, 10, 8), 1.0f, 4.0f, 3.0f);
  EXPECT_EQ(Covered(mask), 0);
  // The reach widens the disc to the edges of the mask, clipped.
  p.StampCoverage(mask, MakeStroke(1, 1, 5, 5, 10, 8), 1.0f, 4.0f, 100.0f);
  EXPECT_EQ(Covered(mask), 40 * 30);
}

// The literal form: every pixel of the clamped box tested against the disc.
void StampByBox(KyImage& mask, const Stroke& s, float factor, float reach) {
  const float qx = s.x / 4.0f, qy = s.y / 4.0f;
  if (!(qx >= 0 && qx < mask.width && qy >= 0 && qy < mask.height)) return;
  const float r = ((s.forward / 4.0f + s.backward / 4.0f) / (s.targetLength / 4.0f)) *
                      (s.width / 4.0f) * 0.5f * factor + reach;
  if (r < 1) {
    const int px = static_cast<int>(qx + 0.5f), py = static_cast<int>(qy + 0.5f);
    if (px < mask.width && py < mask.height) mask.PixelAddress(px, py)[0] = 255;
    return;
  }
  const int x0 = std::max(0, static_cast<int>(std::floor(qx - r - 2)));
  const int x1 = std::min(mask.width - 1, static_cast<int>(std::ceil(qx + r + 2)));
  const int y0 = std::max(0, static_cast<int>(std::floor(qy - r - 2)));
  const int y1 = std::min(mask.height - 1, static_cast<int>(std::ceil(qy + r + 2)));
  for (int py = y0; py <= y1; ++py) {
    for (int px = x0; px <= x1; ++px) {
      if ((qx - px) * (qx - px) + (qy - py) * (qy - py) <= r * r) {
        mask.PixelAddress(px, py)[0] = 255;
      }
    }
  }
}

TEST(StampCoverage, MarksExactlyThePixelsOfTheLiteralBoxTest) {
  FieldScene scene(61, 43, Settings(61, 43));
  Painter& p = scene.painter;
  KyImage& mask = *p.luminance;
  KyImage expected(61, 43, 1, UChar, 0);
  SeedRandom(17);
  for (int i = 0; i < 3000; ++i) {
    Stroke s = MakeStroke(RandomRange(-2, 63), RandomRange(-2, 45), RandomRange(0, 12),
                          RandomRange(0, 12), RandomRange(2, 12), RandomRange(1, 30));
    const float factor = RandomRange(0.1f, 1.0f);
    const float reach = i % 3 == 0 ? RandomRange(0, 5) : 0.0f;
    Clear(mask);
    Clear(expected);
    p.StampCoverage(mask, s, factor, 4.0f, reach);
    StampByBox(expected, s, factor, reach);
    ASSERT_EQ(std::memcmp(mask.data, expected.data, 61 * 43), 0) << i;
  }
}

TEST(AllocateStrokes, SizesTheArrayAtTwoStrokesAPixel) {
  FieldScene scene(100, 50, Settings(100, 50));
  Painter& p = scene.painter;
  p.SetFirstFrame(0);
  p.AllocateStrokes(100, 50);
  EXPECT_EQ(p.strokeCapacity, 10000);
  EXPECT_EQ(p.strokeCount, 0);
  EXPECT_EQ(p.firstFrame, 1);
  EXPECT_EQ(p.familyBrushCount, 2);
}

TEST(PlaceStrokes, CoversAnEmptyCanvasAndAddsNothingToAFullOne) {
  FieldScene scene(64, 48, Settings(64, 48));
  Painter& p = scene.painter;
  p.source = &scene.source;
  p.settings = scene.settings;
  p.SetFirstFrame(1);
  SeedRandom(3);
  p.PlaceStrokes();
  const int placed = p.strokeCount;
  ASSERT_GT(placed, 10);
  EXPECT_EQ(Covered(*p.luminance), 64 * 48);
  for (int i = 0; i < placed; ++i) {
    const Stroke& s = p.strokes[i];
    ASSERT_EQ(s.state, Stable);
    ASSERT_EQ(s.length, s.targetLength);
    const int seed = s.seed;  // packed: not to be bound by reference
    ASSERT_GE(seed, 0);
    ASSERT_LE(seed, 32767);
    // Full measured reach at once: never more than half the length plus a step.
    ASSERT_LE(s.forward, s.length / 2 + 4);
    ASSERT_GE(s.forward, 4);
  }
  // The shuffle: the strokes are not in scan order.
  int inOrder = 0;
  for (int i = 1; i < placed; ++i) inOrder += p.strokes[i].y >= p.strokes[i - 1].y;
  EXPECT_LT(inOrder, placed - 5);

  std::vector<Stroke> before(p.strokes, p.strokes + placed);
  p.PlaceStrokes();
  ASSERT_EQ(p.strokeCount, placed);
  EXPECT_EQ(std::memcmp(before.data(), p.strokes, sizeof(Stroke) * placed), 0);
}

TEST(PlaceStrokes, OnAContinuingFrameNewStrokesStartShortAndGrow) {
  FieldScene scene(64, 48, Settings(64, 48));
  Painter& p = scene.painter;
  p.source = &scene.source;
  p.settings = scene.settings;
  p.SetFirstFrame(1);
  p.PlaceStrokes();
  const int half = p.strokeCount / 2;
  p.strokeCount = half;  // open gaps
  p.SetFirstFrame(0);
  p.PlaceStrokes();
  ASSERT_GT(p.strokeCount, half);
  for (int i = half; i < p.strokeCount; ++i) {
    const Stroke& s = p.strokes[i];
    ASSERT_EQ(s.state, Growing);
    ASSERT_EQ(s.length, 12);
    ASSERT_EQ(s.forward, 6);
    ASSERT_EQ(s.backward, 6);
    ASSERT_GE(s.targetLength, static_cast<int>(p.settings.brushSize * 4));
  }
}

TEST(PlaceStrokes, AFullArrayStopsThePlacement) {
  FieldScene scene(64, 48, Settings(64, 48));
  Painter& p = scene.painter;
  p.source = &scene.source;
  p.settings = scene.settings;
  p.AllocateStrokes(64, 48);
  p.strokeCapacity = 7;  // pretend memory ran out
  p.PlaceStrokes();
  EXPECT_EQ(p.strokeCount, 7);
}

// Over 2^21 new strokes the shuffle's upper bound rounds up to the count itself in
// single precision; no pick may land past the last new record.
TEST(PlaceStrokes, ShufflesMillionsOfStrokesInsideTheArray) {
  PainterSettings s = Settings(1500, 1500, 0, 0.0f);
  s.placeCoverFactor = 0.1f;  // every footprint a single pixel: a stroke per pixel
  FieldScene scene(1500, 1500, s);
  Painter& p = scene.painter;
  p.source = &scene.source;
  p.settings = s;
  p.SetFirstFrame(1);
  p.PlaceStrokes();
  ASSERT_GT(p.strokeCount, 1 << 21);
  // A record swapped in from past the new ones would be uninitialised (zero) memory.
  const int16_t shortest = static_cast<int16_t>(s.brushSize * 4);
  int bad = 0;
  for (int i = 0; i < p.strokeCount; ++i) bad += p.strokes[i].targetLength < shortest;
  EXPECT_EQ(bad, 0);
}

TEST(PlaceStrokes, ExtraDistanceLeavesFewStrokes) {
  const PainterSettings near = Settings(640, 480);
  FieldScene scene(640, 480, near);
  Painter& p = scene.painter;
  p.source = &scene.source;
  p.settings = near;
  p.PlaceStrokes();
  const int dense = p.strokeCount;
  p.FreeStrokes();
  p.settings = Settings(640, 480, 0, 0.198f, 0, 1.0f);  // reach 192 pixels
  p.PlaceStrokes();
  EXPECT_GT(dense, 1000);
  EXPECT_LT(p.strokeCount, 20);
  EXPECT_GT(p.strokeCount, 0);
}

TEST(CullStrokes, DeletesStrokesOffTheCanvasOrTooShortAndBuriesCoveredOnes) {
  FieldScene scene(40, 30, Settings(40, 30));
  Painter& p = scene.painter;
  p.settings = scene.settings;
  p.AllocateStrokes(40, 30);
  // Width 20: culling's reach test uses r = 20, its stamp a disc of radius 3.
  const Stroke kept[] = {
      MakeStroke(20, 15, 3, 3, 6, 20),     // stable, claims its place first
      MakeStroke(-2, 15, 3, 3, 6, 20),     // centre off the canvas, footprint reaches on
      MakeStroke(20.5f, 15, 3, 3, 6, 20),  // growing, on covered canvas
      MakeStroke(5, 5, 3, 3, 6, 20),       // growing, on free canvas
  };
  const Stroke deleted[] = {
      MakeStroke(-30, 15, 3, 3, 6, 20),  // wholly left
      MakeStroke(70, 15, 3, 3, 6, 20),   // wholly right
      MakeStroke(20, 60, 3, 3, 6, 20),   // wholly below
      MakeStroke(10, 10, 1, 1, 6, 20),   // reach 2 pixels
  };
  p.strokeCount = 0;
  p.strokes[p.strokeCount++] = kept[2];
  p.strokes[p.strokeCount - 1].state = Growing;
  p.strokes[p.strokeCount++] = deleted[0];
  p.strokes[p.strokeCount++] = kept[0];
  p.strokes[p.strokeCount++] = deleted[1];
  p.strokes[p.strokeCount++] = kept[1];
  p.strokes[p.strokeCount++] = deleted[2];
  p.strokes[p.strokeCount++] = deleted[3];
  p.strokes[p.strokeCount++] = kept[3];
  p.strokes[p.strokeCount - 1].state = Growing;
  p.CullStrokes(*p.luminance);
  ASSERT_EQ(p.strokeCount, 4);
  // Order kept.
  EXPECT_EQ(p.strokes[0].x, kept[2].x);
  EXPECT_EQ(p.strokes[1].x, kept[0].x);
  EXPECT_EQ(p.strokes[2].x, kept[1].x);
  EXPECT_EQ(p.strokes[3].x, kept[3].x);
  EXPECT_EQ(p.strokes[0].state, Dying);   // buried under the stable one
  EXPECT_EQ(p.strokes[1].state, Stable);  // the stable one itself survives
  EXPECT_EQ(p.strokes[2].state, Dying);   // centre off the canvas
  EXPECT_EQ(p.strokes[3].state, Growing);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.strokes[i].remove, 0);
  EXPECT_EQ(p.luminance->PixelAddress(5, 5)[0], 255);  // mask rebuilt from survivors
  EXPECT_EQ(p.luminance->PixelAddress(30, 25)[0], 0);
}

float ReachOf(const Painter& p) {
  return p.settings.extraDistance * std::max(p.width, p.height) * 0.3f;
}

// The plain form of the cull: deletions, then the stable strokes and after them the
// others, one stroke after another, each dying where the strokes before it cover its
// centre.
void LiteralCull(Painter& p, KyImage& mask) {
  std::vector<Stroke> kept;
  for (int i = 0; i < p.strokeCount; ++i) {
    const Stroke& s = p.strokes[i];
    const float span = s.forward / 4.0f + s.backward / 4.0f;
    const float r = span / (s.targetLength / 4.0f) * (s.width / 4.0f);
    const float qx = s.x / 4.0f, qy = s.y / 4.0f;
    if (!(qx + r + span / 2 < 0 || p.width <= qx - span / 2 - r || qy + r + span / 2 < 0 ||
          p.height <= qy - span / 2 - r || span <= p.settings.minStrokeLength)) {
      kept.push_back(s);
    }
  }
  std::copy(kept.begin(), kept.end(), p.strokes);
  p.strokeCount = static_cast<int>(kept.size());
  std::vector<int> order;
  for (int i = 0; i < p.strokeCount; ++i)
    if (p.strokes[i].state == Stable) order.push_back(i);
  for (int i = 0; i < p.strokeCount; ++i)
    if (p.strokes[i].state != Stable) order.push_back(i);
  Clear(mask);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const int i = order[k];
    Stroke& s = p.strokes[i];
    if (i % 1000 == 0) ReportProgress(static_cast<float>(k) / p.strokeCount);
    if (i % 300 == 0) CheckAbort();
    const int px = static_cast<int>(s.x / 4.0f + 0.5f);
    const int py = static_cast<int>(s.y / 4.0f + 0.5f);
    if (px < 0 || px >= p.width || py < 0 || py >= p.height ||
        mask.PixelAddress(px, py)[0] == 255) {
      s.state = Dying;
    }
    StampByBox(mask, s, p.settings.cullCoverFactor, ReachOf(p));
  }
}

// The plain form of the placement: the living strokes' coverage, then a new stroke on
// every pixel still bare, in the scan order, then the shuffle.
void LiteralPlace(Painter& p) {
  KyImage& mask = *p.luminance;
  const int32_t seed = static_cast<int32_t>(RandomRange(0.0f, 32767.0f));
  SeedRandom(seed);
  Clear(mask);
  const float reach = ReachOf(p);
  for (int i = 0; i < p.strokeCount; ++i) {
    if (i % 1000 == 0) CheckAbort();
    if (p.strokes[i].state != Dying) StampByBox(mask, p.strokes[i], p.settings.placeCoverFactor, reach);
  }
  SeedRandom(seed);
  int n = 0;
  for (int phase = 0; phase < 100; ++phase) {
    for (int y = phase; y < p.height; y += 100) {
      for (int x = 0; x < p.width; ++x) {
        if (mask.PixelAddress(x, y)[0] == 255) continue;
        Stroke& s = p.strokes[p.strokeCount + n];
        std::memset(&s, 0, sizeof s);
        p.InitStrokeWithColour(s, static_cast<float>(x), static_cast<float>(y));
        StampByBox(mask, s, p.settings.placeCoverFactor, reach);
        if (n % 1000 == 0) CheckAbort();
        ++n;
      }
    }
  }
  ReportProgress(1.0f);
  const float hi = static_cast<float>(n - 1) + 0.95f;
  for (int k = 0; k < n; ++k) {
    const int a = std::min(n - 1, std::max(0, static_cast<int>(RandomRange(0.0f, hi))));
    const int b = std::min(n - 1, std::max(0, static_cast<int>(RandomRange(0.0f, hi))));
    std::swap(p.strokes[p.strokeCount + a], p.strokes[p.strokeCount + b]);
  }
  p.strokeCount += n;
}

int gChecks = 0;
int CountCheck() {
  ++gChecks;
  return 0;
}

// Strokes of every state and size scattered over and past a canvas of many bands of
// rows, a good share of them on top of each other.
std::vector<Stroke> CrowdedField(int w, int h, int count, unsigned seed) {
  SeedRandom(static_cast<int32_t>(seed));
  std::vector<Stroke> field;
  const uint8_t states[4] = {Stable, Growing, Dying, Shrinking};
  for (int i = 0; i < count; ++i) {
    const float big = i % 50 == 0 ? 40.0f : 8.0f;
    Stroke s = MakeStroke(RandomRange(-6, w + 6), RandomRange(-6, h + 6), RandomRange(0, big),
                          RandomRange(0, big), RandomRange(2, 2 * big), RandomRange(1, 3 * big));
    s.state = states[RandomDraw() % 4];
    field.push_back(s);
  }
  return field;
}

// What the stroke field and the hooks are left with after one step, run on a field.
struct StepResult {
  std::vector<Stroke> strokes;
  std::vector<uint8_t> mask;
  std::vector<float> fractions;
  int checks = 0;
};

template <typename Step>
StepResult RunStep(Painter& p, const std::vector<Stroke>& field, const Step& step) {
  std::copy(field.begin(), field.end(), p.strokes);
  p.strokeCount = static_cast<int>(field.size());
  test::ProgressRecorder recorder;
  SetProgressReporter(&recorder);
  gChecks = 0;
  SetAbortCallback(CountCheck);
  SeedRandom(9);
  step();
  SetAbortCallback(nullptr);
  SetProgressReporter(nullptr);
  StepResult r;
  r.strokes.assign(p.strokes, p.strokes + p.strokeCount);
  const KyImage& mask = *p.luminance;
  for (int y = 0; y < mask.height; ++y)
    r.mask.insert(r.mask.end(), mask.PixelAddress(0, y), mask.PixelAddress(0, y) + mask.width);
  r.fractions = recorder.fractions;
  r.checks = gChecks;
  return r;
}

void ExpectSameStep(const StepResult& fast, const StepResult& plain, int count) {
  ASSERT_EQ(fast.strokes.size(), plain.strokes.size()) << count;
  EXPECT_EQ(std::memcmp(fast.strokes.data(), plain.strokes.data(),
                        sizeof(Stroke) * fast.strokes.size()), 0) << count;
  EXPECT_EQ(fast.mask, plain.mask) << count;
  EXPECT_EQ(fast.fractions, plain.fractions) << count;
  EXPECT_EQ(fast.checks, plain.checks) << count;
}

// Both steps split the canvas into bands of rows and work on all of them at once;
// the field, the mask and what the hooks hear must be those of one stroke after
// another.
TEST(CullStrokes, BuriesWhatOneStrokeAfterAnotherWould) {
  for (const int count : {1, 700, 6000}) {
    const int w = 301, h = 157;
    FieldScene scene(w, h, Settings(w, h));
    Painter& p = scene.painter;
    p.settings = scene.settings;
    p.AllocateStrokes(w, h);
    const std::vector<Stroke> field = CrowdedField(w, h, count, 5 + count);
    const StepResult fast = RunStep(p, field, [&] { p.CullStrokes(*p.luminance); });
    const StepResult plain = RunStep(p, field, [&] { LiteralCull(p, *p.luminance); });
    ASSERT_GT(fast.strokes.size(), field.size() / 2);
    ExpectSameStep(fast, plain, count);
  }
}

TEST(PlaceStrokes, PlacesWhatOneStrokeAfterAnotherWould) {
  for (const int count : {0, 300, 1200}) {
    const int w = 301, h = 157;
    FieldScene scene(w, h, Settings(w, h));
    Painter& p = scene.painter;
    p.source = &scene.source;
    p.settings = scene.settings;
    p.AllocateStrokes(w, h);
    p.SetFirstFrame(count == 0 ? 1 : 0);
    const std::vector<Stroke> field = CrowdedField(w, h, count, 3 + count);
    const StepResult fast = RunStep(p, field, [&] { p.PlaceStrokes(); });
    const StepResult plain = RunStep(p, field, [&] { LiteralPlace(p); });
    ASSERT_GT(fast.strokes.size(), field.size() + 10);
    ExpectSameStep(fast, plain, count);
  }
}

// Sets every direction pixel to the encoded unit vector at `degrees`.
void FillDirections(KyImage& d, float degrees) {
  const float a = degrees * 3.14159265f / 180.0f;
  const uint8_t v[2] = {painter_detail::EncodeDirection(std::cos(a)),
                        painter_detail::EncodeDirection(std::sin(a))};
  d.Fill(v);
}

float GradientDegrees(const Stroke& s) {
  const float gx = DecodeDirection(s.directionX);
  const float gy = DecodeDirection(s.directionY);
  return std::atan2(gy, gx) * 180.0f / 3.14159265f;
}

TEST(UpdateStrokes, ColourFollowsThePictureAtTheChosenRate) {
  for (int rate : {0, 3}) {
    PainterSettings s = Settings(40, 30, 0, 0.198f, rate);
    FieldScene scene(40, 30, s);
    Painter& p = scene.painter;
    p.source = &scene.source;
    p.settings = s;
    FillArgb(scene.source, 255, 200, 100, 0);
    p.AllocateStrokes(40, 30);
    p.strokes[0] = MakeStroke(20, 15, 3, 3, s.brushSize * 1.5f, 4);
    p.strokes[0].red = 0;
    p.strokes[0].green = 200;
    p.strokes[0].blue = 100;
    p.strokeCount = 1;
    p.UpdateStrokes();
    const Stroke& st = p.strokes[0];
    if (rate == 3) {  // Instantaneous: the sampled colour itself
      EXPECT_EQ(st.red, 200);
      EXPECT_EQ(st.green, 100);
      EXPECT_EQ(st.blue, 0);
    } else {  // Slow: 30 % of the way
      EXPECT_EQ(st.red, 60);
      EXPECT_EQ(st.green, 170);
      EXPECT_EQ(st.blue, 70);
    }
    EXPECT_EQ(st.alpha, 255);
  }
}

// A centre in the last half pixel of the canvas rounds past the picture; it must read
// the last column and row, never the pixel beyond.
TEST(UpdateStrokes, ACentreAtTheFarEdgeSamplesTheLastPixel) {
  PainterSettings s = Settings(40, 30, 0, 0.198f, 3);
  FieldScene scene(40, 30, s);
  Painter& p = scene.painter;
  p.source = &scene.source;
  p.settings = s;
  FillArgb(scene.source, 255, 10, 10, 10);
  scene.source.PixelAddress(39, 29)[1] = 250;
  p.AllocateStrokes(40, 30);
  p.strokes[0] = MakeStroke(39.75f, 29.75f, 3, 3, s.brushSize * 1.5f, 4);
  p.strokeCount = 1;
  p.UpdateStrokes();
  EXPECT_EQ(p.strokes[0].red, 250);
  EXPECT_EQ(p.strokes[0].green, 10);
}

TEST(UpdateStrokes, AGradientTurnedBy170DegreesIsFollowedTheShortWay) {
  PainterSettings s = Settings(40, 30);
  FieldScene scene(40, 30, s);
  Painter& p = scene.painter;
  p.source = &scene.source;
  for (float rate : {1.0f, 0.25f}) {
    s.angleRate = rate;
    p.settings = s;
    p.FreeStrokes();
    p.AllocateStrokes(40, 30);
    p.strokes[0] = MakeStroke(20, 15, 3, 3, s.brushSize * 1.5f, 4);  // gradient at 0 deg
    p.strokeCount = 1;
    FillDirections(*p.directions, 170.0f);
    p.UpdateStrokes();
    const float turned = GradientDegrees(p.strokes[0]);
    // The flipped target is -10 degrees; the stroke turns toward it, never past 90.
    if (rate == 1.0f) {
      EXPECT_NEAR(turned, -10.0f, 0.6f);
    } else {
      EXPECT_LT(turned, 0.0f);
      EXPECT_GT(turned, -10.0f);
    }
  }
}

// A stroke whose picture does not turn keeps its direction: at every angle it settles
// within a frame or two and then keeps its bytes. Encoded by truncation, the renormalised
// vector slipped a byte now and then, and strokes turned on still pictures.
TEST(UpdateStrokes, ADirectionThePictureKeepsStaysPut) {
  PainterSettings s = Settings(40, 30);  // Slow
  FieldScene scene(40, 30, s);
  Painter& p = scene.painter;
  p.source = &scene.source;
  p.settings = s;
  for (int degrees = 0; degrees < 360; degrees += 3) {
    FillDirections(*p.directions, static_cast<float>(degrees));
    p.FreeStrokes();
    p.AllocateStrokes(40, 30);
    p.strokes[0] = MakeStroke(20, 15, 3, 3, s.brushSize * 1.5f, 4);
    p.strokes[0].directionX = p.directions->PixelAddress(0, 0)[0];
    p.strokes[0].directionY = p.directions->PixelAddress(0, 0)[1];
    p.strokeCount = 1;
    p.settings.colourRate = 0.0f;
    for (int frame = 0; frame < 3; ++frame) p.UpdateStrokes();
    p.strokeCount = 1;  // the placement beside it is not what this looks at
    const uint8_t settled[2] = {p.strokes[0].directionX, p.strokes[0].directionY};
    for (int frame = 0; frame < 60; ++frame) {
      p.UpdateStrokes();
      p.strokeCount = 1;
      ASSERT_EQ(p.strokes[0].directionX, settled[0]) << degrees << " degrees, frame " << frame;
      ASSERT_EQ(p.strokes[0].directionY, settled[1]) << degrees << " degrees, frame " << frame;
    }
    float off = GradientDegrees(p.strokes[0]) - static_cast<float>(degrees);
    off = std::fmod(off + 540.0f, 360.0f) - 180.0f;
    EXPECT_LT(std::fabs(off), 1.0f) << degrees << " degrees";
  }
}

TEST(UpdateStrokes, LengthsGrowShrinkAndDie) {
  PainterSettings s = Settings(40, 30, 0, 1.0f);  // brush size 8
  FieldScene scene(40, 30, s);
  Painter& p = scene.painter;
  p.source = &scene.source;
  p.settings = s;
  p.AllocateStrokes(40, 30);
  const float t = s.brushSize * 1.5f;
  Stroke growing = MakeStroke(10, 10, 1.5f, 1.5f, t, 4);
  growing.state = Growing;
  growing.length = 12;
  Stroke nearlyGrown = MakeStroke(12, 10, 1.5f, 1.5f, t, 4);
  nearlyGrown.state = Growing;
  nearlyGrown.length = static_cast<int16_t>((t - 0.1f) * 4);
  Stroke dying = MakeStroke(20, 20, t / 2, t / 2, t, 4);
  dying.state = Dying;
  Stroke tooLong = MakeStroke(30, 20, s.maxLength, s.maxLength, s.maxLength * 1.5f, 4);
  tooLong.length = static_cast<int16_t>(s.maxLength * 3 * 4);
  Stroke tooShortTarget = MakeStroke(30, 10, 2, 2, s.brushSize * 0.5f, 4);
  p.strokes[0] = growing;
  p.strokes[1] = nearlyGrown;
  p.strokes[2] = dying;
  p.strokes[3] = tooLong;
  p.strokes[4] = tooShortTarget;
  p.strokeCount = 5;
  SeedRandom(11);
  p.UpdateStrokes();
  const Stroke* r = p.strokes;
  const int16_t target = static_cast<int16_t>(t * 4);
  EXPECT_EQ(r[0].state, Growing);
  EXPECT_EQ(r[0].length, static_cast<int16_t>((3.0f + (target / 4.0f) * 0.2f) * 4));
  EXPECT_EQ(r[1].state, Stable);
  EXPECT_EQ(r[1].length, target);
  EXPECT_EQ(r[2].state, Dying);
  EXPECT_EQ(r[2].length, static_cast<int16_t>((dying.length / 4.0f - target / 4.0f * 0.2f) * 4));
  EXPECT_LE(r[2].forward, r[2].length / 2);
  EXPECT_EQ(r[3].state, Shrinking);  // a new target in brushSize .. maxLength was drawn
  EXPECT_LE(r[3].targetLength, static_cast<int>(s.maxLength * 4));
  EXPECT_EQ(r[3].length, static_cast<int16_t>(tooLong.length / 4.0f * 0.8f * 4));
  EXPECT_LE(r[3].forward, r[3].length / 2);
  EXPECT_EQ(r[4].state, Growing);
  EXPECT_GE(r[4].targetLength, static_cast<int>(s.brushSize * 4));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r[i].width, static_cast<int16_t>(s.strokeWidth * 4));
}

}  // namespace
}  // namespace vellicor
