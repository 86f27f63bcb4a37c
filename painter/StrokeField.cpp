// The persistent stroke field: allocation, advection along the flow, culling, the
// per-frame update of colour, direction and length, and the placement of new strokes.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <emmintrin.h>

#include "analysis/Resample.h"
#include "brushes/BrushLibrary.h"
#include "image/Parallel.h"
#include "image/Progress.h"
#include "image/Scratch.h"
#include "painter/EdgeReach.h"
#include "painter/Painter.h"
#include "painter/Random.h"
#include "painter/detail/BandLists.h"
#include "painter/detail/StageClock.h"
#include "painter/detail/StrokeMath.h"
#include "strokes/AdvectPoint.h"

namespace vellicor {

using painter_detail::StageClock;
using painter_detail::EncodeDirection;
using painter_detail::StrokeUnit;
using painter_detail::ToByte;
using painter_detail::ToFixed;
using painter_detail::ToFixedNearest;

namespace {

constexpr int kRecordBytes = static_cast<int>(sizeof(Stroke));
constexpr uint8_t kCovered = 255;

// Where the painter's notes to the user would go; the user is not told.
void PainterMessage(const char*) {}

float Reach(const PainterSettings& s, int w, int h) {
  return s.extraDistance * static_cast<float>(std::max(w, h)) * 0.3f;
}

void FillMask(KyImage& mask) {
  const uint8_t zero[4] = {0, 0, 0, 0};
  mask.Fill(zero);
}

// What StampCoverage marks for a stroke: nothing, one pixel (x0, y0), or the pixels
// of rows y0 .. y1 and columns x0 .. x1 within sqrt(r2) of (qx, qy).
struct Footprint {
  enum Kind : uint8_t { kNone, kPixel, kDisc };
  Kind kind = kNone;
  float qx = 0.0f, qy = 0.0f, r2 = 0.0f;
  int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
  int centre = 0;  // the column nearest qx, within x0 .. x1
  bool small = false;  // a disc of a few pixels a row: walked pixel by pixel
};

Footprint FootprintOf(const KyImage& mask, const Stroke& stroke, float factor,
                      float strokeScale, float reach) {
  Footprint f;
  const float qx = static_cast<float>(stroke.x) / strokeScale;
  const float qy = static_cast<float>(stroke.y) / strokeScale;
  if (!(qx >= 0.0f && qx < static_cast<float>(mask.width) && qy >= 0.0f &&
        qy < static_cast<float>(mask.height))) {
    return f;
  }
  const float fw = static_cast<float>(stroke.forward) / strokeScale;
  const float bw = static_cast<float>(stroke.backward) / strokeScale;
  const float t = static_cast<float>(stroke.targetLength) / strokeScale;
  const float w = static_cast<float>(stroke.width) / strokeScale;
  const float r = ((fw + bw) / t) * w * 0.5f * factor + reach;
  if (r < 1.0f) {
    const int px = TruncToInt32(qx + 0.5f);
    const int py = TruncToInt32(qy + 0.5f);
    if (px >= 0 && px < mask.width && py >= 0 && py < mask.height) {
      f.kind = Footprint::kPixel;
      f.x0 = f.x1 = f.centre = px;
      f.y0 = f.y1 = py;
    }
    return f;
  }
  // The box is clamped in float first: a huge or non-finite radius covers the mask,
  // it never turns into a wrapped integer.
  auto clampTo = [](float v, int last) {
    if (!(v >= 0.0f)) return 0;
    if (v > static_cast<float>(last)) return last;
    return static_cast<int>(v);
  };
  f.kind = Footprint::kDisc;
  f.qx = qx;
  f.qy = qy;
  f.r2 = r * r;
  f.x0 = clampTo(std::floor(qx - r - 2.0f), mask.width - 1);
  f.x1 = clampTo(std::ceil(qx + r + 2.0f), mask.width - 1);
  f.y0 = clampTo(std::floor(qy - r - 2.0f), mask.height - 1);
  f.y1 = clampTo(std::ceil(qy + r + 2.0f), mask.height - 1);
  f.centre = std::clamp(TruncToInt32(qx + 0.5f), f.x0, f.x1);
  f.small = r < 8.0f;
  return f;
}

// Marks the footprint's pixels in rows rowBegin .. rowEnd-1 of the mask.
void StampRows(KyImage& mask, const Footprint& f, int rowBegin, int rowEnd) {
  if (f.kind == Footprint::kPixel) {
    if (f.y0 >= rowBegin && f.y0 < rowEnd) mask.PixelAddress(f.x0, f.y0)[0] = kCovered;
    return;
  }
  if (f.kind != Footprint::kDisc) return;
  // Within the box the disc's pixels of a row form one run around the centre column:
  // the distance test only grows away from it, rounding included, as every step of it
  // rounds monotonically. So each end of the run is found from the square root's
  // estimate with a test or two on either side of it, and the run is set at once: the
  // same pixels as testing the whole box (StampCoverage was 9 ms of a 1080p frame on
  // one thread in painter_bench when it tested pixel after pixel).
  const int first = std::max(f.y0, rowBegin);
  const int last = std::min(f.y1, rowEnd - 1);
  for (int py = first; py <= last; ++py) {
    const float dy = f.qy - static_cast<float>(py);
    const float dy2 = dy * dy;
    auto inside = [&](int px) {
      const float dx = f.qx - static_cast<float>(px);
      return dx * dx + dy2 <= f.r2;
    };
    if (!inside(f.centre)) continue;
    uint8_t* const row = mask.PixelAddress(0, py);
    if (f.small) {
      // A root and a call to set a few pixels cost more than testing them.
      row[f.centre] = kCovered;
      for (int px = f.centre - 1; px >= f.x0 && inside(px); --px) row[px] = kCovered;
      for (int px = f.centre + 1; px <= f.x1 && inside(px); ++px) row[px] = kCovered;
      continue;
    }
    // r2 >= dy2 here, so the root is a number; the estimate is clamped in float.
    const float half = std::sqrt(f.r2 - dy2);
    auto columnNear = [](float v, int lo, int hi) {
      if (!(v >= static_cast<float>(lo))) return lo;
      if (v > static_cast<float>(hi)) return hi;
      return static_cast<int>(v);
    };
    int left = columnNear(std::ceil(f.qx - half), f.x0, f.centre);
    if (inside(left)) {
      while (left > f.x0 && inside(left - 1)) --left;
    } else {
      while (!inside(left)) ++left;  // stops at the centre at the latest
    }
    int right = columnNear(std::floor(f.qx + half), f.centre, f.x1);
    if (inside(right)) {
      while (right < f.x1 && inside(right + 1)) ++right;
    } else {
      while (!inside(right)) --right;
    }
    std::memset(row + left, kCovered, static_cast<std::size_t>(right - left + 1));
  }
}

// The first pixel at or after x of a mask row that is not covered, or `width`. Most of
// a continuing frame's mask is covered: sixteen pixels are tested at a time (the scan
// was 1.5 ms of a 1080p frame in painter_bench, placement_ms, one pixel at a time).
inline int NextBare(const uint8_t* row, int x, int width) {
  const __m128i covered = _mm_set1_epi8(static_cast<char>(kCovered));
  for (; x + 16 <= width; x += 16) {
    __m128i sixteen;
    std::memcpy(&sixteen, row + x, sizeof sixteen);
    const int same = _mm_movemask_epi8(_mm_cmpeq_epi8(sixteen, covered));
    if (same != 0xffff) return x + __builtin_ctz(static_cast<unsigned>(~same));
  }
  while (x < width && row[x] == kCovered) ++x;
  return x;
}

// Rows of a band of the coverage stamps. field_bench at 1920 x 1080, brushes 0.05 and
// 0.198, 1 and 15 threads: 16, 32 and 64 rows within a tenth of each other, 64 the
// fastest in most cases (a loaded machine: the minimum of six runs).
constexpr int kStampBandRows = 64;

}  // namespace

void Painter::RegisterFamilyIfNeeded() {
  if (familyBrushCount == 0) {
    familyBrushCount = library->RegisterFamily(*renderer, settings.familyName);
  }
}

void Painter::AllocateStrokes(int sourceWidth, int sourceHeight) {
  RegisterFamilyIfNeeded();
  firstFrame = 1;
  const long long initial = 2LL * sourceWidth * sourceHeight;
  long long capacity = strokeCapacity != 0 ? strokeCapacity : initial;
  FreeMemory(strokes);
  strokes = nullptr;
  strokeCapacity = 0;
  strokeCount = 0;
  bool failed = false;
  Stroke* array = nullptr;
  for (;;) {
    try {
      array = static_cast<Stroke*>(
          AllocOrThrow(static_cast<std::size_t>(capacity) * sizeof(Stroke)));
      break;
    } catch (KyErr) {
      failed = true;
      capacity = static_cast<long long>(
          static_cast<double>(capacity) - 0.03 * static_cast<double>(initial));
      if (capacity < initial / 16) throw KyErrMemory;
    }
  }
  if (failed) {
    // Leave a million bytes of the heap for everything else the frame needs.
    FreeMemory(array);
    const long long reduced = (capacity * kRecordBytes - 1000000) / kRecordBytes;
    if (reduced <= 0) throw KyErrMemory;
    array = static_cast<Stroke*>(
        AllocOrThrow(static_cast<std::size_t>(reduced) * sizeof(Stroke)));
    capacity = reduced;
  }
  strokes = array;
  strokeCapacity = static_cast<int32_t>(capacity);

  // Warm the buffers of the coming frames, so that they come from the pool.
  // The resampler sizes its buffers by running: a dry run into currentFrame, which
  // the next continuing frame overwrites before reading it (previousFrame already
  // holds this frame for the next flow, and must not be touched).
  if (previousFrame != nullptr && currentFrame != nullptr && luminance != nullptr &&
      resampleWork != nullptr) {
    ProgressReporter* reporter = GetProgressReporter();
    SetProgressReporter(nullptr);
    try {
      Resample(*currentFrame, *luminance, BSplineFilter, 2.0f, resampleWork);
    } catch (KyErr) {
      // Only a head start: the next frame asks again.
    }
    SetProgressReporter(reporter);
  }
  const std::size_t side = 3 * static_cast<std::size_t>(std::max(width, height));
  const std::size_t sizes[8] = {
      2 * static_cast<std::size_t>(std::max(0, TruncToInt32(settings.smoothingWidth))) + 1,
      41, side, side, 2, 2, 2, 2};
  float* held[8] = {};
  try {
    for (int i = 0; i < 8; ++i) held[i] = AcquireScratch(sizes[i]);
  } catch (KyErr) {
    // Warming is only a head start: the stages will ask again.
  }
  for (float* p : held) ReleaseScratch(p);
}

void Painter::AdvectStrokes(const KyImage& flowImage) {
  // Every stroke moves on its own: strokes at once, the abort checks on this thread.
  for (int32_t i = 0; i < strokeCount; i += 300) CheckAbort();
  ParallelFor(strokeCount, 2048, [&](int begin, int end) {
    for (int32_t i = begin; i < end; ++i) {
      Stroke& s = strokes[i];
      const FlowPoint p = AdvectPoint(static_cast<float>(s.x) / scale,
                                      static_cast<float>(s.y) / scale, flowImage, width);
      s.x = ToFixedNearest(p.x * 4.0f);
      s.y = ToFixedNearest(p.y * 4.0f);
    }
  });
}

void Painter::CullStrokes(KyImage& mask) {
  StageClock clock(stageTimes);
  DeleteStrokesOffCanvas();
  clock.Mark(PainterStageTimes::Cull);
  BuryCoveredStrokes(mask);
  clock.Mark(PainterStageTimes::Burial);
}

// Deletes, keeping the order of the others, every stroke that lies wholly off the
// canvas or whose two reaches together span no more than minStrokeLength.
void Painter::DeleteStrokesOffCanvas() {
  const float wc = static_cast<float>(width);
  const float hc = static_cast<float>(height);
  for (int32_t i = 0; i < strokeCount; ++i) {
    Stroke& s = strokes[i];
    const float qx = static_cast<float>(s.x) / scale;
    const float qy = static_cast<float>(s.y) / scale;
    const float span =
        static_cast<float>(s.forward) / scale + static_cast<float>(s.backward) / scale;
    const float r = (span / (static_cast<float>(s.targetLength) / scale)) *
                    (static_cast<float>(s.width) / scale);
    const float halfSpan = span / 2.0f;
    s.remove = (qx + r + halfSpan < 0.0f || wc <= qx - halfSpan - r ||
                qy + r + halfSpan < 0.0f || hc <= qy - halfSpan - r ||
                span <= settings.minStrokeLength)
                   ? 1
                   : 0;
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < strokeCount; ++i) {
    if (strokes[i].remove) continue;
    if (kept != i) strokes[kept] = strokes[i];
    ++kept;
  }
  if (stageTimes != nullptr) stageTimes->deleted += strokeCount - kept;
  strokeCount = kept;
}

// Established strokes claim the canvas first: the stable ones in their order, then
// the others in theirs. Each stroke dies where the strokes before it already cover
// its centre, then stamps its own footprint into `mask`.
void Painter::BuryCoveredStrokes(KyImage& mask) {
  FillMask(mask);
  const float reach = Reach(settings, width, height);
  ScratchBuffer orderBuffer(static_cast<std::size_t>(strokeCount));
  int32_t* const order = reinterpret_cast<int32_t*>(orderBuffer.get());
  int32_t n = 0;
  for (int32_t i = 0; i < strokeCount; ++i) {
    if (strokes[i].state == Stable) order[n++] = i;
  }
  for (int32_t i = 0; i < strokeCount; ++i) {
    if (strokes[i].state != Stable) order[n++] = i;
  }
  // The hooks hear what a pass stroke after stroke would tell them, in that order.
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = order[k];
    if (i % 1000 == 0) {
      ReportProgress(static_cast<float>(k) / static_cast<float>(strokeCount));
    }
    if (i % 300 == 0) CheckAbort();
  }
  // Each stroke's footprint and the pixel whose cover decides its fate, worked out once
  // as the strokes are sorted into bands; centres off the canvas die.
  struct Burial {
    Footprint footprint;
    int px, py;
    bool decided;
  };
  ScratchBuffer burialBuffer((static_cast<std::size_t>(n) * sizeof(Burial) + 3) / 4);
  Burial* const burials = reinterpret_cast<Burial*>(burialBuffer.get());
  const float factor = settings.cullCoverFactor;
  // A stroke's fate is decided in the band of its centre, after every stroke before it
  // has stamped that band: what the mask holds there at its turn in one pass.
  painter_detail::ForEachBandOfItems(
      n, height, kStampBandRows,
      [&](int32_t k, int* firstRow, int* lastRow) {
        Stroke& s = strokes[order[k]];
        Burial& b = burials[k];
        b.px = TruncToInt32(static_cast<float>(s.x) / scale + 0.5f);
        b.py = TruncToInt32(static_cast<float>(s.y) / scale + 0.5f);
        b.decided = b.px >= 0 && b.px < width && b.py >= 0 && b.py < height;
        if (!b.decided) s.state = Dying;
        b.footprint = FootprintOf(mask, s, factor, 4.0f, reach);
        const bool stamps = b.footprint.kind != Footprint::kNone;
        *firstRow = stamps ? b.footprint.y0 : height;
        *lastRow = stamps ? b.footprint.y1 : -1;
        if (b.decided) {
          *firstRow = std::min(*firstRow, b.py);
          *lastRow = std::max(*lastRow, b.py);
        }
      },
      [&](int rowBegin, int rowEnd, const int32_t* first, const int32_t* last) {
        for (const int32_t* e = first; e < last; ++e) {
          const Burial& b = burials[*e];
          if (b.decided && b.py >= rowBegin && b.py < rowEnd &&
              mask.PixelAddress(b.px, b.py)[0] == kCovered) {
            strokes[order[*e]].state = Dying;
          }
          StampRows(mask, b.footprint, rowBegin, rowEnd);
        }
      });
}

