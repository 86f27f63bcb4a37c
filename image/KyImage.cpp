/*
 * Holds a picture's samples, in memory it allocates or wraps, and reads, converts, samples and
 * subtracts them with float as the meeting point between sample types. Each type's two conversions
 * in SampleOf feed tables built at compile time, from which the pixel, row and sampling routines
 * pick an entry by type. Constructors given memory or a size settle the layout through SetUp, and
 * the access code uses the fields derived there (byte sizes, rowStep, last row and column,
 * toFloat) as they stand. Block copies go through ForRows, which may spread rows over threads; the
 * other passes work row by row on the calling thread.
 */
#include "image/KyImage.h"

#include <algorithm>
#include <array>
#include <functional>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "image/FailPoint.h"
#include "image/Parallel.h"
#include "image/Progress.h"

namespace vellicor {

namespace {

// Indexed by pixel type, so the order must follow the type values, and each size must equal what
// SampleOf of that type loads and stores. A wrong entry would make every step from sample to
// sample land in the wrong place.
constexpr int kBytesPerSample[kPixelTypeCount] = {1, 2, 4, 1, 2, 2, 2, 8, 4};

bool ValidType(int t) { return t >= 0 && t < kPixelTypeCount; }

// Goes through memcpy because a sample in wrapped memory can sit at an address not aligned for T.
template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// The number of bytes written follows the type of v, so callers cast to the sample's own type
// first. Passing a plain int for a one-byte sample would overwrite the three bytes after it.
template <typename T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Each pixel type's two conversions, written once: the per-sample routine tables and
// the per-row loops below are all made from these.
template <int Type>
struct SampleOf;
template <>
struct SampleOf<UChar> {
  static float ToFloat(const void* s) { return static_cast<float>(Load<uint8_t>(s)); }
  // Float to sample: truncate toward zero, keep the low bits (here and below).
  static void FromFloat(void* s, float v) {
    // Out-of-range values wrap and are not clamped: 300.7 truncates to 300 (0x12C) and stores 44,
    // while -1 becomes 0xFFFFFFFF and stores 255. The step through uint32_t keeps the low bits
    // well defined for negatives.
    Store(s, static_cast<uint8_t>(static_cast<uint32_t>(TruncToInt32(v))));
  }
};
template <>
struct SampleOf<UShort> {
  static float ToFloat(const void* s) { return static_cast<float>(Load<uint16_t>(s)); }
  static void FromFloat(void* s, float v) {
    Store(s, static_cast<uint16_t>(static_cast<uint32_t>(TruncToInt32(v))));
  }
};
template <>
struct SampleOf<Float> {
  static float ToFloat(const void* s) { return Load<float>(s); }
  static void FromFloat(void* s, float v) { Store(s, v); }
};
template <>
struct SampleOf<Char> {
  static float ToFloat(const void* s) { return static_cast<float>(Load<int8_t>(s)); }
  static void FromFloat(void* s, float v) {
    // Stored as an unsigned byte but with the same bits that ToFloat reads back as signed: -3.9
    // truncates to -3, is stored as 0xFD, and loads as -3.
    Store(s, static_cast<uint8_t>(static_cast<uint32_t>(TruncToInt32(v))));
  }
};
template <>
struct SampleOf<Short> {
  static float ToFloat(const void* s) { return static_cast<float>(Load<int16_t>(s)); }
  static void FromFloat(void* s, float v) {
    Store(s, static_cast<uint16_t>(static_cast<uint32_t>(TruncToInt32(v))));
  }
};
// Both fractions store the same way: the low 16 bits of trunc(v x 2^16).
inline void FractionFromFloat(void* s, float v) {
  // For example 0.25 gives 16384, which reads back as 0.25. Whole units fall outside the low 16
  // bits, so 1.0 gives 65536 and stores 0.
  Store(s, static_cast<uint16_t>(static_cast<uint32_t>(TruncToInt32(v * 65536.0f))));
}
template <>
struct SampleOf<ShortFraction> {
  // The signed reading covers -0.5 up to 32767/65536. The same stored bits mean something else in
  // UShortFraction: 0xC000 is -0.25 here and 0.75 there.
  static float ToFloat(const void* s) {
    return static_cast<float>(Load<int16_t>(s)) * (1.0f / 65536.0f);
  }
  static void FromFloat(void* s, float v) { FractionFromFloat(s, v); }
};
template <>
struct SampleOf<UShortFraction> {
  static float ToFloat(const void* s) {
    return static_cast<float>(Load<uint16_t>(s)) * (1.0f / 65536.0f);
  }
  static void FromFloat(void* s, float v) { FractionFromFloat(s, v); }
};
template <>
struct SampleOf<Double> {
  // Narrowing to float rounds away digits a double can hold, so a trip through float is not
  // lossless for this type.
  static float ToFloat(const void* s) { return static_cast<float>(Load<double>(s)); }
  static void FromFloat(void* s, float v) { Store(s, static_cast<double>(v)); }
};
template <>
struct SampleOf<Int> {
  // A float holds 24 significant bits, so larger integers are rounded: 16777217 comes out as
  // 16777216.
  static float ToFloat(const void* s) { return static_cast<float>(Load<int32_t>(s)); }
  static void FromFloat(void* s, float v) { Store(s, TruncToInt32(v)); }
};

// A table with one entry per pixel type, entry t made by Make<t>().
template <typename Entry, template <int> typename Make, std::size_t... Types>
constexpr std::array<Entry, kPixelTypeCount> PerType(std::index_sequence<Types...>) {
  // Expands to Make<0>::kEntry, Make<1>::kEntry and so on, so position equals type value. SampleOf
  // has no general definition, so a new pixel type without its own specialisation stops the build
  // here instead of leaving a hole in a table.
  return {Make<static_cast<int>(Types)>::kEntry...};
}
template <typename Entry, template <int> typename Make>
constexpr std::array<Entry, kPixelTypeCount> PerType() {
  return PerType<Entry, Make>(std::make_index_sequence<kPixelTypeCount>());
}

// --- one sample at a time ---
template <int Type>
struct ToFloatSample {
  static void Run(float* v, const void* s) { *v = SampleOf<Type>::ToFloat(s); }
  static constexpr SampleToFloatFn kEntry = Run;
};
template <int Type>
struct FromFloatSample {
  static void Run(void* s, const float* v) { SampleOf<Type>::FromFloat(s, *v); }
  static constexpr FloatToSampleFn kEntry = Run;
};
// These two tables are constants, so they are ready before any static object elsewhere can build
// an image.
constexpr auto kToFloat = PerType<SampleToFloatFn, ToFloatSample>();
constexpr auto kFromFloat = PerType<FloatToSampleFn, FromFloatSample>();

// The converters of one sample between two types, as ConvertSample says for each pair.
template <typename T>
void CopySample(void* d, const void* s) {
  // Moves the bits untouched, with no trip through float.
  std::memcpy(d, s, sizeof(T));
}
struct UShortLowByte {
  static void ConvertSample(void* d, const void* s) {
    // Keeps the low byte and does not scale: 0x1234 becomes 0x34, and 200 stays 200.
    Store(d, static_cast<uint8_t>(Load<uint16_t>(s)));
  }
};
struct UCharWiden {
  static void ConvertSample(void* d, const void* s) {
    // The value is kept, not stretched to the wider range: 255 becomes 255, not 65535.
    Store(d, static_cast<uint16_t>(Load<uint8_t>(s)));
  }
};
template <typename T>
struct Copy {
  static void ConvertSample(void* d, const void* s) { CopySample<T>(d, s); }
};
// Float <- any type: SampleToFloat of the source. Dst <- Float: FloatToSample of dst.
template <int Type>
struct ToFloatPair {
  // ToFloat returns a float, so Store writes exactly four bytes at d whatever the source type is.
  static void ConvertSample(void* d, const void* s) { Store(d, SampleOf<Type>::ToFloat(s)); }
};
template <int Type>
struct FromFloatPair {
  static void ConvertSample(void* d, const void* s) {
    SampleOf<Type>::FromFloat(d, Load<float>(s));
  }
};

template <int Type>
struct ToFloatConverter {
  static constexpr SampleConvertFn kEntry = ToFloatPair<Type>::ConvertSample;
};
template <int Type>
struct FromFloatConverter {
  static constexpr SampleConvertFn kEntry = FromFloatPair<Type>::ConvertSample;
};
constexpr auto kToFloatConverters = PerType<SampleConvertFn, ToFloatConverter>();
constexpr auto kFromFloatConverters = PerType<SampleConvertFn, FromFloatConverter>();

// --- a row at a time: the type pair is chosen once per call, the loop inlines it ---

// `pixels` pixels of `channels` samples, dStep and sStep bytes from one pixel to the
// next; samples of a pixel are contiguous.
using RowFn = void (*)(uint8_t* d, const uint8_t* s, int pixels, int channels,
                       std::ptrdiff_t dStep, std::ptrdiff_t sStep, int dSample, int sSample);

template <typename Pair>
void ConvertRow(uint8_t* d, const uint8_t* s, int pixels, int channels, std::ptrdiff_t dStep,
                std::ptrdiff_t sStep, int dSample, int sSample) {
  // The steps are separate from the sample sizes so that the two sides may differ in channels.
  // With three UChar samples going into four-channel pixels, dStep is 4, sStep is 3 and channels
  // is 3, and the fourth destination byte of each pixel keeps its value.
  for (int i = 0; i < pixels; ++i, d += dStep, s += sStep) {
    for (int c = 0; c < channels; ++c) Pair::ConvertSample(d + c * dSample, s + c * sSample);
  }
}

template <int Type>
struct ToFloatRow {
  static constexpr RowFn kEntry = ConvertRow<ToFloatPair<Type>>;
};
template <int Type>
struct FromFloatRow {
  static constexpr RowFn kEntry = ConvertRow<FromFloatPair<Type>>;
};
constexpr auto kToFloatRows = PerType<RowFn, ToFloatRow>();
constexpr auto kFromFloatRows = PerType<RowFn, FromFloatRow>();

// The row form of SampleConverter: the same pairs, null for the others.
RowFn RowConverter(int destinationType, int sourceType) {
  if (!ValidType(destinationType) || !ValidType(sourceType)) return nullptr;
  // Float as destination is tested first, so Float from Float also lands here and is a plain load
  // and store. Past these two tests neither side is Float, and only the UChar and UShort pairs
  // have a direct route; Short to UChar, for instance, gives null.
  if (destinationType == Float) return kToFloatRows[sourceType];
  if (sourceType == Float) return kFromFloatRows[destinationType];
  // Same-type copies are still needed in row form: ConvertPartFrom comes here when the types match
  // but the channel counts differ.
  if (destinationType == UChar && sourceType == UChar) return ConvertRow<Copy<uint8_t>>;
  if (destinationType == UChar && sourceType == UShort) return ConvertRow<UShortLowByte>;
  if (destinationType == UShort && sourceType == UChar) return ConvertRow<UCharWiden>;
  if (destinationType == UShort && sourceType == UShort) return ConvertRow<Copy<uint16_t>>;
  return nullptr;
}

// this - source sample by sample, both read as floats, stored as this image's type.
template <int Dst, int Src>
void SubtractRow(uint8_t* d, const uint8_t* s, int pixels, int channels, std::ptrdiff_t dStep,
                 std::ptrdiff_t sStep, int dSample, int sSample) {
  for (int i = 0; i < pixels; ++i, d += dStep, s += sStep) {
    for (int c = 0; c < channels; ++c) {
      uint8_t* dc = d + c * dSample;
      // Both samples are read before the store, so subtracting an image from itself is well
      // defined. The result then wraps like any other store: in UChar, 10 - 20 is -10 and is
      // stored as 246.
      const float difference = SampleOf<Dst>::ToFloat(dc) - SampleOf<Src>::ToFloat(s + c * sSample);
      SampleOf<Dst>::FromFloat(dc, difference);
    }
  }
}

// Builds one table per destination type, indexed by source type, so the finished lookup reads
// kSubtractRows[destination][source] and covers every pair, unlike RowConverter.
template <int Dst>
struct SubtractRowsInto {
  template <int Src>
  struct Make {
    static constexpr RowFn kEntry = SubtractRow<Dst, Src>;
  };
  static constexpr std::array<RowFn, kPixelTypeCount> kEntry = PerType<RowFn, Make>();
};
constexpr auto kSubtractRows =
    PerType<std::array<RowFn, kPixelTypeCount>, SubtractRowsInto>();

}  // namespace

int BytesPerSample(int pixelType) {
  // An unknown type gives 0 rather than an error, so a caller sizing memory from this must check
  // for it.
  return ValidType(pixelType) ? kBytesPerSample[pixelType] : 0;
}

int32_t TruncToInt32(double value) {
  // Converting a double outside the int range is undefined, so the test comes first. The bounds
  // are open because truncation brings -2147483648.9 back into range. NaN fails both comparisons
  // and, like an overflow, returns the smallest int, whose low 8 and 16 bits are zero.
  if (value > -2147483649.0 && value < 2147483648.0) {
    return static_cast<int32_t>(value);
  }
  return std::numeric_limits<int32_t>::min();
}

void* AllocOrThrow(std::size_t bytes) {
  // Asked before malloc, so a refused allocation has nothing to release.
  if (AllocationShouldFail()) throw KyErrMemory;
  // malloc(0) may return null, which would look like a failure; asking for one byte keeps null
  // meaning out of memory, and gives an empty picture a pointer of its own.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw KyErrMemory;
  return p;
}

// The counterpart of AllocOrThrow: the memory came from malloc, so it must go back through free
// and not delete.
void FreeMemory(void* pointer) { std::free(pointer); }

SampleToFloatFn SampleToFloat(int pixelType) {
  return ValidType(pixelType) ? kToFloat[pixelType] : nullptr;
}

FloatToSampleFn FloatToSample(int pixelType) {
  return ValidType(pixelType) ? kFromFloat[pixelType] : nullptr;
}

SampleConvertFn SampleConverter(int destinationType, int sourceType) {
  // Both types are checked before either is used as an index. The pairs must stay in step with
  // RowConverter, which answers the same question for whole rows.
  if (!ValidType(destinationType) || !ValidType(sourceType)) return nullptr;
  if (destinationType == Float) return kToFloatConverters[sourceType];
  if (sourceType == Float) return kFromFloatConverters[destinationType];
  if (destinationType == UChar && sourceType == UChar) return CopySample<uint8_t>;
  if (destinationType == UChar && sourceType == UShort) return UShortLowByte::ConvertSample;
  if (destinationType == UShort && sourceType == UChar) return UCharWiden::ConvertSample;
  if (destinationType == UShort && sourceType == UShort) return CopySample<uint16_t>;
  return nullptr;
}

// ---------------------------------------------------------------- construction

KyImage::KyImage(int width_, int height_, int channels_, int pixelType_, int bottomUp_)
    : channels(channels_), width(width_), height(height_), pixelType(pixelType_),
      bottomUp(bottomUp_) {
  SetUp(true);
}

KyImage::KyImage(void* data_, int width_, int height_, int rowBytes_, int channels_,
                 int pixelType_, int bottomUp_)
    : channels(channels_), pixelType(pixelType_), bottomUp(bottomUp_) {
  // Null data returns before SetUp, so nothing is thrown, width and height are not taken over, and
  // even the pixel type goes unchecked.
  if (data_ == nullptr) return;
  width = width_;
  height = height_;
  // The row pitch is taken as given and may include padding. SetUp does not compare it with the
  // packed row, so the caller must pass one that fits the memory.
  rowBytes = rowBytes_;
  data = static_cast<uint8_t*>(data_);
  SetUp(false);
}

KyImage::KyImage(void* data_, int width_, int height_, int channels_, int pixelType_,
                 int bottomUp_)
    : channels(channels_), pixelType(pixelType_), bottomUp(bottomUp_) {
  if (data_ == nullptr) return;
  width = width_;
  height = height_;
  // Worked out wide: SetUp refuses a row that does not fit an int.
  const long long packedRow =
      static_cast<long long>(BytesPerSample(pixelType_)) * width_ * channels_;
  // An unknown type makes the product 0, which passes this test; SetUp then rejects the type
  // itself.
  rowBytes = packedRow >= std::numeric_limits<int>::min() &&
                     packedRow <= std::numeric_limits<int>::max()
                 ? static_cast<int>(packedRow)
                 : 0;
  data = static_cast<uint8_t*>(data_);
  SetUp(false);
}

KyImage::~KyImage() {
  // Wrapped memory stays the caller's and is left alone; only a block allocated by SetUp is
  // released.
  if (ownsData && data != nullptr) FreeMemory(data);
}

void KyImage::SetUp(bool allocate) {
  // The type check must precede the table lookup below. Bad dimensions are reported with the same
  // error as a failed allocation, so callers have one thing to catch.
  if (!ValidType(pixelType) || width < 0 || height < 0 || channels < 0) throw KyErrMemory;
  bytesPerSample = kBytesPerSample[pixelType];
  const long long pixelBytes = static_cast<long long>(bytesPerSample) * channels;
  const long long packedRow = pixelBytes * width;
  // The byte sizes are kept as ints, so a wider pixel or row is refused before the casts. The
  // height is not part of this limit: the full size is multiplied as size_t.
  if (pixelBytes > std::numeric_limits<int>::max() ||
      packedRow > std::numeric_limits<int>::max()) {
    throw KyErrMemory;
  }
  bytesPerPixel = static_cast<int>(pixelBytes);
  if (allocate) {
    rowBytes = static_cast<int>(packedRow);
    // Nothing after the allocation throws. That matters because a constructor that throws never
    // runs its destructor, and the block would be lost.
    data = static_cast<uint8_t*>(
        AllocOrThrow(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height)));
    ownsData = 1;
  } else {
    ownsData = 0;
  }
  lastRow = height - 1;
  lastColumn = width - 1;
  // The signed distance from row y to row y + 1. Code that walks downwards adds this and not
  // rowBytes, so it works for bottom-up pictures too.
  rowStep = bottomUp ? -rowBytes : rowBytes;
  toFloat = kToFloat[pixelType];
}

