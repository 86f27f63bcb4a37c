// Copies, conversions and whole-image passes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "image/KyImage.h"
#include "image/Progress.h"
#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

using vellicor::test::CaptureStderr;

// GetPixel writes one float per channel, so the buffer has to hold all of them even though one is
// returned. The index c must be below the image's channel count.
float At(const KyImage& image, int x, int y, int c = 0) {
  std::vector<float> v(static_cast<size_t>(image.channels));
  image.GetPixel(x, y, v.data());
  return v[static_cast<size_t>(c)];
}

// Gives every channel the same value, so a later check may read whichever channel it likes.
void Set(KyImage& image, int x, int y, float value) {
  std::vector<float> v(static_cast<size_t>(image.channels), value);
  image.SetPixel(x, y, v.data());
}

TEST(RGBAtoARGB, MovesTheLastChannelToTheFront) {
  KyImage image(2, 2, 4, UChar, 0);
  const uint8_t rgba[4] = {10, 20, 30, 40};
  image.Fill(rgba);
  // The last two arguments are the far corner and belong to the rectangle: this covers column 1 in
  // rows 0 and 1. Pixel (1, 1) is therefore reordered, while (0, 1) keeps its bytes.
  image.RGBAtoARGB(1, 0, 1, 1);
  const uint8_t* done = image.PixelAddress(1, 1);
  EXPECT_EQ(std::vector<int>(done, done + 4), (std::vector<int>{40, 10, 20, 30}));
  const uint8_t* untouched = image.PixelAddress(0, 1);
  EXPECT_EQ(std::vector<int>(untouched, untouched + 4), (std::vector<int>{10, 20, 30, 40}));
}

TEST(RGBAtoARGB, RefusesOtherImages) {
  // Each pair breaks one condition only, first the channel count and then the type. The unary plus
  // turns the enumerator into the int that the constructor takes.
  for (auto [channels, type] : {std::pair{3, +UChar}, std::pair{4, +Float}}) {
    KyImage image(2, 2, channels, type, 0);
    std::memset(image.data, 1, static_cast<size_t>(image.rowBytes) * 2);
    const std::string err = CaptureStderr([&] { image.RGBAtoARGB(0, 0, 1, 1); });
    EXPECT_EQ(err, "RGBAtoARGB is currently designed to only work on 4chan UChar images\n");
    for (int i = 0; i < image.rowBytes * 2; ++i) ASSERT_EQ(image.data[i], 1);
  }
}

TEST(CopyTranspose, SwapsCoordinates) {
  // Source and target use opposite row orders, so the transpose has to work in image coordinates
  // and not in memory order. The value 10 * x + y differs for each pixel; target (2, 4) must hold
  // the 42 of source (4, 2).
  KyImage source(5, 3, 2, UShort, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) Set(source, x, y, static_cast<float>(10 * x + y));
  KyImage target(3, 5, 2, UShort, 0);
  target.CopyTranspose(source);
  EXPECT_EQ(At(target, 2, 4), At(source, 4, 2));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 3; ++x) ASSERT_EQ(At(target, x, y, 1), At(source, y, x, 1));
}

TEST(CopyTranspose, RefusesMismatchesAndCopiesNothing) {
  KyImage source(5, 3, 1, UChar, 0);
  std::memset(source.data, 9, 15);
  // Each target fails for one reason: its sides are not swapped, its type differs or its channel
  // count differs. All three get the same message.
  KyImage sameShape(5, 3, 1, UChar, 0), otherType(3, 5, 1, UShort, 0),
      otherChannels(3, 5, 2, UChar, 0);
  for (KyImage* target : {&sameShape, &otherType, &otherChannels}) {
    std::memset(target->data, 0, static_cast<size_t>(target->rowBytes) * target->height);
    const std::string err = CaptureStderr([&] { target->CopyTranspose(source); });
    EXPECT_EQ(err, "KyImage::CopyTranspose resolutions don't match\n");
    // The source is filled with 9, so a copy that had started at the first stored pixel would show
    // here.
    EXPECT_EQ(target->data[0], 0);
  }
}

