// The painting settings of one frame, rebuilt from the host's parameters and the
// frame size for every frame and copied whole into the painter. Lengths are in
// output pixels.
#pragma once

#include <cstdint>

namespace vellicor {

struct PainterSettings {
  float brushSize = 2;          // nominal brush size; the shortest target length of a stroke
  float maxLength = 4;          // 2 x brushSize; the longest target length
  float cullCoverFactor = 0.3f; // footprint of surviving strokes when culling
  float placeCoverFactor = 0.7f;// footprint of strokes while placing
  float lengthStep = 0.2f;      // growing and shrinking per frame
  float strokeWidth = 1.7142857f;  // brushSize x 6/7 (Oily, Watercolor) or x 22/35 (Chalk)
  float minStrokeLength = 2;    // shortest stroke
  float smoothingWidth = 0;     // 0.4 x the brush size before its lower clamp
  float extraDistance = 0;      // "Extra Distance Between Brushes", 0..1
  float colourRate = 0.3f;      // how fast a stroke's colour follows the picture
  float lengthRate = 0.1f;      // how fast its reach follows the edges
  float angleRate = 0.025f;     // how fast its direction follows the picture
  const char* familyName = "oily";  // brush family: "oily" or "chalk"
  float opacity = 1;            // "Opacity" x style factor, at most 1
  float paintFlags = 12;        // 12 (Oily), 8 (Watercolor, Chalk); handed on as a byte
  int32_t highQuality = 0;      // 1: trilinear brush sampling
  float hueJitterA[2] = {0, 0};        // degrees added to the hue of colour A
  float saturationJitterA[2] = {0, 0}; // added to the saturation of colour A
  float valueJitterA[2] = {0, 0};      // size range of the value change of colour A
  float hueJitterB[2] = {0, 0};        // degrees added to the hue of colour B
  float saturationJitterB[2] = {0, 0}; // set by style, not applied
  float valueJitterB[2] = {0, 0};      // bounds of the value change of colour B
  int32_t style = 0;            // 0 Oily, 1 Watercolor, 2 Chalk
};

// The painter settings of one frame. styleIndex 0 Oily, 1 Watercolor, 2 Chalk; rateIndex
// 0..3 from slow to instantaneous (indices outside are taken as the nearest one); the
// three values are the sliders' 0..1; highQuality 0 or 1.
PainterSettings BuildSettings(int width, int height, int styleIndex, float maxBrushSize,
                              int rateIndex, float opacity, float extraDistance,
                              int highQuality);

}  // namespace vellicor
