// Reading one TIFF file into an image. The file constructor KyImage(fileName, bottomUp)
// runs this; it is the single entry for everything that reads image files.
#pragma once

#include "image/KyImage.h"

namespace vellicor {

// Replaces the pixels of `image` (freeing owned ones) by those of the file: 8-bit
// samples give UChar, 16-bit UShort, `channels` samples per pixel interleaved as the file
// stores them, image row 0 the bottom row of the picture as displayed. A four-channel
// 8-bit file is turned from red-green-blue-alpha into alpha-first order.
//
// Throws KyErr 2, leaving the image empty (data null, nothing allocated), when the file
// cannot be opened or read or holds a layout the reader cannot place into its rows
// (tiles, separate planes, bit depths other than 8 and 16, a scanline size other than
// width x channels x bytes per sample, a zero or oversized picture). KyErr 1 when the
// pixels cannot be allocated. libtiff reports its own problems through its handlers.
void ReadTIFF(KyImage& image, const char* fileName);

}  // namespace vellicor
