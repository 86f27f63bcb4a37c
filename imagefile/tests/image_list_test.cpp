#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/KyImage.h"
#include "imagefile/ImageList.h"
#include "imagefile/tests/TiffFixtures.h"

namespace vellicor {
namespace {

using test::FixtureDir;
using test::TiffLayout;
using test::WriteTiff;

TiffLayout Grey(uint32_t width, uint32_t height, uint8_t seed) {
  TiffLayout layout;
  layout.width = width;
  layout.height = height;
  for (uint32_t i = 0; i < width * height; ++i) layout.pixels.push_back(static_cast<uint8_t>(seed + i));
  return layout;
}

int ListError(const std::string& prefix, const std::string& suffix) {
  try {
    ImageList list(prefix.c_str(), suffix.c_str());
  } catch (KyErr e) {
    return e;
  }
  return 0;
}

TEST(ImageList, NumberedFilesStopAtTheFirstGap) {
  const std::string b = FixtureDir("series") + "b";
  ASSERT_TRUE(WriteTiff(b + "0000.tif", Grey(6, 4, 0)));
  ASSERT_TRUE(WriteTiff(b + "0001.tif", Grey(3, 2, 50)));
  ASSERT_TRUE(WriteTiff(b + "0003.tif", Grey(1, 1, 90)));

  ImageList list(b.c_str(), ".tif");
  ASSERT_EQ(list.count, 2);
  // Each file transposed: 6 x 4 becomes 4 x 6.
  EXPECT_EQ(list.width, 4);
  EXPECT_EQ(list.height, 6);
  EXPECT_EQ(list.lastColumn, 3);
  EXPECT_EQ(list.lastRow, 5);
  EXPECT_EQ(list.images[1]->width, 2);
  EXPECT_EQ(list.images[1]->height, 3);
  for (int i = 0; i < list.count; ++i) {
    EXPECT_EQ(list.images[i]->ownsData, 1);
    EXPECT_EQ(list.images[i]->bottomUp, 0);
  }
}

TEST(ImageList, EachFileIsTransposed) {
  const std::string b = FixtureDir("transpose") + "t";
  TiffLayout layout;
  layout.width = 40;
  layout.height = 10;
  layout.samples = 4;
  for (int i = 0; i < 40 * 10 * 4; ++i) layout.pixels.push_back(static_cast<uint8_t>(i * 7 + i / 40));
  ASSERT_TRUE(WriteTiff(b + "0000.tif", layout));

  ImageList list(b.c_str(), ".tif");
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.width, 10);
  EXPECT_EQ(list.height, 40);
  const KyImage file((b + "0000.tif").c_str(), 0);
  const KyImage& image = *list.images[0];
  ASSERT_EQ(image.channels, 4);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 10; ++x) {
      for (int c = 0; c < 4; ++c) {
        ASSERT_EQ(image.PixelAddress(x, y)[c], file.PixelAddress(y, x)[c]) << x << "," << y;
      }
    }
  }
}

TEST(ImageList, FailuresThrowAndLeaveNothing) {
  const std::string dir = FixtureDir("list_failures");
  // First file missing, even when later ones exist.
  ASSERT_TRUE(WriteTiff(dir + "a0001.tif", Grey(2, 2, 0)));
  EXPECT_EQ(ListError(dir + "a", ".tif"), KyErrFile);

  // A later file that is not a picture: the images already read are released.
  ASSERT_TRUE(WriteTiff(dir + "c0000.tif", Grey(2, 2, 0)));
  ASSERT_TRUE(WriteTiff(dir + "c0001.tif", Grey(2, 2, 0)));
  std::FILE* junk = std::fopen((dir + "c0002.tif").c_str(), "wb");
  ASSERT_NE(junk, nullptr);
  std::fputs("not an image", junk);
  std::fclose(junk);
  EXPECT_EQ(ListError(dir + "c", ".tif"), KyErrFile);

  // A name that does not fit in 256 characters counts as a file that cannot be opened.
  EXPECT_EQ(ListError(dir + std::string(300, 'x'), ".tif"), KyErrFile);
  // A suffix that makes later names too long ends the series there.
  const std::string d = dir + "d";
  const std::string suffix(256 - d.size() - 5, 's');  // "0000" + suffix + zero = 256
  ASSERT_TRUE(WriteTiff(d + "0000" + suffix, Grey(2, 2, 0)));
  ImageList fits(d.c_str(), suffix.c_str());
  EXPECT_EQ(fits.count, 1);
  EXPECT_EQ(ListError(d, suffix + "s"), KyErrFile);
}

TEST(ImageList, ViewsShareThePixelsAndNeverFreeThem) {
  std::vector<uint8_t> pixels(4 * 3 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
  KyImage level0(pixels.data(), 4, 3, 4, UChar, 0);
  KyImage level1(pixels.data() + 16, 2, 1, 4, UChar, 0);
  KyImage owned(3, 2, 1, UShort, 1);  // bottom-up and owning its pixels
  KyImage* sources[] = {&level0, &level1, &owned};

  auto* list = new ImageList(3, sources);
  ASSERT_EQ(list->count, 3);
  EXPECT_EQ(list->width, 4);
  EXPECT_EQ(list->height, 3);
  EXPECT_EQ(list->lastColumn, 3);
  EXPECT_EQ(list->lastRow, 2);
  for (int i = 0; i < 3; ++i) {
    const KyImage& view = *list->images[i];
    const KyImage& source = *sources[i];
    SCOPED_TRACE(i);
    EXPECT_NE(&view, &source);
    EXPECT_EQ(view.data, source.data);
    EXPECT_EQ(view.ownsData, 0);
    EXPECT_EQ(view.width, source.width);
    EXPECT_EQ(view.height, source.height);
    EXPECT_EQ(view.rowBytes, source.rowBytes);
    EXPECT_EQ(view.channels, source.channels);
    EXPECT_EQ(view.pixelType, source.pixelType);
    // The same picture, whichever way the source stores its rows.
    EXPECT_EQ(view.PixelAddress(1, 0), source.PixelAddress(1, 0));
  }

  // A list of views onto a list, then both gone: the pixels are still there and the
  // owning image frees its own (the sanitizer build would report a double free).
  auto* copy = new ImageList(*list);
  EXPECT_EQ(copy->count, 3);
  EXPECT_EQ(copy->images[2]->data, owned.data);
  EXPECT_NE(copy->images[0], list->images[0]);
  delete list;
  delete copy;
  for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], static_cast<uint8_t>(i));
  EXPECT_EQ(level0.data, pixels.data());

  ImageList empty(0, sources);
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.images, nullptr);
  EXPECT_EQ(empty.width, 0);
  EXPECT_EQ(empty.height, 0);
}

}  // namespace
}  // namespace vellicor