// Values are cut towards zero and wrapped to the target's width: 300 into UChar gives 44, and
// 65536.5 into UShort gives 65536 and then 0. The target is stored bottom-up and the source
// top-down, so pixel (1, 1) lies in a different stored row in each.
TEST(ConvertPartFrom, ConvertsWithoutScalingOrClamping) {
  struct { int to, from; float value, expected; } cases[] = {
      {UChar, Float, 255.9f, 255}, {UChar, UShort, 300, 44},   {UShort, UChar, 200, 200},
      {UChar, UChar, 17, 17},      {UShort, Float, 65536.5f, 0}, {Float, Int, -5, -5},
      {Short, Float, -3.7f, -3},
  };
  for (const auto& c : cases) {
    KyImage source(3, 2, 1, c.from, 0);
    Set(source, 1, 1, c.value);
    KyImage target(3, 2, 1, c.to, 1);
    Set(target, 1, 1, 0);
    target.ConvertPartFrom(0, 0, source, 0, 0, 3, 2);
    EXPECT_EQ(At(target, 1, 1), c.expected) << c.to << " <- " << c.from;
  }
}

TEST(ConvertPartFrom, CopiesBlocksAndKeepsExtraChannels) {
  KyImage source(4, 4, 1, Float, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) Set(source, x, y, static_cast<float>(x + 4 * y));
  KyImage target(3, 3, 2, Float, 0);
  Set(target, 0, 0, -1);
  Set(target, 2, 2, -1);
  // The arguments are the target corner, the source corner and then the block's width and height.
  // Source (2, 2) holds 2 + 4 * 2 = 10 and lands on (1, 1); source (3, 3) holds 15 and lands on
  // (2, 2).
  target.ConvertPartFrom(1, 1, source, 2, 2, 2, 2);
  EXPECT_EQ(At(target, 1, 1, 0), 10);
  EXPECT_EQ(At(target, 2, 2, 0), 15);
  EXPECT_EQ(At(target, 2, 2, 1), -1);  // beyond the source's channels
  EXPECT_EQ(At(target, 0, 0, 0), -1);  // outside the block
}

TEST(ConvertPartFrom, UnsupportedPairLeavesTheImage) {
  KyImage source(2, 2, 1, Char, 0);
  Set(source, 0, 0, 5);
  KyImage target(2, 2, 1, UChar, 0);
  Set(target, 0, 0, 1);
  // Capturing keeps the output of the refused call out of the test log. Its text is not compared;
  // only the unchanged pixel counts.
  CaptureStderr([&] { target.ConvertPartFrom(0, 0, source, 0, 0, 2, 2); });
  EXPECT_EQ(At(target, 0, 0), 1);
}

// Both images have the same type and size, which makes one copy of the whole memory tempting. It
// would turn the picture upside down, because the source keeps row 0 last and the target keeps it
// first.
TEST(ConvertPartFrom, KeepsImageCoordinatesAcrossStorageOrders) {
  KyImage source(2, 3, 4, UChar, 1);
  const uint8_t zero[4] = {}, mark[4] = {1, 2, 3, 4};
  source.Fill(zero);
  std::memcpy(source.PixelAddress(0, 0), mark, 4);
  KyImage target(2, 3, 4, UChar, 0);
  target.ConvertPartFrom(0, 0, source, 0, 0, 2, 3);
  EXPECT_EQ(std::memcmp(target.PixelAddress(0, 0), mark, 4), 0);
  EXPECT_EQ(target.PixelAddress(0, 0), target.data);
}

TEST(Fill, SetsEveryPixel) {
  KyImage image(7, 3, 3, UShort, 1);
  const uint16_t value[3] = {1, 2, 65535};
  image.Fill(value);
  // Compares the 6 bytes of a pixel, three channels of two bytes, at each position.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(std::memcmp(image.PixelAddress(x, y), value, 6), 0);
}

