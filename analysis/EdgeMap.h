// The edge map: where the Laplacian of the smoothed luminance changes sides of a small
// threshold between opposite neighbours, the Sobel gradient strength through a
// square-root tone curve; 0 elsewhere.
#pragma once

#include "image/KyImage.h"
#include "image/LookupTable.h"

namespace vellicor {

// 255 sqrt(v / 255) sampled at v = 0 .. 255, built when the program is loaded.
const KyLookupTable& EdgeToneTable();

// Rewrites every pixel of `edges` (one UChar channel) from `luminance` (one UShort
// channel, the same size): the two-pixel frame with EdgeStrengthClamped, the rest
// with EdgeStrengthInterior, reporting (y - 1) / (height - 4) before each interior
// row. An edge map that is not UChar, or images that do not fit together, write
// "make edges error\n" to stderr and leave the edge map as it is.
void MakeEdges(KyImage& edges, const KyImage& luminance);

// E(x, y) with every sample position clamped into the image; valid for every pixel.
void EdgeStrengthClamped(KyImage& edges, const KyImage& luminance, int x, int y);

// E(x, y) with samples reached by fixed memory steps and no bounds handling: only for
// 2 <= x <= width-3 and 2 <= y <= height-3 of a one-channel UShort luminance.
void EdgeStrengthInterior(KyImage& edges, const KyImage& luminance, int x, int y);

}  // namespace vellicor