void Painter::AdjustTargetLengths() {
  for (int32_t i = 0; i < strokeCount; ++i) {
    Stroke& s = strokes[i];
    if (s.state != Dying && static_cast<float>(s.targetLength) / scale < settings.brushSize) {
      s.targetLength = ToFixed(RandomRange(settings.brushSize, settings.maxLength) * 4.0f);
      s.state = Growing;
    }
  }
  for (int32_t i = 0; i < strokeCount; ++i) {
    Stroke& s = strokes[i];
    if (static_cast<float>(s.targetLength) / scale > settings.maxLength) {
      s.targetLength = ToFixed(RandomRange(settings.brushSize, settings.maxLength) * 4.0f);
      s.state = Shrinking;
    }
  }
  const int16_t strokeWidth = ToFixed(settings.strokeWidth * 4.0f);
  for (int32_t i = 0; i < strokeCount; ++i) strokes[i].width = strokeWidth;
}

namespace {

// Forward and backward may not reach past half the stroke's length.
void LimitReach(Stroke& s, float scale) {
  const float half = static_cast<float>(s.length) / scale * 0.5f;
  const int16_t limit = ToFixed(half * 4.0f);
  if (static_cast<float>(s.forward) / scale > half) s.forward = limit;
  if (static_cast<float>(s.backward) / scale > half) s.backward = limit;
}

// The stroke's colour brought toward the source pixel at (sx, sy) at `rate`.
void FollowColour(Stroke& s, const KyImage& source, int sx, int sy, float rate) {
  float pixel[4];
  source.GetPixel(sx, sy, pixel);
  const float oldRed = s.red, oldGreen = s.green, oldBlue = s.blue, oldAlpha = s.alpha;
  s.red = ToByte(oldRed + (pixel[1] - oldRed) * rate + 0.5f);
  s.green = ToByte(oldGreen + (pixel[2] - oldGreen) * rate + 0.5f);
  s.blue = ToByte(oldBlue + (pixel[3] - oldBlue) * rate + 0.5f);
  s.alpha = ToByte(oldAlpha + (pixel[0] - oldAlpha) * rate + 0.5f);
}

// The stroke's direction turned toward the direction image's at (x, y) at `rate`.
void FollowDirection(Stroke& s, const KyImage& directions, float x, float y, float rate) {
  float encoded[2];
  directions.SampleBilinear(x, y, encoded);
  float nx = DecodeDirection(encoded[0]);
  float ny = DecodeDirection(encoded[1]);
  const float ox = DecodeDirection(static_cast<float>(s.directionX));
  const float oy = DecodeDirection(static_cast<float>(s.directionY));
  // A stroke has no front or back: follow whichever of the two opposite directions
  // is the closer.
  if (nx * ox + ny * oy < 0.0f) {
    nx = -nx;
    ny = -ny;
  }
  float ux = ox + (nx - ox) * rate;
  float uy = oy + (ny - oy) * rate;
  const float norm = std::sqrt(ux * ux + uy * uy);
  if (norm > 0.001f) {
    ux = ux / norm;
    uy = uy / norm;
  }
  s.directionX = EncodeDirection(ux);
  s.directionY = EncodeDirection(uy);
}

// One step of the stroke's length: a dying stroke shrinks, a growing or shrinking one
// moves toward its target length and is stable once there.
void StepLength(Stroke& s, const PainterSettings& settings, float scale) {
  const float l = static_cast<float>(s.length) / scale;
  const float t = static_cast<float>(s.targetLength) / scale;
  switch (s.state) {
    case Dying:
      if (l >= settings.minStrokeLength) {
        s.length = ToFixed((l - t * settings.lengthStep) * 4.0f);
        if (s.length < 0) s.length = 0;
        LimitReach(s, scale);
      }
      break;
    case Growing:
      s.length = ToFixed((l + t * settings.lengthStep) * 4.0f);
      if (static_cast<float>(s.length) / scale >= t) {
        s.length = ToFixed(t * 4.0f);
        s.state = Stable;
      }
      break;
    case Shrinking:
      s.length = ToFixed(l * (1.0f - settings.lengthStep) * 4.0f);
      if (static_cast<float>(s.length) / scale < t) {
        s.length = ToFixed(t * 4.0f);
        s.state = Stable;
      }
      LimitReach(s, scale);
      break;
    default:
      break;
  }
}

}  // namespace