// ---------------------------------------------------------------- pixel access

void KyImage::GetPixel(int x, int y, float* values) const {
  // values must have room for one float per channel, and neither coordinate is range-checked here.
  const uint8_t* p = PixelAddress(x, y);
  if (pixelType == Float) {
    std::memcpy(values, p, sizeof(float) * static_cast<std::size_t>(channels));
    return;
  }
  for (int c = 0; c < channels; ++c, p += bytesPerSample) toFloat(values + c, p);
}

void KyImage::SetPixel(int x, int y, const float* values) {
  uint8_t* p = PixelAddress(x, y);
  if (pixelType == Float) {
    std::memcpy(p, values, sizeof(float) * static_cast<std::size_t>(channels));
    return;
  }
  // Storing has no cached pointer like toFloat, so the routine is looked up once per pixel,
  // outside the channel loop.
  const FloatToSampleFn store = kFromFloat[pixelType];
  for (int c = 0; c < channels; ++c, p += bytesPerSample) store(p, values + c);
}

namespace {

// The sampling cell of (x, y), chosen the same way by SampleBilinear and SampleFlow.
struct Cell {
  int x0, y0;
  float fx, fy;
};

// The last column (row) is tested on the float: trunc(x) >= lastColumn exactly when
// x >= lastColumn, and a coordinate too large for an int must never be converted.
inline Cell ChooseCell(const KyImage& image, float x, float y) {
  Cell c;
  // At the last column the cell moves one back and gives its right-hand pixel full weight, so the
  // neighbour read stays inside the row. With width 5, x = 4 gives x0 = 3 and fx = 1, while x =
  // 2.25 gives x0 = 2 and fx = 0.25. This needs at least two columns and two rows. The low side is
  // not clamped, so x and y must be 0 or more.
  if (x >= static_cast<float>(image.lastColumn)) {
    c.x0 = image.width - 2;
    c.fx = 1.0f;
  } else {
    c.x0 = TruncToInt32(x);
    c.fx = x - static_cast<float>(c.x0);
  }
  if (y >= static_cast<float>(image.lastRow)) {
    c.y0 = image.height - 2;
    c.fy = 1.0f;
  } else {
    c.y0 = TruncToInt32(y);
    c.fy = y - static_cast<float>(c.y0);
  }
  return c;
}

}  // namespace

