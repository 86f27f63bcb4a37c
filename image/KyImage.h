// The one picture type of the effect, its pixel types, error codes and allocator.
//
// Conventions shared by every operation on images:
// - Coordinates are image coordinates: column x, row y, both from 0. Whether rows are
//   stored top-down or bottom-up is hidden by PixelAddress and rowStep.
// - Nothing checks coordinates against the image bounds; callers keep them inside.
// - Float-to-integer stores truncate toward zero and keep the low bits: no clamping.
// - Incompatible arguments are not thrown: the operation writes one fixed line to
//   stderr and changes nothing. Resource failures throw a KyErr by value.
// - Float samples are read and written through memcpy (image/FloatRow.h), never
//   through a float* cast of the pixel bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/FloatEvaluation.h"

namespace vellicor {

// Sample types; the values index every per-type routine table.
enum KyPixelType : int {
  UChar = 0,
  UShort = 1,
  Float = 2,
  Char = 3,
  Short = 4,
  ShortFraction = 5,   // signed 16-bit, value x 2^-16
  UShortFraction = 6,  // unsigned 16-bit, value x 2^-16
  Double = 7,
  Int = 8,
};
inline constexpr int kPixelTypeCount = 9;

// Thrown by value.
enum KyErr : int {
  KyErrMemory = 1,   // memory could not be obtained
  KyErrFile = 2,     // an image file could not be opened or read
  KyErrBrushes = 4,  // brush images could not be found or loaded
  KyErrCanvas = 5,   // the painter's canvas is not a four-channel UChar image
};

// Bytes per sample of a pixel type, 0 for a type outside 0..8.
int BytesPerSample(int pixelType);

// The one allocator of the library, the painter and the renderer: exhaustion always
// surfaces as KyErr 1. FreeMemory ignores null.
void* AllocOrThrow(std::size_t bytes);
void FreeMemory(void* pointer);

// Per-type sample routines. A type outside 0..8 has none (null).
using SampleToFloatFn = void (*)(float* value, const void* sample);
using FloatToSampleFn = void (*)(void* sample, const float* value);
SampleToFloatFn SampleToFloat(int pixelType);
FloatToSampleFn FloatToSample(int pixelType);

// Converts one stored sample of `source` type into one of `destination` type, or null
// for a pair the library does not convert (see the .cpp for the matrix).
using SampleConvertFn = void (*)(void* destination, const void* source);
SampleConvertFn SampleConverter(int destinationType, int sourceType);

// Float to 32-bit integer, truncating toward zero. Out-of-range values and NaN give
// INT32_MIN, as the x86-64 conversion instruction does, so results stay the same
// everywhere and the conversion is never undefined.
// Inline, as every per-sample conversion and the painter's row conversions call it: out
// of line it was half the instructions of the half-size frame's conversion to UShort
// (callgrind, painter_bench BM_PaintFrame/w:1920/h:1080, resampling_ms).
inline int32_t TruncToInt32(float value) {
  // Both bounds are exact in float; NaN fails the test.
  if (value >= -2147483648.0f && value < 2147483648.0f) return static_cast<int32_t>(value);
  return INT32_MIN;
}
int32_t TruncToInt32(double value);

// The bilinear mix of four corner values: k, l on the first row, m, n on the second.
inline float Bilinear(float fy, float fx, float k, float l, float m, float n) {
  const float first = k + (l - k) * fx;
  const float second = m + (n - m) * fx;
  return first + (second - first) * fy;
}

// A per-pixel operation run over whole images. Both arguments point at whole pixels:
// the destination first, the source second.
class PixelOperation {
 public:
  virtual ~PixelOperation() = default;
  virtual void Apply(uint8_t* destination, const uint8_t* source) = 0;
  // A run of `count` pixels, `destinationStep` and `sourceStep` bytes apart, as the
  // whole-image passes hand them over row by row. Operations that run over whole frames
  // override it with a tight loop, which must give what Apply gives pixel by pixel.
  virtual void ApplyRow(uint8_t* destination, const uint8_t* source, int count,
                        int destinationStep, int sourceStep) {
    for (int i = 0; i < count; ++i, destination += destinationStep, source += sourceStep) {
      Apply(destination, source);
    }
  }
};

class KyImage {
 public:
  // Allocates (the pixels are not cleared).
  KyImage(int width, int height, int channels, int pixelType, int bottomUp);
  // Wraps foreign memory with the given row stride; null data gives an empty image.
  KyImage(void* data, int width, int height, int rowBytes, int channels, int pixelType,
          int bottomUp);
  // Wraps packed foreign memory; null data gives an empty image.
  KyImage(void* data, int width, int height, int channels, int pixelType, int bottomUp);
  // Reads a TIFF file, or throws KyErr 2. Defined by the image-file library.
  KyImage(const char* fileName, int bottomUp);

