#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/FailPoint.h"
#include "image/KyImage.h"
#include "imagefile/TiffReader.h"
#include "imagefile/tests/TiffFixtures.h"

#include <tiffio.h>

namespace vellicor {
namespace {

using test::FixtureDir;
using test::TiffLayout;
using test::WriteTiff;

// Reads a file and returns the KyErr it threw, 0 when none.
int ReadError(const std::string& path) {
  try {
    KyImage image(path.c_str(), 0);
  } catch (KyErr e) {
    return e;
  }
  return 0;
}

TEST(TiffReader, RgbaFileBecomesAlphaFirst) {
  const std::string path = FixtureDir("rgba") + "rgba.tif";
  TiffLayout layout;
  layout.width = 2;
  layout.height = 2;
  layout.samples = 4;
  // First scanline (the top): (10,20,30,255) (1,2,3,4); second: (5,6,7,8) (9,9,9,9).
  layout.pixels = {10, 20, 30, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9};
  ASSERT_TRUE(WriteTiff(path, layout));

  KyImage image(path.c_str(), 0);
  EXPECT_EQ(image.pixelType, UChar);
  EXPECT_EQ(image.channels, 4);
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(image.ownsData, 1);
  EXPECT_EQ(image.rowBytes, 8);
  // No Orientation tag: the first scanline is the top, image row 1.
  const uint8_t* top = image.PixelAddress(0, 1);
  EXPECT_EQ(std::vector<uint8_t>(top, top + 8), (std::vector<uint8_t>{255, 10, 20, 30, 4, 1, 2, 3}));
  const uint8_t* bottom = image.PixelAddress(0, 0);
  EXPECT_EQ(std::vector<uint8_t>(bottom, bottom + 8), (std::vector<uint8_t>{8, 5, 6, 7, 9, 9, 9, 9}));
}

TEST(TiffReader, SixteenBitGreyKeepsItsSamples) {
  const std::string path = FixtureDir("grey16") + "grey16.tif";
  const uint16_t samples[3] = {0x1234, 0xffff, 0x0001};
  TiffLayout layout;
  layout.width = 3;
  layout.bits = 16;
  layout.pixels.resize(sizeof samples);
  std::memcpy(layout.pixels.data(), samples, sizeof samples);
  ASSERT_TRUE(WriteTiff(path, layout));

  KyImage image(path.c_str(), 0);
  EXPECT_EQ(image.pixelType, UShort);
  EXPECT_EQ(image.channels, 1);
  EXPECT_EQ(image.rowBytes, 6);
  for (int x = 0; x < 3; ++x) {
    uint16_t v;
    std::memcpy(&v, image.PixelAddress(x, 0), 2);
    EXPECT_EQ(v, samples[x]) << x;
  }
}

// Scanlines 0, 1, 2 hold the values 10, 20, 30; where each lands depends on the
// Orientation tag, never on how the image stores its rows.
TEST(TiffReader, OrientationDecidesTheRowOrder) {
  struct Case {
    int orientation;
    int bottomUp;
    int row0, row1, row2;  // values read back at image rows 0, 1, 2
  } cases[] = {
      {0, 0, 30, 20, 10},  // no tag: first scanline is the top
      {0, 1, 30, 20, 10},
      {1, 0, 30, 20, 10},  // top-left
      {4, 0, 10, 20, 30},  // bottom-left: first scanline is the bottom
      {4, 1, 10, 20, 30},
      {2, 0, 30, 20, 10},  // any other value reads as top-left
  };
  const std::string dir = FixtureDir("orientation");
  for (const Case& c : cases) {
    const std::string path = dir + "o" + std::to_string(c.orientation) + ".tif";
    TiffLayout layout;
    layout.width = 2;
    layout.height = 3;
    layout.orientation = c.orientation;
    layout.pixels = {10, 11, 20, 21, 30, 31};
    ASSERT_TRUE(WriteTiff(path, layout));
    KyImage image(path.c_str(), c.bottomUp);
    SCOPED_TRACE(::testing::Message() << "orientation " << c.orientation << " bottomUp " << c.bottomUp);
    EXPECT_EQ(image.bottomUp, c.bottomUp);
    EXPECT_EQ(*image.PixelAddress(0, 0), c.row0);
    EXPECT_EQ(*image.PixelAddress(0, 1), c.row1);
    EXPECT_EQ(*image.PixelAddress(0, 2), c.row2);
    EXPECT_EQ(*image.PixelAddress(1, 2), c.row2 + 1);
    // The storage follows bottomUp: the first stored row is image row 0 or the last.
    EXPECT_EQ(image.data[0], c.bottomUp ? c.row2 : c.row0);
  }
}

TEST(TiffReader, MissingFileLeavesTheImageEmpty) {
  const std::string dir = FixtureDir("missing");
  EXPECT_EQ(ReadError(dir + "nothing.tif"), KyErrFile);

  // Reading over an image that owns pixels frees them first, and a failure leaves
  // nothing behind (the sanitizer build checks for leaks).
  KyImage image(4, 4, 1, UChar, 0);
  try {
    ReadTIFF(image, (dir + "nothing.tif").c_str());
    FAIL() << "no error";
  } catch (KyErr e) {
    EXPECT_EQ(e, KyErrFile);
  }
  EXPECT_EQ(image.data, nullptr);
  EXPECT_EQ(image.ownsData, 0);
  EXPECT_EQ(image.width, 0);
  EXPECT_EQ(image.height, 0);
  EXPECT_EQ(ReadError(""), KyErrFile);
}

// Files the reader cannot place into packed rows, and broken files: all KyErr 2, all
// before libtiff writes into memory that is not a row, none leaking. libtiff itself
// opens most of them: their refusal is the reader's own.
TEST(TiffReader, RefusesFilesItCannotPlaceSafely) {
  const std::string dir = FixtureDir("malformed");
  struct Patch {
    uint16_t tag;
    uint32_t value;
  };
  struct Case {
    const char* name;
    TiffLayout layout;
    std::vector<Patch> patches;
    long truncateTo;  // 0: keep the whole file
    bool libtiffOpens = true;
  };
  auto layout = [](uint32_t w, uint32_t h, uint16_t samples, uint16_t bits) {
    TiffLayout s;
    s.width = w;
    s.height = h;
    s.samples = samples;
    s.bits = bits;
    s.pixels.assign(static_cast<size_t>(w) * h * samples * 4, 200);
    return s;
  };
  std::vector<Case> cases;
  cases.push_back({"header_only", layout(8, 8, 1, 8), {}, 8, false});
  {
    // The strip ends after 10 of its 64 rows.
    TiffLayout s = layout(64, 64, 1, 8);
    s.rowsToWrite = 10;
    cases.push_back({"short_strip", s, {}, 0});
  }
  cases.push_back({"bits4", layout(8, 8, 1, 4), {}, 0});
  cases.push_back({"bits32", layout(8, 8, 1, 32), {}, 0});
  cases.push_back({"bits1", layout(8, 8, 1, 1), {}, 0});
  {
    TiffLayout s = layout(8, 8, 3, 8);
    s.separatePlanes = true;
    cases.push_back({"planar2", s, {}, 0});
  }
  {
    TiffLayout s = layout(32, 32, 1, 8);
    s.tiled = true;
    cases.push_back({"tiled", s, {}, 0});
  }
  {
    TiffLayout s = layout(4, 4, 3, 8);
    s.subsampled = true;
    cases.push_back({"scanline_not_a_row", s, {}, 0});
  }
  // libtiff refuses a zero size itself; the reader's own check stays as a second guard.
  cases.push_back({"width0", layout(4, 4, 1, 8), {{TIFFTAG_IMAGEWIDTH, 0}}, 0, false});
  cases.push_back({"height0", layout(4, 4, 1, 8), {{TIFFTAG_IMAGELENGTH, 0}}, 0, false});
  // 65536 x 65537 bytes: more than 32 bits can count.
  cases.push_back({"size_overflows", layout(4, 4, 1, 8),
                   {{TIFFTAG_IMAGEWIDTH, 65536}, {TIFFTAG_IMAGELENGTH, 65537}}, 0});
  // One row of 2^31 x 4 x 2 bytes.
  cases.push_back({"row_overflows", layout(1, 1, 4, 16), {{TIFFTAG_IMAGEWIDTH, 0x80000000u}}, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + c.name + ".tif";
    ASSERT_TRUE(WriteTiff(path, c.layout));
    for (const Patch& p : c.patches) ASSERT_TRUE(test::PatchTag(path, p.tag, p.value));
    if (c.truncateTo > 0) test::Truncate(path, c.truncateTo);
    EXPECT_EQ(test::LibtiffOpens(path), c.libtiffOpens);
    EXPECT_EQ(ReadError(path), KyErrFile);
  }
}

// A header may promise any size; the pixels are allocated only once the strips are
// known to hold them. With every allocation refused, a file refused for its strips
// answers KyErr 2 having asked for nothing: a 200-byte file once took 1.87 GB.
TEST(TiffReader, ChecksThePromisedSizeAgainstTheStripsBeforeAllocating) {
  const std::string dir = FixtureDir("promises");
  struct Patch {
    uint16_t tag;
    uint32_t value;
  };
  struct Case {
    const char* name;
    uint16_t compression;
    uint32_t width, height;  // patched into the header: 0 keeps the written size
    uint16_t patchTag;       // and one more tag, 0 for none
    uint32_t patchValue;
  } cases[] = {
      // 40000 x 46750 bytes from one strip of 16: within every int, 1.87 GB.
      {"uncompressed_bomb", COMPRESSION_NONE, 40000, 46750, TIFFTAG_ROWSPERSTRIP, 46750},
      {"deflate_bomb", COMPRESSION_ADOBE_DEFLATE, 40000, 46750, TIFFTAG_ROWSPERSTRIP, 46750},
      {"lzw_bomb", COMPRESSION_LZW, 40000, 46750, TIFFTAG_ROWSPERSTRIP, 46750},
      {"packbits_bomb", COMPRESSION_PACKBITS, 40000, 46750, TIFFTAG_ROWSPERSTRIP, 46750},
      // The header's size, but the strip starts past the end of the file.
      {"strip_past_the_end", COMPRESSION_ADOBE_DEFLATE, 0, 0, TIFFTAG_STRIPOFFSETS, 1u << 30},
      {"more_rows_than_strips", COMPRESSION_NONE, 0, 4000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + c.name + ".tif";
    TiffLayout layout;
    layout.width = 4;
    layout.height = 4;
    layout.compression = c.compression;
    layout.pixels.assign(16, 7);
    ASSERT_TRUE(WriteTiff(path, layout));
    const Patch patches[] = {{TIFFTAG_IMAGEWIDTH, c.width},
                             {TIFFTAG_IMAGELENGTH, c.height},
                             {c.patchTag, c.patchValue}};
    for (const Patch& p : patches) {
      if (p.tag != 0 && p.value != 0) {
        ASSERT_TRUE(test::PatchTag(path, p.tag, p.value));
      }
    }
    EXPECT_TRUE(test::LibtiffOpens(path));
    FailAllocationsFrom(1, true);
    const int error = ReadError(path);
    const long asked = AllocationsCounted();
    StopFailingAllocations();
    EXPECT_EQ(error, KyErrFile);
    EXPECT_EQ(asked, 0);
  }
}

// Compression may expand a strip a thousandfold and more: a picture of one value in few
// bytes, in one strip or many, reads as written.
TEST(TiffReader, ReadsDenselyCompressedPictures) {
  const std::string dir = FixtureDir("compressed");
  struct Case {
    const char* name;
    uint16_t compression;
    uint32_t width, height, rowsPerStrip;
    uint16_t samples, bits;
    bool pattern;  // false: every byte 0
  } cases[] = {
      {"deflate_flat", COMPRESSION_ADOBE_DEFLATE, 3000, 2000, 0, 1, 8, false},
      {"lzw_flat", COMPRESSION_LZW, 3000, 2000, 0, 1, 8, false},
      {"packbits_flat", COMPRESSION_PACKBITS, 1024, 1024, 0, 1, 8, false},
      {"deflate_flat_16bit_strips", COMPRESSION_ADOBE_DEFLATE, 999, 700, 64, 4, 16, false},
      {"lzw_pattern_strips", COMPRESSION_LZW, 37, 29, 5, 3, 8, true},
      {"none_pattern_strips", COMPRESSION_NONE, 37, 29, 4, 2, 16, true},
      // A scheme without a known worst case: far denser than the others.
      {"zstd_flat", COMPRESSION_ZSTD, 3000, 2000, 0, 1, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!TIFFIsCODECConfigured(c.compression)) {
      std::printf("%s: this libtiff has no such codec\n", c.name);
      continue;
    }
    const std::string path = dir + c.name + ".tif";
    TiffLayout layout;
    layout.width = c.width;
    layout.height = c.height;
    layout.rowsPerStrip = c.rowsPerStrip;
    layout.samples = c.samples;
    layout.bits = c.bits;
    layout.compression = c.compression;
    layout.pixels.resize(static_cast<size_t>(c.width) * c.height * c.samples * c.bits / 8);
    for (size_t i = 0; i < layout.pixels.size() && c.pattern; ++i) {
      layout.pixels[i] = static_cast<uint8_t>(i * 7 + i / 13);
    }
    ASSERT_TRUE(WriteTiff(path, layout));
    KyImage image(path.c_str(), 0);
    ASSERT_EQ(image.width, static_cast<int>(c.width));
    ASSERT_EQ(image.height, static_cast<int>(c.height));
    const size_t row = static_cast<size_t>(image.rowBytes);
    bool same = true;
    for (int y = 0; y < image.height && same; ++y) {
      // The first scanline is the top, image row height - 1.
      const uint8_t* written = layout.pixels.data() + row * static_cast<size_t>(y);
      same = std::memcmp(image.PixelAddress(0, image.height - 1 - y), written, row) == 0;
    }
    EXPECT_TRUE(same);
  }
}

// The same file with the good layouts reads: the checks refuse only what they must.
TEST(TiffReader, AcceptsEveryPackedLayout) {
  const std::string dir = FixtureDir("layouts");
  struct Case {
    uint16_t samples, bits;
    int pixelType;
  } cases[] = {{1, 8, UChar}, {2, 8, UChar}, {3, 8, UChar}, {4, 8, UChar},
               {1, 16, UShort}, {3, 16, UShort}, {4, 16, UShort}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.samples << " x " << c.bits);
    const std::string path =
        dir + std::to_string(c.samples) + "_" + std::to_string(c.bits) + ".tif";
    TiffLayout layout;
    layout.width = 5;
    layout.height = 3;
    layout.samples = c.samples;
    layout.bits = c.bits;
    for (size_t i = 0; i < 5u * 3 * c.samples * c.bits / 8; ++i) {
      layout.pixels.push_back(static_cast<uint8_t>(i));
    }
    ASSERT_TRUE(WriteTiff(path, layout));
    KyImage image(path.c_str(), 0);
    EXPECT_EQ(image.pixelType, c.pixelType);
    EXPECT_EQ(image.channels, c.samples);
    EXPECT_EQ(image.rowBytes, 5 * c.samples * c.bits / 8);
    // Four 8-bit channels are rotated; everything else is the file's bytes.
    const uint8_t* first = image.PixelAddress(0, 2);
    if (c.samples == 4 && c.bits == 8) {
      EXPECT_EQ(first[0], 3);
      EXPECT_EQ(first[1], 0);
    } else {
      EXPECT_EQ(first[0], 0);
      EXPECT_EQ(first[1], 1);
    }
  }
}

}  // namespace
}  // namespace vellicor