void KyImage::SampleBilinear(float x, float y, float* values) const {
  const Cell cell = ChooseCell(*this, x, y);
  // k is the cell's first pixel, l its right-hand neighbour, and m and n the same two in the next
  // row. Bilinear takes the vertical fraction first, then the horizontal one.
  const uint8_t* k = PixelAddress(cell.x0, cell.y0);
  const uint8_t* l = k + bytesPerPixel;
  const uint8_t* m = k + rowStep;
  const uint8_t* n = m + bytesPerPixel;
  if (pixelType == Float) {
    // Loaded by copy: wrapped memory need not be aligned for floats.
    for (int c = 0; c < channels; ++c) {
      const std::size_t at = sizeof(float) * static_cast<std::size_t>(c);
      values[c] = Bilinear(cell.fy, cell.fx, Load<float>(k + at), Load<float>(l + at),
                           Load<float>(m + at), Load<float>(n + at));
    }
    return;
  }
  for (int c = 0; c < channels; ++c) {
    float kv, lv, mv, nv;
    toFloat(&kv, k);
    toFloat(&lv, l);
    toFloat(&mv, m);
    toFloat(&nv, n);
    values[c] = Bilinear(cell.fy, cell.fx, kv, lv, mv, nv);
    k += bytesPerSample;
    l += bytesPerSample;
    m += bytesPerSample;
    n += bytesPerSample;
  }
}

