// Separable low-pass filters that work in place on an image (or from one like it).
#pragma once

#include "image/KyImage.h"

namespace vellicor {

// Smooths every channel of an image of any pixel type with a truncated Gaussian of
// base 2: radius trunc(width), spread width/3, windows cut off by the image's ends
// renormalised. UChar and UShort results are rounded to nearest, other integer types
// truncated. Reports (y + 1) / (width + height) before each row and
// (height + x + 1) / (width + height) before each column. A width that is not greater
// than 0 leaves the image as it is; one of 2^30 or more throws KyErr 1 (its kernel
// cannot be held).
void GaussianBlur(KyImage& image, float width);

// Smooths a one-channel image with the 5-tap binomial kernel (1 4 6 4 1) / 16, ends
// renormalised, results truncated for integer types. Any other channel count writes
// "error!\n" to stderr; the channels are then smoothed one by one all the same.
// Reports no progress.
void BinomialBlur(KyImage& image);

// BinomialBlur of `source` into `image`, which must have its size, channels and type
// (else one line on stderr and nothing changes): the bytes BinomialBlur(image) gives
// after copying `source` into `image`, without the copy.
void BinomialBlur(KyImage& image, const KyImage& source);

}  // namespace vellicor