// The difference is stored like any other float, so 10 - 20 in UChar wraps to 246 while Float
// keeps -10.
TEST(Subtract, TruncatesIntoTheDestinationType) {
  struct { int type; float a, b, expected; } cases[] = {
      {UChar, 10, 20, 246}, {Float, 10, 20, -10}, {UShort, 5, 2, 3}};
  for (const auto& c : cases) {
    // The source is larger in width, height and channels, so the pass has to stop at the limits of
    // the image being changed.
    KyImage image(2, 1, 2, c.type, 0), source(3, 2, 3, c.type, 1);
    Set(image, 1, 0, c.a);
    Set(source, 1, 0, c.b);
    image.Subtract(source);
    EXPECT_EQ(At(image, 1, 0, 0), c.expected);
    EXPECT_EQ(At(image, 1, 0, 1), c.expected);
  }
}

// Random samples in -300 .. 70000: wrapping, truncation and sign at every type.
void FillMixed(KyImage& image, unsigned seed) {
  // The generator is seeded on each call, so two images of the same shape and type filled with the
  // same seed are equal byte for byte. The tests below start their expected image that way.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-300.0f, 70000.0f);
  std::vector<float> v(static_cast<size_t>(image.channels));
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      for (float& f : v) f = value(random);
      image.SetPixel(x, y, v.data());
    }
}

// The row loops of ConvertPartFrom and Subtract against the per-sample routines, for
// every pair of pixel types, byte for byte.
TEST(WholeImagePasses, RowLoopsMatchThePerSampleRoutinesForEveryTypePair) {
  for (int to = 0; to < kPixelTypeCount; ++to) {
    for (int from = 0; from < kPixelTypeCount; ++from) {
      SCOPED_TRACE(testing::Message() << "type " << to << " from " << from);
      KyImage source(6, 3, 3, from, 1);
      FillMixed(source, 7u + static_cast<unsigned>(from));

      // Equal fillings mean that the comparison also covers the pixels and the fourth channel
      // outside the block, which must stay as they were.
      KyImage converted(7, 4, 4, to, 0), expected(7, 4, 4, to, 0);
      FillMixed(converted, 3);
      FillMixed(expected, 3);
      const SampleConvertFn convert = SampleConverter(to, from);
      // Without a converter the expected image keeps its filling, so for such a pair the test
      // demands that ConvertPartFrom changes nothing.
      if (convert != nullptr && to != from) {
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) {
              convert(expected.PixelAddress(x + 2, y + 1) + c * expected.bytesPerSample,
                      source.PixelAddress(x + 1, y) + c * source.bytesPerSample);
            }
      }
      CaptureStderr([&] { converted.ConvertPartFrom(2, 1, source, 1, 0, 4, 2); });
      // For equal types the block is copied, but the expected image was not given that copy, so
      // there is nothing to compare.
      if (to != from) {
        EXPECT_TRUE(test::SameBytes(converted, expected));
      }

      KyImage difference(6, 3, 3, to, 0), literal(6, 3, 3, to, 0);
      FillMixed(difference, 5);
      FillMixed(literal, 5);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
          for (int c = 0; c < 3; ++c) {
            uint8_t* d = literal.PixelAddress(x, y) + c * literal.bytesPerSample;
            float a, b;
            SampleToFloat(to)(&a, d);
            SampleToFloat(from)(&b, source.PixelAddress(x, y) + c * source.bytesPerSample);
            // The reference goes through float for both operands and for the difference, even for
            // Int and Double. A row loop that computed in a wider type could round differently and
            // fail the byte comparison.
            const float v = a - b;
            FloatToSample(to)(d, &v);
          }
      difference.Subtract(source);
      EXPECT_TRUE(test::SameBytes(difference, literal));
    }
  }
}

