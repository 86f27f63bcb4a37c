// The buffer, its pixel types, sample routines and pixel access.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/KyImage.h"

namespace vellicor {
namespace {

// A row is packed: 3 channels of 4 bytes make 12 bytes per pixel, and 5 pixels make 60. For a
// top-down image the signed rowStep equals rowBytes.
TEST(KyImage, AllocatedLayoutFollowsTypeAndChannels) {
  KyImage image(5, 3, 3, Float, 0);
  EXPECT_EQ(image.bytesPerSample, 4);
  EXPECT_EQ(image.bytesPerPixel, 12);
  EXPECT_EQ(image.rowBytes, 60);
  EXPECT_EQ(image.lastColumn, 4);
  EXPECT_EQ(image.lastRow, 2);
  EXPECT_EQ(image.rowStep, 60);
  EXPECT_EQ(image.ownsData, 1);
  EXPECT_NE(image.data, nullptr);
}

TEST(KyImage, BytesPerSampleTable) {
  // Indexed by the pixel type's number, so the entries must stay in the order of the types.
  const int expected[] = {1, 2, 4, 1, 2, 2, 2, 8, 4};
  for (int t = 0; t < kPixelTypeCount; ++t) {
    KyImage image(2, 2, 1, t, 0);
    EXPECT_EQ(image.bytesPerSample, expected[t]) << "type " << t;
    EXPECT_EQ(image.toFloat, SampleToFloat(t));
  }
  // The numbers just outside the table, one past its end and one below its start, give a null
  // routine instead of a read out of bounds.
  EXPECT_EQ(SampleToFloat(9), nullptr);
  EXPECT_EQ(FloatToSample(-1), nullptr);
}

TEST(KyImage, InvalidShapesThrowMemoryError) {
  EXPECT_THROW(KyImage(4, 4, 1, 9, 0), KyErr);
  EXPECT_THROW(KyImage(-1, 4, 1, UChar, 0), KyErr);
  // 2^31 bytes in one row cannot be addressed with the int fields.
  EXPECT_THROW(KyImage(1 << 29, 1, 4, Float, 0), KyErr);
  // The same for a packed wrap, whose row length is worked out before the set-up.
  static uint8_t pixel[16];
  // The 16 bytes hold a single pixel of four floats, so the constructor has to refuse the shape
  // without touching the memory behind it.
  EXPECT_THROW(KyImage(pixel, 1 << 29, 1, 4, Float, 0), KyErr);
}

// Wrapping null discards the 10 by 10 size that was asked for, so loops bounded by width and
// height do nothing. Both wrapping constructors, with a stride and without, keep this rule.
TEST(KyImage, NullWrapIsEmptyAndFreesNothing) {
  KyImage strided(nullptr, 10, 10, 64, 4, UChar, 0);
  KyImage packed(nullptr, 10, 10, 4, UChar, 0);
  for (const KyImage* image : {&strided, &packed}) {
    EXPECT_EQ(image->width, 0);
    EXPECT_EQ(image->height, 0);
    EXPECT_EQ(image->data, nullptr);
    EXPECT_EQ(image->ownsData, 0);
  }
}

TEST(KyImage, WrappedMemoryIsAddressedAndLeftAlone) {
  static uint8_t frame[3 * 64];
  std::memset(frame, 7, sizeof frame);
  {
    // Ten pixels of four bytes fill 40 of the 64 bytes in a row. The stride is what steps from row
    // to row, so rowBytes reports 64 and not 40.
    KyImage padded(frame, 10, 3, 64, 4, UChar, 0);
    EXPECT_EQ(padded.rowBytes, 64);
    EXPECT_EQ(padded.PixelAddress(0, 1) - padded.PixelAddress(0, 0), 64);
    // Without a stride the row length is worked out as 4 pixels * 3 channels * 2 bytes = 24.
    KyImage packed(frame, 4, 2, 3, UShort, 0);
    EXPECT_EQ(packed.rowBytes, 24);
  }
  // Checked after both wrappers are destroyed, so it covers their destructors as well as their
  // constructors.
  for (uint8_t b : frame) ASSERT_EQ(b, 7);
}

// With four rows, row 0 starts three rows into the memory and each following row lies one row
// lower in it. Callers that go through PixelAddress or rowStep need not know the order.
TEST(KyImage, BottomUpRowsAreStoredLastFirst) {
  KyImage up(3, 4, 1, UChar, 1);
  EXPECT_EQ(up.rowStep, -up.rowBytes);
  EXPECT_EQ(up.PixelAddress(0, 0), up.data + 3 * up.rowBytes);
  EXPECT_EQ(up.PixelAddress(0, 1), up.PixelAddress(0, 0) - up.rowBytes);
  KyImage down(3, 4, 1, UChar, 0);
  EXPECT_EQ(down.PixelAddress(0, 0), down.data);
}

struct StoreCase {
  int type;
  float value;
  double stored;   // the stored sample, read back as its integer or float value
  float readBack;  // SampleToFloat of it
};

// Reads the bytes without SampleToFloat, so the storing routine is checked on its own. The
// fraction types come back as their raw integers, and memcpy avoids any demand on alignment.
double StoredValue(int type, const uint8_t* p) {
  switch (type) {
    case UChar: return *p;
    case UShort: case UShortFraction: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case Char: return static_cast<int8_t>(*p);
    case Short: case ShortFraction: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case Float: { float v; std::memcpy(&v, p, 4); return v; }
    case Double: { double v; std::memcpy(&v, p, 8); return v; }
    default: { int32_t v; std::memcpy(&v, p, 4); return v; }
  }
}

// The value is cut towards zero and then keeps its low bits: 300.7 becomes 300 and 300 - 256 = 44,
// while 70000.9 becomes 70000 - 65536 = 4464. Signed types wrap the same way, 200 - 256 = -56. The
// fraction types scale by 65536 first, so 0.75 is stored as 49152 and -0.5 as -32768.
TEST(KyImage, FloatToSampleTruncatesAndWrapsWithoutClamping) {
  const StoreCase cases[] = {
      {UChar, 300.7f, 44, 44},      {UChar, -0.5f, 0, 0},
      {UChar, -1.0f, 255, 255},     {UChar, 256.0f, 0, 0},
      {UChar, 1e20f, 0, 0},         // out of int range: INT32_MIN's low byte
      {UShort, 70000.9f, 4464, 4464}, {UShort, -1.0f, 65535, 65535},
      {Char, 200.0f, -56, -56},     {Short, -40000.0f, 25536, 25536},
      {UShortFraction, 0.75f, 49152, 0.75f}, {ShortFraction, -0.5f, -32768, -0.5f},
      {Double, 0.1f, static_cast<double>(0.1f), 0.1f},
      {Int, -7.9f, -7, -7},         {Float, 1.25f, 1.25, 1.25f},
  };
  for (const StoreCase& c : cases) {
    // Eight bytes hold the widest sample, a Double.
    uint8_t sample[8] = {};
    FloatToSample(c.type)(sample, &c.value);
    EXPECT_EQ(StoredValue(c.type, sample), c.stored) << "type " << c.type << " value " << c.value;
    float back = 0;
    SampleToFloat(c.type)(&back, sample);
    EXPECT_EQ(back, c.readBack) << "type " << c.type;
  }
}

TEST(KyImage, TruncToInt32NeverOverflows) {
  // This is the largest float below 2^31, the last one that still converts. Larger values and NaN
  // give INT32_MIN, where a plain cast would be undefined.
  EXPECT_EQ(TruncToInt32(2147483520.0f), 2147483520);
  EXPECT_EQ(TruncToInt32(3e9f), INT32_MIN);
  EXPECT_EQ(TruncToInt32(std::numeric_limits<float>::quiet_NaN()), INT32_MIN);
  EXPECT_EQ(TruncToInt32(-2.9), -2);
}

TEST(KyImage, GetAndSetPixelRoundTrip) {
  KyImage image(2, 2, 4, UChar, 1);
  const float v[4] = {1, 2, 250, 255};
  image.SetPixel(1, 0, v);
  float got[4];
  image.GetPixel(1, 0, got);
  // Storing what was just read must change nothing, so the byte checked below has been through the
  // conversion twice.
  image.SetPixel(1, 0, got);
  EXPECT_EQ(std::vector<float>(got, got + 4), std::vector<float>(v, v + 4));
  const uint8_t* p = image.PixelAddress(1, 0);
  EXPECT_EQ(p[2], 250);
}

// A one-channel UChar image whose first row is 10, 20, 30 and second row 50, 60, 70.
class Bilinear3x2 : public ::testing::Test {
 protected:
  KyImage image{3, 2, 1, UChar, 0};
  // Rows are written through PixelAddress, so the picture does not depend on how the image spaces
  // its rows.
  void SetUp() override {
    const uint8_t rows[2][3] = {{10, 20, 30}, {50, 60, 70}};
    for (int y = 0; y < 2; ++y) std::memcpy(image.PixelAddress(0, y), rows[y], 3);
  }
  float At(float x, float y) {
    float v;
    image.SampleBilinear(x, y, &v);
    return v;
  }
};

// Past the last column or row the coordinate is clamped, but below zero the first cell's slope is
// carried on: at x = -0.5 the result is 10 - 0.5 * 10 = 5. At (1.5, -0.5) the two rows give 25 and
// 65, and 25 - 0.5 * 40 = 5.
TEST_F(Bilinear3x2, EdgesClampHighAndExtrapolateLow) {
  struct { float x, y, expected; } cases[] = {
      {0, 0, 10},    {1, 1, 60},     {0.5f, 0, 15},  {-0.5f, 0, 5},
      {2, 0, 30},    {7, 0, 30},     {2, 5, 70},     {0.5f, 0.5f, 35},
      {1.5f, -0.5f, 5},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(At(c.x, c.y), c.expected) << c.x << "," << c.y;
}

// Every coordinate at or past the last column or row reads the last one, however far
// off: beyond the range of an int as well.
TEST_F(Bilinear3x2, FarCoordinatesStillReadTheLastColumnAndRow) {
  struct { float x, y, expected; } cases[] = {
      {3e9f, 0, 30}, {0, 1e10f, 50}, {1e30f, 1e30f, 70}, {0.5f, 4e9f, 55},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(At(c.x, c.y), c.expected) << c.x << "," << c.y;

  // All four pixels hold the same vector, so the check does not depend on which of them a far
  // coordinate reads.
  KyImage flow(2, 2, 2, Float, 0);
  const float vec[2] = {1.5f, -2.5f};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) flow.SetPixel(x, y, vec);
  }
  float a = 0, b = 0;
  SampleFlow(flow, 5e9f, 5e9f, &a, &b, 1);
  EXPECT_EQ(a, 1.5f);
  EXPECT_EQ(b, -2.5f);
}

TEST(KyImage, SampleBilinearMatchesOnEveryType) {
  for (int t = 0; t < kPixelTypeCount; ++t) {
    // The row order alternates with the type number, so both orders are sampled along the way.
    KyImage image(2, 2, 2, t, t % 2);
    // The centre weighs the corners equally: (0 + 8 + 16 + 24) / 4 = 12. The second channel is
    // constant and would show a mix-up between channels.
    const float corner[4][2] = {{0, 4}, {8, 4}, {16, 4}, {24, 4}};
    image.SetPixel(0, 0, corner[0]);
    image.SetPixel(1, 0, corner[1]);
    image.SetPixel(0, 1, corner[2]);
    image.SetPixel(1, 1, corner[3]);
    if (t == ShortFraction || t == UShortFraction) continue;  // fractions hold only < 1
    float v[2];
    image.SampleBilinear(0.5f, 0.5f, v);
    EXPECT_FLOAT_EQ(v[0], 12) << "type " << t;
    EXPECT_FLOAT_EQ(v[1], 4) << "type " << t;
  }
}

// Wrapped memory need not be aligned for its sample type.
TEST(KyImage, SampleBilinearReadsUnalignedFloatMemory) {
  // The array starts on a multiple of 4, so the samples at bytes + 1 are certain to be misaligned
  // for a float.
  alignas(4) uint8_t bytes[1 + 2 * 2 * sizeof(float)];
  const float corners[4] = {0, 8, 16, 24};
  std::memcpy(bytes + 1, corners, sizeof corners);
  KyImage image(bytes + 1, 2, 2, 1, Float, 0);
  float v = -1;
  image.SampleBilinear(0.5f, 0.5f, &v);
  EXPECT_EQ(v, 12.0f);
}

// In a UShort flow image 32767 means no movement, and the last argument is the range: (65534 -
// 32767) / 32767 * 8 = 8, and a stored 0 gives -8. Uniform images keep the sampling position out
// of the result.
TEST(SampleFlow, DecodesUShortAroundTheMiddleAndFloatsAsTheyAre) {
  KyImage encoded(2, 2, 2, UShort, 0);
  const uint16_t zero[2] = {32767, 32767}, plus[2] = {65534, 0};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) std::memcpy(encoded.PixelAddress(x, y), zero, 4);
  }
  float a = -1, b = -1;
  SampleFlow(encoded, 0.3f, 0.7f, &a, &b, 8);
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(b, 0.0f);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) std::memcpy(encoded.PixelAddress(x, y), plus, 4);
  }
  SampleFlow(encoded, 0.3f, 0.7f, &a, &b, 8);
  EXPECT_FLOAT_EQ(a, 8.0f);
  EXPECT_FLOAT_EQ(b, -8.0f);

  KyImage flow(2, 2, 2, Float, 0);
  const float vec[2] = {1.5f, -2.5f};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) flow.SetPixel(x, y, vec);
  }
  // Float vectors are taken as they are, so the range of 100 must have no effect.
  SampleFlow(flow, 0.5f, 0.5f, &a, &b, 100);
  EXPECT_EQ(a, 1.5f);
  EXPECT_EQ(b, -2.5f);

  KyImage other(2, 2, 2, UChar, 0);
  std::memset(other.data, 9, 8);
  // The marker value shows that a type other than UShort or Float leaves both outputs unwritten;
  // callers must set them beforehand.
  a = b = 42;
  SampleFlow(other, 0.5f, 0.5f, &a, &b, 1);
  EXPECT_EQ(a, 42);
  EXPECT_EQ(b, 42);
}

}  // namespace
}  // namespace vellicor