void SampleFlow(const KyImage& image, float x, float y, float* first, float* second,
                int scale) {
  // For other types the function returns with first and second unwritten, so callers should not
  // read them in that case. The image also needs at least two channels, since two are read per
  // pixel.
  if (image.pixelType != Float && image.pixelType != UShort) return;
  const Cell cell = ChooseCell(image, x, y);
  const uint8_t* k = image.PixelAddress(cell.x0, cell.y0);
  const uint8_t* l = k + image.bytesPerPixel;
  const uint8_t* m = k + image.rowStep;
  const uint8_t* n = m + image.bytesPerPixel;
  float v[2];
  for (int c = 0; c < 2; ++c) {
    float kv, lv, mv, nv;
    image.toFloat(&kv, k);
    image.toFloat(&lv, l);
    image.toFloat(&mv, m);
    image.toFloat(&nv, n);
    v[c] = Bilinear(cell.fy, cell.fx, kv, lv, mv, nv);
    k += image.bytesPerSample;
    l += image.bytesPerSample;
    m += image.bytesPerSample;
    n += image.bytesPerSample;
  }
  // UShort flow is centred on 32767: with scale 100, a sample of 32767 means 0, 0 means -100 and
  // 65534 means about 100. Decoding after the interpolation needs one conversion per component
  // instead of four. Float flow is returned as stored, and scale is ignored.
  if (image.pixelType == UShort) {
    const float s = static_cast<float>(scale);
    *first = (v[0] - 32767.0f) * (1.0f / 32767.0f) * s;
    *second = (v[1] - 32767.0f) * (1.0f / 32767.0f) * s;
  } else {
    *first = v[0];
    *second = v[1];
  }
}

