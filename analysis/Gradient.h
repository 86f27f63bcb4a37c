// The direction field: unit gradient vectors of a luminance image, and the filling of
// flat regions (where the gradient vanished) from their surroundings.
#pragma once

#include "image/KyImage.h"

namespace vellicor {

// Writes into the two channels of dst the unit Sobel gradient (x along columns, y along
// rows) of src's first channel, edge samples repeated. Supported (dst, src) types and
// encodings of a component u: (Float, Float) u itself; (UShort, UChar)
// trunc(32768 + 32767.5 u); (UChar, UShort) and (UChar, UChar) trunc(128 + 127.5 u).
// Any other pair writes "Gradient for these data types not implemented!\n" to stderr,
// and a dst that is not two channels of src's size writes
// "Gradient needs a two-channel destination of the source's size\n"; dst is then left
// as it is. Reports y / (height - 2) before each interior row.
void Gradient(KyImage& dst, const KyImage& src);

// Gives every null direction (both channels in 127..129 for UChar, 32760..32770 for
// UShort, -0.03..0.03 for Float) that is connected to a non-null one a direction
// propagated from its neighbours, chain by chain, so that afterwards no null direction
// touches a non-null one. The image must have two channels of one of those types;
// any other image is left as it is. Throws KyErr 1 only if its bookkeeping buffers
// cannot be had.
void FillFlatDirections(KyImage& directions);

}  // namespace vellicor
