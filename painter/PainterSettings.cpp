// The styles and rates of the effect's choices, and the settings a frame gets from them.
#include "painter/PainterSettings.h"

#include <algorithm>

namespace vellicor {
namespace {

struct StyleTraits {
  const char* familyName;
  float opacityFactor;
  float paintFlags;
  float widthFactor;
  float hueJitterA[2], saturationJitterA[2], valueJitterA[2];
  float hueJitterB[2], saturationJitterB[2], valueJitterB[2];
};

// Rows are indexed by the clamped style number, so their order must stay 0 Oily, 1 Watercolor, 2
// Chalk. Watercolor paints with the oily brush family and differs in its halved opacity, paint
// flags and lack of colour jitter.
constexpr StyleTraits kStyles[3] = {
    // Oily
    {"oily", 1.0f, 12.0f, 0.85714287f, {0, 0}, {0, 0}, {0, 0}, {-10, 10}, {-0.1f, 0.1f},
     {0.075f, 0.15f}},
    // Watercolor
    {"oily", 0.5f, 8.0f, 0.85714287f, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    // Chalk
    {"chalk", 1.0f, 8.0f, 0.62857145f, {0, 0}, {0, 0}, {0.025f, 0.05f}, {0, 0}, {0, 0}, {0, 0}},
};

struct RateTraits {
  float colourRate, lengthRate, angleRate, lengthStep;
};

// Indexed by the clamped rate, slowest first. A colourRate of 1.0 makes a stroke take the source
// pixel's colour outright on each update.
constexpr RateTraits kRates[4] = {
    {0.3f, 0.1f, 0.025f, 0.2f},
    {0.5f, 0.2f, 0.05f, 0.2f},
    {0.7f, 0.4f, 0.15f, 0.2f},
    {1.0f, 0.7f, 0.25f, 0.2f},
};

void CopyPair(float (&to)[2], const float (&from)[2]) {
  to[0] = from[0];
  to[1] = from[1];
}

}  // namespace

PainterSettings BuildSettings(int width, int height, int styleIndex, float maxBrushSize,
                              int rateIndex, float opacity, float extraDistance,
                              int highQuality) {
  PainterSettings s;
  s.highQuality = highQuality;

  const int style = std::clamp(styleIndex, 0, 2);
  const StyleTraits& t = kStyles[style];
  s.style = style;
  s.familyName = t.familyName;
  s.paintFlags = t.paintFlags;
  // Burial tests the narrower footprint and placement the wider one, so strokes can drift somewhat
  // closer than they were placed before one is buried.
  s.cullCoverFactor = 0.3f;
  s.placeCoverFactor = 0.7f;
  CopyPair(s.hueJitterA, t.hueJitterA);
  CopyPair(s.saturationJitterA, t.saturationJitterA);
  CopyPair(s.valueJitterA, t.valueJitterA);
  CopyPair(s.hueJitterB, t.hueJitterB);
  CopyPair(s.saturationJitterB, t.saturationJitterB);
  CopyPair(s.valueJitterB, t.valueJitterB);

  s.opacity = opacity * t.opacityFactor;
  if (s.opacity > 1.0f) s.opacity = 1.0f;
  s.extraDistance = extraDistance;

  const RateTraits& r = kRates[std::clamp(rateIndex, 0, 3)];
  s.colourRate = r.colourRate;
  s.lengthRate = r.lengthRate;
  s.angleRate = r.angleRate;
  s.lengthStep = r.lengthStep;

  // For example, a slider of 0.05 at 1920 x 1080 gives (0.009925 + 0.0015) x 1920, about 21.9
  // pixels.
  const float size = static_cast<float>((static_cast<double>(maxBrushSize) * 0.1985 + 0.0015) *
                                        static_cast<double>(std::max(width, height)));
  // Taken before the clamp below, so smoothing keeps shrinking on small frames where the brush
  // stays at 2.
  s.smoothingWidth = static_cast<float>(0.4 * static_cast<double>(size));
  s.brushSize = size < 2.0f ? 2.0f : size;
  s.minStrokeLength = 2.0f;
  // Target lengths are drawn between brushSize and this, so it must not fall below brushSize.
  s.maxLength = 2.0f * s.brushSize;
  s.strokeWidth = s.brushSize * t.widthFactor;
  return s;
}

}  // namespace vellicor