// ---------------------------------------------------------------- whole-image passes

void KyImage::RGBAtoARGB(int x0, int y0, int x1, int y1) {
  if (pixelType != UChar || channels != 4) {
    std::fputs("RGBAtoARGB is currently designed to only work on 4chan UChar images\n", stderr);
    return;
  }
  // x1 and y1 are inclusive, so a whole image is 0, 0, width - 1, height - 1.
  for (int y = y0; y <= y1; ++y) {
    uint8_t* p = PixelAddress(x0, y);
    for (int x = x0; x <= x1; ++x, p += 4) {
      // Rotates each pixel in place, so 1 2 3 4 becomes 4 1 2 3. The last byte must be saved
      // first, and the moves run from the top down so that none overwrites a byte still to be
      // read.
      const uint8_t last = p[3];
      p[3] = p[2];
      p[2] = p[1];
      p[1] = p[0];
      p[0] = last;
    }
  }
}

void KyImage::CopyTranspose(const KyImage& source) {
  if (pixelType != source.pixelType || channels != source.channels ||
      width != source.height || height != source.width) {
    std::fputs("KyImage::CopyTranspose resolutions don't match\n", stderr);
    return;
  }
  const std::size_t pixelBytes = static_cast<std::size_t>(bytesPerPixel);
  for (int y = 0; y < height; ++y) {
    uint8_t* d = PixelAddress(0, y);
    // Row y of this image is column y of the source, so the source pointer starts at the top of
    // that column and goes down by rowStep. The two images must not share memory, or pixels would
    // be overwritten before they are read.
    const uint8_t* s = source.PixelAddress(y, 0);
    for (int x = 0; x < width; ++x, d += pixelBytes, s += source.rowStep) {
      std::memcpy(d, s, pixelBytes);
    }
  }
}