void Painter::UpdateStrokes() {
  StageClock clock(stageTimes);
  AdjustTargetLengths();
  clock.Mark(PainterStageTimes::TargetLengths);
  const float wc = static_cast<float>(width);
  const float hc = static_cast<float>(height);
  const float colourRatio = static_cast<float>(source->width) / wc;
  const float directionRatio = static_cast<float>(directions->width) / wc;
  // Each stroke follows the frame on its own (no random draws): strokes at once.
  ParallelFor(strokeCount, 1024, [&](int begin, int end) {
    for (int32_t i = begin; i < end; ++i) {
      Stroke& s = strokes[i];
      float qx = static_cast<float>(s.x) / scale;
      float qy = static_cast<float>(s.y) / scale;
      if (qx < 0.0f) qx = 0.0f;
      if (qx >= wc) qx = wc - 1.0f;
      if (qy < 0.0f) qy = 0.0f;
      if (qy >= hc) qy = hc - 1.0f;
      // A centre in the last half pixel rounds onto the column (row) past the picture:
      // take the last one instead.
      const int sx = std::min(TruncToInt32(qx * colourRatio + 0.5f), source->width - 1);
      const int sy = std::min(TruncToInt32(qy * colourRatio + 0.5f), source->height - 1);
      FollowColour(s, *source, sx, sy, settings.colourRate);
      FollowDirection(s, *directions, qx * directionRatio, qy * directionRatio,
                      settings.angleRate);
      StepLength(s, settings, scale);
    }
  });
  clock.Mark(PainterStageTimes::Update);
  PlaceStrokes();
}

