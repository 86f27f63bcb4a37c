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

// Makes row y of an image, width x channels floats, at `out`.
using RowMaker = void (*)(const void* context, int y, float* out);

// GaussianBlur of the Float image whose rows `make` gives, into `image`, whose own
// pixels are never read: the bytes of making every row into `image` and then blurring
// it, but each row goes straight into the row pass, never stored unblurred. Each row is
// made once, on any of the pool's threads, in no set order. With a width that is not
// greater than 0 the rows are made into the image as they are. An image that is not
// Float writes "smoothing makes rows only into Float images\n" to stderr and changes
// nothing.
void GaussianBlurMade(KyImage& image, float width, RowMaker make, const void* context);

// The same with any callable make(int y, float* out).
template <typename Make>
void GaussianBlurMade(KyImage& image, float width, const Make& make) {
  GaussianBlurMade(
      image, width,
      [](const void* context, int y, float* out) { (*static_cast<const Make*>(context))(y, out); },
      &make);
}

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