namespace {

// Whether the stored bytes of two images lie apart, so that rows of one can be written
// while rows of the other are read on other threads.
bool BytesApart(const KyImage& a, const KyImage& b) {
  // The range runs from data to just past the last pixel of the last row in memory, leaving out
  // that row's padding. Both row orders cover the same bytes, so bottomUp plays no part.
  auto span = [](const KyImage& i, const uint8_t** lo, const uint8_t** hi) {
    *lo = i.data;
    *hi = i.data + static_cast<std::ptrdiff_t>(i.rowBytes) * (i.height - 1) +
          static_cast<std::ptrdiff_t>(i.width) * i.bytesPerPixel;
  };
  const uint8_t *aLo, *aHi, *bLo, *bHi;
  span(a, &aLo, &aHi);
  span(b, &bLo, &bHi);
  // Ranges that merely touch count as apart, because the high end is exclusive. std::less_equal is
  // used because it orders pointers into unrelated blocks, which the plain operator does not
  // promise.
  return a.data != nullptr && b.data != nullptr &&
         (std::less_equal<const uint8_t*>()(aHi, bLo) ||
          std::less_equal<const uint8_t*>()(bHi, aLo));
}

// Calls row(j) for j = 0 .. rows-1: rows at once when there are enough bytes to share out
// and the images are apart (every row is moved or converted as before, whoever does
// it), else one after another. The flow's and the painter's frame copies were 2 ms of a
// 1080p frame on one thread (flow_bench BM_OpticalFlow/w:960/h:540/threads:8).
template <typename Row>
void ForRows(const KyImage& to, const KyImage& from, int rows, std::size_t rowLength,
             const Row& row) {
  constexpr std::size_t kBytesPerPiece = 65536;
  // Below 262144 bytes the rows stay on this thread. A row length of 0 fails this test too, which
  // keeps the division below from dividing by zero.
  if (rowLength * static_cast<std::size_t>(rows) >= 4 * kBytesPerPiece &&
      BytesApart(to, from)) {
    // Sizes a piece at up to about 64 KB: rows of 7680 bytes go 8 at a time, and rows of 65536
    // bytes or more go singly.
    const int grain = rowLength >= kBytesPerPiece ? 1 : static_cast<int>(kBytesPerPiece / rowLength);
    ParallelFor(rows, grain, [&](int j0, int j1) {
      for (int j = j0; j < j1; ++j) row(j);
    });
    return;
  }
  for (int j = 0; j < rows; ++j) row(j);
}

}  // namespace