void Painter::PlaceStrokes() {
  StageClock clock(stageTimes);
  if (strokes == nullptr) AllocateStrokes(source->width, source->height);
  RegisterFamilyIfNeeded();
  KyImage& mask = *luminance;
  const int32_t seed = TruncToInt32(RandomRange(0.0f, 32767.0f));
  SeedRandom(seed);
  FillMask(mask);
  const float reach = Reach(settings, width, height);
  for (int32_t i = 0; i < strokeCount; i += 1000) CheckAbort();
  const float factor = settings.placeCoverFactor;
  // Every stamp sets the same value, so the bands only make the work parallel. The
  // footprints are worked out once, as the strokes are sorted into bands.
  {
    ScratchBuffer footprintBuffer(
        (static_cast<std::size_t>(strokeCount) * sizeof(Footprint) + 3) / 4);
    Footprint* const footprints = reinterpret_cast<Footprint*>(footprintBuffer.get());
    painter_detail::ForEachBandOfItems(
        strokeCount, height, kStampBandRows,
        [&](int32_t i, int* firstRow, int* lastRow) {
          Footprint& f = footprints[i];
          f = strokes[i].state == Dying ? Footprint{}
                                        : FootprintOf(mask, strokes[i], factor, 4.0f, reach);
          *firstRow = f.y0;
          *lastRow = f.kind == Footprint::kNone ? -1 : f.y1;
        },
        [&](int rowBegin, int rowEnd, const int32_t* first, const int32_t* last) {
          for (const int32_t* e = first; e < last; ++e) {
            StampRows(mask, footprints[*e], rowBegin, rowEnd);
          }
        });
  }

  clock.Mark(PainterStageTimes::Coverage);

  SeedRandom(seed);
  int32_t n = 0;
  bool full = false;
  // Every 100th row first, so the first strokes spread over the whole picture before
  // the gaps between them are filled.
  for (int phase = 0; phase < 100 && !full; ++phase) {
    for (int y = phase; y < height && !full; y += 100) {
      const uint8_t* row = mask.PixelAddress(0, y);
      for (int x = 0; x < width; ++x) {
        x = NextBare(row, x, width);
        if (x >= width) break;
        if (strokeCount + n >= strokeCapacity) {
          full = true;
          break;
        }
        Stroke& s = strokes[strokeCount + n];
        s.x = s.y = s.length = 0;
        s.directionX = s.directionY = 0;
        s.red = s.green = s.blue = 0;
        s.state = 0;
        s.remove = 0;
        InitStrokeWithColour(s, static_cast<float>(x), static_cast<float>(y));
        StampCoverage(mask, s, settings.placeCoverFactor, 4.0f, reach);
        if (n % 1000 == 0) CheckAbort();
        ++n;
      }
    }
  }
  if (strokeCount + n >= strokeCapacity) PainterMessage("Increase memory for better results");
  ReportProgress(1.0f);
  clock.Mark(PainterStageTimes::Placement);

  // The painting order of new strokes must not follow the scan order.
  const float hi = static_cast<float>(n - 1) + 0.95f;
  for (int32_t k = 0; k < n; ++k) {
    // For very large counts hi rounds up to n in single precision: keep the pick inside.
    const int32_t a = std::min(n - 1, std::max(0, TruncToInt32(RandomRange(0.0f, hi))));
    const int32_t b = std::min(n - 1, std::max(0, TruncToInt32(RandomRange(0.0f, hi))));
    std::swap(strokes[strokeCount + a], strokes[strokeCount + b]);
  }
  if (stageTimes != nullptr) stageTimes->placed += n;
  strokeCount += n;
  clock.Mark(PainterStageTimes::Shuffle);
}