  virtual ~KyImage();

  // An image owns or wraps pixels; a copy could free them twice.
  KyImage(const KyImage&) = delete;
  KyImage& operator=(const KyImage&) = delete;

  int channels = 0;        // samples per pixel
  int width = 0;           // columns
  int height = 0;          // rows
  int pixelType = UChar;   // KyPixelType of every sample
  int bottomUp = 0;        // 1: image row height-1 is stored first in memory
  int bytesPerSample = 0;  // from the pixel-type table
  int bytesPerPixel = 0;   // bytesPerSample x channels
  int rowBytes = 0;        // bytes between the starts of two stored rows
  int ownsData = 0;        // 1 when the image allocated data and frees it
  uint8_t* data = nullptr; // first byte of the first stored row
  int lastRow = -1;        // height - 1
  int lastColumn = -1;     // width - 1
  int rowStep = 0;         // bytes from a pixel to the one at y + 1 (negative when bottomUp)
  SampleToFloatFn toFloat = nullptr;  // SampleToFloat of pixelType

  // Derives the cached fields; with `allocate`, also allocates the pixels. Throws
  // KyErr 1 for sizes that cannot be represented or a pixel type outside 0..8.
  void SetUp(bool allocate);

  // --- pixel access and sampling (no bounds checks, no allocation, no throws) ---
  uint8_t* PixelAddress(int x, int y) const {
    const int physicalRow = bottomUp ? height - 1 - y : y;
    return data + static_cast<std::ptrdiff_t>(x) * bytesPerPixel +
           static_cast<std::ptrdiff_t>(physicalRow) * rowBytes;
  }
  void GetPixel(int x, int y, float* values) const;
  void SetPixel(int x, int y, const float* values);
  // Bilinear at (x, y): the high edges clamp to the last column/row, the low edges
  // extrapolate from the first two (coordinates above -1 only). Needs width, height >= 2.
  void SampleBilinear(float x, float y, float* values) const;

  // --- copies, conversions and whole-image passes ---
  // Rotates (p0, p1, p2, p3) to (p3, p0, p1, p2) in the inclusive rectangle.
  void RGBAtoARGB(int x0, int y0, int x1, int y1);
  // this(x, y) = source(y, x).
  void CopyTranspose(const KyImage& source);
  // Converts the width x height block of source at (srcX, srcY) into this at (dstX, dstY).
  void ConvertPartFrom(int dstX, int dstY, const KyImage& source, int srcX, int srcY,
                       int blockWidth, int blockHeight);
  void Fill(const void* pixelValue);
  void ForEachPixel(PixelOperation& operation);
  // Reports (y + 1) / height before each row.
  void ForEachPixelFrom(const KyImage& source, PixelOperation& operation);
  // this = this - source, sample by sample.
  void Subtract(const KyImage& source);
};

// The two channels of a vector image interpolated at (x, y). UShort components are
// encoded around 32767 and scaled by `scale`; Float components are returned as they
// are; other types write nothing.
void SampleFlow(const KyImage& image, float x, float y, float* first, float* second,
                int scale);

}  // namespace vellicor