void KyImage::ConvertPartFrom(int dstX, int dstY, const KyImage& source, int srcX, int srcY,
                              int blockWidth, int blockHeight) {
  if (blockWidth <= 0 || blockHeight <= 0) return;
  // Matching layouts move whole rows of pixels.
  if (pixelType == source.pixelType && channels == source.channels) {
    const std::size_t rowLength = static_cast<std::size_t>(blockWidth) * bytesPerPixel;
    ForRows(*this, source, blockHeight, rowLength, [&](int j) {
      // memmove, because both blocks may lie in the same image and overlap within a row.
      std::memmove(PixelAddress(dstX, dstY + j), source.PixelAddress(srcX, srcY + j),
                   rowLength);
    });
    return;
  }
  const RowFn convert = RowConverter(pixelType, source.pixelType);
  if (convert == nullptr) {
    // A pair the library does not convert: leave this image as it is.
    std::fputs("KyImage::ConvertPartFrom cannot convert between these pixel types\n", stderr);
    return;
  }
  // The wider of the two pixels is used only to judge how much work there is, not to size a copy.
  const std::size_t rowLength = static_cast<std::size_t>(blockWidth) *
                                static_cast<std::size_t>(std::max(bytesPerPixel, source.bytesPerPixel));
  ForRows(*this, source, blockHeight, rowLength, [&](int j) {
    // The source's channel count drives the loop, so this image needs at least as many channels;
    // extra ones keep their old values.
    convert(PixelAddress(dstX, dstY + j), source.PixelAddress(srcX, srcY + j), blockWidth,
            source.channels, bytesPerPixel, source.bytesPerPixel, bytesPerSample,
            source.bytesPerSample);
  });
}