void Painter::StampCoverage(KyImage& mask, const Stroke& stroke, float factor,
                            float strokeScale, float reach) const {
  StampRows(mask, FootprintOf(mask, stroke, factor, strokeScale, reach), 0, mask.height);
}

void Painter::InitStroke(Stroke& stroke, float px, float py) {
  const int32_t seed = TruncToInt32(RandomRange(0.0f, 32767.0f));
  SeedRandom(seed);
  stroke.seed = seed;
  stroke.x = ToFixed(4.0f * px);
  stroke.y = ToFixed(4.0f * py);
  stroke.length = ToFixed(RandomRange(settings.brushSize, settings.maxLength) * 4.0f);
  stroke.targetLength = ToFixed(static_cast<float>(stroke.length) / scale * 4.0f);

  const float ratio = static_cast<float>(directions->width) / static_cast<float>(width);
  float encoded[2];
  directions->SampleBilinear(static_cast<float>(stroke.x) / scale * ratio,
                             static_cast<float>(stroke.y) / scale * ratio, encoded);
  stroke.directionX = ToByte(encoded[0] + 0.5f);
  stroke.directionY = ToByte(encoded[1] + 0.5f);
  stroke.width = ToFixed(settings.strokeWidth * 4.0f);

  const float l = static_cast<float>(stroke.length) / scale;
  if (firstFrame == 1) {
    const painter_detail::Unit u = StrokeUnit(stroke);
    EdgeReach reach;
    MeasureToEdge(static_cast<float>(stroke.x) / scale, static_cast<float>(stroke.y) / scale,
                  l, u.c, u.s, *canvas, *edgeMap, reach);
    const int16_t halfLength = ToFixed(l * 0.5f * 4.0f);
    stroke.forward = reach.forwardLeft ? halfLength : ToFixed(reach.forward * 4.0f);
    stroke.backward = reach.backwardLeft ? halfLength : ToFixed(reach.backward * 4.0f);
  } else {
    // A stroke born on a running painting starts short and grows in.
    stroke.length = ToFixed(3.0f * 4.0f);
    stroke.forward = stroke.backward = ToFixed(1.5f * 4.0f);
    stroke.state = Growing;
  }
}

void Painter::InitStrokeWithColour(Stroke& stroke, float px, float py) {
  InitStroke(stroke, px, py);
  const float ratio =
      static_cast<float>(source->width - 1) / static_cast<float>(width - 1);
  const float sx = std::trunc(static_cast<float>(stroke.x) / scale);
  const float sy = std::trunc(static_cast<float>(stroke.y) / scale);
  float pixel[4];
  source->GetPixel(TruncToInt32(sx * ratio + 0.5f), TruncToInt32(sy * ratio + 0.5f), pixel);
  stroke.red = ToByte(pixel[1] + 0.5f);
  stroke.green = ToByte(pixel[2] + 0.5f);
  stroke.blue = ToByte(pixel[3] + 0.5f);
  stroke.alpha = ToByte(pixel[0] + 0.5f);
}

}  // namespace vellicor
