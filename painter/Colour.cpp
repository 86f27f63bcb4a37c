/*
 * Converts colours between RGB and hue, saturation and value, and reads a brightness ramp from a
 * shared table. RgbToHsv gives greys kUndefinedHue with zero saturation. HsvToRgb tests saturation
 * before it uses the hue, so that marker never picks a sector for a grey.
 */
#include "painter/Colour.h"

#include <cmath>

#include "image/KyImage.h"
#include "image/LookupTable.h"

namespace vellicor {

namespace {

float Ramp(float x) { return x < 0.2f ? 0.0f : (x - 0.2f) / (1.0f - 0.2f); }

float AtMostOne(float v) { return v > 1.0f ? 1.0f : v; }

const KyLookupTable& RampTable() {
  static float samples[512];
  static const KyLookupTable table(samples, 512, 0.0f, 1.0f, Ramp);
  return table;
}

// Built when the program is loaded, not in the middle of a frame.
[[maybe_unused]] const bool gRampBuilt = (RampTable(), true);

}  // namespace

float BrightnessRamp(float value) { return RampTable().Lookup(value); }

Hsv RgbToHsv(float r, float g, float b) {
  float max = r, min = r;
  if (g > max) max = g;
  if (b > max) max = b;
  if (g < min) min = g;
  if (b < min) min = b;
  if (max == 0.0f) return {kUndefinedHue, 0.0f, max};
  const float range = max - min;
  const float s = range / max;
  // A grey has a range of 0, so it must leave before the divisions by range below.
  if (s == 0.0f) return {kUndefinedHue, 0.0f, max};
  const float rc = (max - r) / range;
  const float gc = (max - g) / range;
  const float bc = (max - b) / range;
  float h;
  if (r == max) {
    h = bc - gc;
  } else if (g == max) {
    h = 2.0f + rc - bc;
  } else {
    h = 4.0f + gc - rc;
  }
  h = h * 60.0f;
  // Reds leaning to blue come out negative: (1, 0, 0.5) has gc 1 and bc 0.5, so h is -0.5, then
  // -30, then 330.
  if (h < 0.0f) h = h + 360.0f;
  return {h, s, max};
}

Rgb HsvToRgb(float hue, float s, float v) {
  if (s == 0.0f) return {v, v, v};
  if (hue == 360.0f) hue = 0.0f;
  const float h = hue / 60.0f;
  const float fi = std::floor(h);
  const float f = h - fi;
  const float p = v * (1.0f - s);
  const float q = v * (1.0f - s * f);
  const float t = v * (1.0f - s * (1.0f - f));
  // A hue outside 0..360 cannot index a sector; fold it back instead of reading junk.
  int sector = TruncToInt32(fi);
  // The remainder keeps the sign of fi, hence the added 6: hue -30 has fi -1, which becomes sector
  // 5.
  sector = ((sector % 6) + 6) % 6;
  Rgb c;
  switch (sector) {
    case 0: c = {v, t, p}; break;
    case 1: c = {q, v, p}; break;
    case 2: c = {p, v, t}; break;
    case 3: c = {p, q, v}; break;
    case 4: c = {t, p, v}; break;
    default: c = {v, p, q}; break;
  }
  return {AtMostOne(c.r), AtMostOne(c.g), AtMostOne(c.b)};
}

}  // namespace vellicor