void KyImage::Fill(const void* pixelValue) {
  // Without this an empty image would still have its first row addressed.
  if (width <= 0 || height <= 0) return;
  const std::size_t pixelBytes = static_cast<std::size_t>(bytesPerPixel);
  const std::size_t rowLength = pixelBytes * width;
  // Build one row, then copy it: the fill runs at memcpy speed.
  uint8_t* first = PixelAddress(0, 0);
  if (pixelBytes == 4) {
    uint32_t v;
    std::memcpy(&v, pixelValue, 4);
    // A copy of a fixed four bytes compiles to a single store, which the general branch with its
    // run-time length cannot promise. pixelValue holds raw bytes in this image's own type, not
    // floats.
    for (int x = 0; x < width; ++x) std::memcpy(first + 4 * x, &v, 4);
  } else {
    for (int x = 0; x < width; ++x) std::memcpy(first + pixelBytes * x, pixelValue, pixelBytes);
  }
  // Copies just the pixels, so padding between rows of a wrapped picture is left as it was.
  for (int y = 1; y < height; ++y) std::memcpy(PixelAddress(0, y), first, rowLength);
}

void KyImage::ForEachPixel(PixelOperation& operation) {
  for (int y = 0; y < height; ++y) {
    uint8_t* p = PixelAddress(0, y);
    // Source and destination are the same row, so the operation must cope with working in place.
    operation.ApplyRow(p, p, width, bytesPerPixel, bytesPerPixel);
  }
}

void KyImage::ForEachPixelFrom(const KyImage& source, PixelOperation& operation) {
  const float rows = static_cast<float>(height);
  for (int y = 0; y < height; ++y) {
    // Reported before the row is worked on: with four rows the calls give 0.25, 0.5, 0.75 and 1,
    // the last while one row remains. The source must cover this image's width and height, as
    // nothing here checks it.
    ReportProgress(static_cast<float>(y + 1) / rows);
    operation.ApplyRow(PixelAddress(0, y), source.PixelAddress(0, y), width, bytesPerPixel,
                       source.bytesPerPixel);
  }
}

void KyImage::Subtract(const KyImage& source) {
  // An image wrapped around null data skipped SetUp, so its type may be out of range and must not
  // index the table unchecked.
  if (!ValidType(pixelType) || !ValidType(source.pixelType)) return;
  const RowFn subtract = kSubtractRows[pixelType][source.pixelType];
  for (int y = 0; y < height; ++y) {
    // This image's size and channel count set the loop, so the source must have at least as many
    // rows, columns and channels.
    subtract(PixelAddress(0, y), source.PixelAddress(0, y), width, channels, bytesPerPixel,
             source.bytesPerPixel, bytesPerSample, source.bytesPerSample);
  }
}

}  // namespace vellicor