// Blocks of a few hundred kilobytes move rows on all threads between images apart and
// one row after another within one image; both give the bytes of the row loop.
TEST(ConvertPartFrom, LargeBlocksMatchThePerSampleRoutinesAndOverlapsMoveInOrder) {
  KyImage source(301, 907, 3, Float, 1);
  FillMixed(source, 11);
  for (const int to : {Float, UChar}) {
    // Both targets are larger than the block, so a row or column written outside it shows up in
    // the comparison.
    KyImage converted(305, 909, 3, to, 0), expected(305, 909, 3, to, 0);
    FillMixed(converted, 4);
    FillMixed(expected, 4);
    const SampleConvertFn convert = SampleConverter(to, Float);
    for (int y = 0; y < 905; ++y)
      for (int x = 0; x < 300; ++x)
        for (int c = 0; c < 3; ++c) {
          uint8_t* d = expected.PixelAddress(x + 3, y + 2) + c * expected.bytesPerSample;
          const uint8_t* s = source.PixelAddress(x + 1, y + 1) + c * source.bytesPerSample;
          if (convert != nullptr) {
            convert(d, s);
          } else {
            // Reached for Float to Float, where both samples are 4 bytes and are copied without
            // conversion.
            std::memcpy(d, s, 4);
          }
        }
    converted.ConvertPartFrom(3, 2, source, 1, 1, 300, 905);
    EXPECT_TRUE(test::SameBytes(converted, expected)) << to;
  }
  // Down by one row inside one image: the rows move in their order, each taking the row
  // above as the move before it left it.
  KyImage image(300, 900, 1, Float, 0), shifted(300, 900, 1, Float, 0);
  FillMixed(image, 12);
  // Taken before the image is changed below, so both start from the same picture.
  shifted.ConvertPartFrom(0, 0, image, 0, 0, 300, 900);
  image.ConvertPartFrom(0, 1, image, 0, 0, 300, 899);
  for (int y = 1; y < 900; ++y) {
    // Repeats the overlapping move literally, from the top down. Row 1 takes row 0, row 2 then
    // takes the new row 1, and so on, so row 0 ends up in all 900 rows. Moving the rows in another
    // order or on several threads would give other bytes.
    std::memmove(shifted.PixelAddress(0, y), shifted.PixelAddress(0, y - 1), 300 * 4);
  }
  EXPECT_TRUE(test::SameBytes(image, shifted));
}

// Records whether both pointers were equal on each visit: ForEachPixel works on one image and
// passes its pixel as target and as source.
struct CountPixels : PixelOperation {
  int count = 0;
  bool sameAddress = true;
  void Apply(uint8_t* d, const uint8_t* s) override {
    ++count;
    sameAddress = sameAddress && d == s;
  }
};

struct CopyFirstByte : PixelOperation {
  void Apply(uint8_t* d, const uint8_t* s) override { d[0] = s[0]; }
};

TEST(ForEachPixel, VisitsEveryPixelAndReportsPerRowFromSource) {
  test::ProgressRecorder recorder;
  SetProgressReporter(&recorder);
  KyImage image(3, 4, 1, UChar, 0);
  CountPixels counter;
  image.ForEachPixel(counter);
  EXPECT_EQ(counter.count, 12);
  EXPECT_TRUE(counter.sameAddress);
  // The pass over a single image reports no progress. This has to be checked before the second
  // pass, which adds to the same recorder.
  EXPECT_TRUE(recorder.fractions.empty());

  KyImage source(3, 4, 1, UChar, 1);
  // Fills the source in memory order. As it is stored bottom-up, data[0] belongs to pixel (0, 3),
  // so a copy in memory order would fail the two pixel checks at the end.
  for (int i = 0; i < 12; ++i) source.data[i] = static_cast<uint8_t>(i);
  CopyFirstByte copy;
  image.ForEachPixelFrom(source, copy);
  // The recorder is a local object, so it has to be unhooked before the test returns.
  SetProgressReporter(nullptr);
  // One report follows each of the four rows. Quarters are exact in binary, so the floats can be
  // compared for equality.
  EXPECT_EQ(recorder.fractions, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(*image.PixelAddress(2, 0), *source.PixelAddress(2, 0));
  EXPECT_EQ(*image.PixelAddress(0, 3), *source.PixelAddress(0, 3));
}

}  // namespace
}  // namespace vellicor
