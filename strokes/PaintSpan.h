// Brush sampling and paint compositing: the two span routines the scan converter calls
// for every pixel a stroke covers, and the blend of one opaque colour into a pixel.
//
// Brush coverage is read from byte 1 (main coverage, painted with colourA) and byte 2
// (second coverage, painted with colourB over it in two-colour painting) of the brush's
// alpha-first level images; texture coordinate u = 0 .. 1 spans column 0 .. lastColumn,
// v = 0 .. 1 row 0 .. lastRow. Pixels outside the target are skipped.
#pragma once

#include <cstdint>

#include "image/KyImage.h"
#include "strokes/StrokeRenderer.h"

namespace vellicor {

// The nearest texel of mip level trunc(brushLevel), clamped to the brush's levels.
void PaintSpanNearest(PaintContext* context, int16_t x, int16_t y, float u, float v);

// Bilinear samples of the two levels around brushLevel, mixed by its fraction.
void PaintSpanTrilinear(PaintContext* context, int16_t x, int16_t y, float u, float v);

// Blends the opaque colour (red, green, blue) into pixel (x, y) of a 4-channel UChar
// image with coverage 0 .. 255: 0 leaves the pixel alone, 255 replaces it (alpha 255),
// anything between mixes by coverage / 255 and raises alpha toward 255 by as much.
// No bounds check.
void BlendPixel(KyImage& image, int x, int y, uint8_t red, uint8_t green, uint8_t blue,
                uint8_t coverage);

// The 256 blend factors: entry i is i / 255 in single precision.
const float* CoverageTable();

}  // namespace vellicor
