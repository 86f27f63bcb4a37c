#include "imagefile/TiffReader.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vellicor {

namespace {

// Closes the file on every way out of the reader.
struct TiffCloser {
  TIFF* tif;
  ~TiffCloser() { TIFFClose(tif); }
};

// Back to the state of an image that holds nothing.
void Empty(KyImage& image) {
  if (image.ownsData && image.data != nullptr) FreeMemory(image.data);
  image.data = nullptr;
  image.ownsData = 0;
  image.width = 0;
  image.height = 0;
  image.channels = 0;
  image.rowBytes = 0;
  image.lastRow = -1;
  image.lastColumn = -1;
  image.rowStep = 0;
}

[[noreturn]] void Fail(KyImage& image) {
  Empty(image);
  throw KyErrFile;
}

// How many bytes one stored byte can decode to at most, where the scheme's worst case
// is known: a PackBits run of 128 bytes takes 2; an LZW code of 9 bits or more gives
// at most 4096 bytes; deflate's densest is 258 bytes from 2 bits. 0 for the others
// (JPEG, zstd, LZMA, WebP...).
uint64_t MostRatio(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;
    case COMPRESSION_LZW:
      return 3641;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
      return 1032;
    default:
      return 0;
  }
}

// Whether the file's strips can hold the picture the header promises: every strip lies
// inside the file, uncompressed strips hold all their rows, and compressed ones can
// decode to it. Checked before the pixels are allocated, so that a header of a few
// bytes cannot make the reader ask for gigabytes.
bool StripsCanHold(TIFF* tif, uint32_t height, uint64_t rowBytes) {
  // For a scheme without a known worst case: twice a zstd frame of run-length blocks,
  // and a picture up to this size whatever its strips, which asks for nothing harmful.
  constexpr uint64_t kOtherRatio = 65536;
  constexpr uint64_t kHarmless = 16u << 20;
  const uint64_t fileSize = TIFFGetSizeProc(tif)(TIFFClientdata(tif));
  uint16_t compression = COMPRESSION_NONE;
  uint32_t rowsPerStrip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) != 1 || rowsPerStrip == 0) {
    return false;
  }
  const uint64_t known = MostRatio(compression);
  const uint64_t ratio = known != 0 ? known : kOtherRatio;
  const uint64_t needed = (static_cast<uint64_t>(height) + rowsPerStrip - 1) / rowsPerStrip;
  if (TIFFNumberOfStrips(tif) < needed) return false;
  const uint64_t picture = rowBytes * height;
  uint64_t decodable = 0;  // saturates at the picture's size
  for (uint32_t strip = 0; strip < needed; ++strip) {
    int failed = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, strip, &failed);
    if (failed != 0) return false;
    const uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, strip, &failed);
    if (failed != 0 || offset > fileSize || bytes > fileSize - offset) return false;
    const uint64_t first = static_cast<uint64_t>(strip) * rowsPerStrip;
    const uint64_t rows = std::min<uint64_t>(rowsPerStrip, height - first);
    if (compression == COMPRESSION_NONE && bytes < rows * rowBytes) return false;
    // bytes lies inside the file, far below 2^47: the product does not overflow.
    decodable = std::min(picture, decodable + bytes * ratio);
  }
  return picture <= decodable || (known == 0 && picture <= kHarmless);
}

}  // namespace

void ReadTIFF(KyImage& image, const char* fileName) {
  Empty(image);
  if (fileName == nullptr) throw KyErrFile;
  TIFF* tif = TIFFOpen(fileName, "rb");
  if (tif == nullptr) throw KyErrFile;
  TiffCloser closer{tif};

  // Absent tags keep TIFF's defaults (1 bit, 1 sample), which the checks below refuse
  // or accept as the format means them; absent Orientation stays recognisable.
  uint16_t bitsPerSample = 1;
  uint16_t samplesPerPixel = 1;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t orientation = 100;
  uint16_t planarConfig = PLANARCONFIG_CONTIG;
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planarConfig);

  // libtiff writes whole scanlines into our rows: only a file whose scanline is exactly
  // one packed row may get that far.
  int pixelType;
  if (bitsPerSample == 8) {
    pixelType = UChar;
  } else if (bitsPerSample == 16) {
    pixelType = UShort;
  } else {
    throw KyErrFile;
  }
  if (TIFFIsTiled(tif) || planarConfig != PLANARCONFIG_CONTIG) throw KyErrFile;
  if (width == 0 || height == 0 || samplesPerPixel == 0) throw KyErrFile;
  // Every byte of the picture stays addressable with the image's int arithmetic.
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int>::max());
  const uint64_t rowBytes =
      static_cast<uint64_t>(width) * samplesPerPixel * static_cast<uint64_t>(BytesPerSample(pixelType));
  if (rowBytes > kLimit || rowBytes * height > kLimit) throw KyErrFile;
  if (TIFFScanlineSize64(tif) != rowBytes) throw KyErrFile;
  if (!StripsCanHold(tif, height, rowBytes)) throw KyErrFile;

  image.pixelType = pixelType;
  image.channels = samplesPerPixel;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  try {
    image.SetUp(true);
  } catch (...) {
    Empty(image);
    throw;
  }

  // Image row 0 is the bottom of the picture: a top-left file (the usual case, or no
  // tag at all) fills the rows from the top, a bottom-left one from row 0 up.
  const int lastRow = image.height - 1;
  for (int i = 0; i <= lastRow; ++i) {
    const int row = orientation == ORIENTATION_BOTLEFT ? i : lastRow - i;
    if (TIFFReadScanline(tif, image.PixelAddress(0, row), static_cast<uint32_t>(i), 0) < 0) {
      Fail(image);
    }
  }

  if (image.pixelType == UChar && image.channels == 4) {
    image.RGBAtoARGB(0, 0, image.lastColumn, image.lastRow);
  }
}

KyImage::KyImage(const char* fileName, int bottomUp_) : bottomUp(bottomUp_) {
  channels = 0;
  width = 0;
  height = 0;
  rowBytes = 0;
  ownsData = 0;
  data = nullptr;
  ReadTIFF(*this, fileName);
}

}  // namespace vellicor
