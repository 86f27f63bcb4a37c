#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "brushes/BrushData.h"
#include "brushes/BrushLibrary.h"
#include "imagefile/ImageList.h"
#include "strokes/StrokeRenderer.h"

namespace vellicor {
namespace {

struct Expected {
  int family, brush, width, height, levels;
};
constexpr Expected kExpected[] = {
    {0, 0, 250, 177, 7}, {0, 1, 250, 160, 7}, {1, 0, 126, 57, 4}, {1, 1, 209, 57, 4},
    {1, 2, 181, 65, 4},  {1, 3, 157, 57, 4},  {1, 4, 177, 72, 4}, {1, 5, 192, 68, 4},
    {1, 6, 152, 56, 4},  {1, 7, 131, 57, 4},
};

const uint8_t* Pixel(const KyImage& image, int x, int y) { return image.PixelAddress(x, y); }

TEST(BuiltInBrushes, HaveTheirStructure) {
  std::size_t bytes = 0;
  int images = 0;
  const uint8_t* next = brushdata::gBrushPixels;
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(::testing::Message() << "family " << e.family << " brush " << e.brush);
    const ImageList& brush = *FamilyBrushes(e.family)[e.brush];
    ASSERT_EQ(brush.count, e.levels);
    EXPECT_EQ(brush.width, e.width);
    EXPECT_EQ(brush.height, e.height);
    int w = e.width, h = e.height;
    for (int l = 0; l < brush.count; ++l, w /= 2, h /= 2) {
      const KyImage& level = *brush.images[l];
      EXPECT_EQ(level.width, w);
      EXPECT_EQ(level.height, h);
      EXPECT_EQ(level.channels, 4);
      EXPECT_EQ(level.pixelType, UChar);
      EXPECT_EQ(level.bottomUp, 0);
      EXPECT_EQ(level.ownsData, 0);
      EXPECT_EQ(level.rowBytes, w * 4);
      // Packed one after another in the static data, never copied.
      EXPECT_EQ(level.data, next);
      next += static_cast<std::size_t>(w) * h * 4;
      bytes += static_cast<std::size_t>(w) * h * 4;
      ++images;
    }
  }
  EXPECT_EQ(images, 46);
  EXPECT_EQ(bytes, 880448u);
  EXPECT_EQ(sizeof brushdata::gBrushPixels, 880448u);
}

// The generator's output is part of how paintings look: it must be the same bytes on
// every machine and change only on purpose (then update the sum here).
TEST(BuiltInBrushes, AreTheGeneratorsBytes) {
  FamilyIndex("oily");  // rotated by now: hash in the stored red-green-blue-alpha order
  uint64_t hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < brushdata::kTotalBytes; i += 4) {
    const uint8_t* p = brushdata::gBrushPixels + i;
    const uint8_t rgba[4] = {p[1], p[2], p[3], p[0]};
    for (uint8_t b : rgba) hash = (hash ^ b) * 1099511628211ull;
  }
  EXPECT_EQ(hash, 0xbbdd87e031152dfbull) << std::hex << hash;
}

TEST(BuiltInBrushes, RotateToAlphaFirstOnce) {
  // Oily alpha is 255 and blue a trace; chalk alpha is 0 with equal red, green and blue.
  // After any number of family calls, byte 0 still holds the alpha.
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(IsBuiltInFamily("chalk"), 1);
    const KyImage& oily = *FamilyBrushes(0)[0]->images[0];
    EXPECT_EQ(Pixel(oily, 0, 0)[0], 255);
    EXPECT_EQ(Pixel(oily, 125, 88)[0], 255);
    const KyImage& chalk = *FamilyBrushes(1)[0]->images[0];
    const uint8_t* c = Pixel(chalk, 63, 28);
    EXPECT_EQ(c[0], 0);
    EXPECT_GT(c[1], 0);
    EXPECT_EQ(c[1], c[2]);
    EXPECT_EQ(c[1], c[3]);
  }
}

// What the renderer reads of every brush: the channels as their family needs them,
// marks that fade out before the image's border (no rectangle shows), and a mip chain
// that reduces the level above without thinning its full parts.
TEST(BuiltInBrushes, LookLikeBrushMarks) {
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(::testing::Message() << "family " << e.family << " brush " << e.brush);
    const ImageList& brush = *FamilyBrushes(e.family)[e.brush];
    const KyImage& top = *brush.images[0];
    // Coverage summed over the middle third of the rows and over the outer sixths, and
    // over the body: the middle rows from an eighth to half of the length.
    double red = 0, green = 0, centre = 0, outer = 0, body = 0;
    int border = 0, bodyPixels = 0;
    for (int y = 0; y < top.height; ++y) {
      const bool inCentre = y >= top.height / 3 && y < 2 * top.height / 3;
      const bool inOuter = y < top.height / 6 || y >= top.height - top.height / 6;
      for (int x = 0; x < top.width; ++x) {
        const uint8_t* p = Pixel(top, x, y);
        red += p[1];
        green += p[2];
        if (inCentre) centre += p[1];
        if (inOuter) outer += p[1];
        if (inCentre && x >= top.width / 8 && x < top.width / 2) {
          body += p[1];
          ++bodyPixels;
        }
        if (x == 0 || y == 0 || x == top.lastColumn || y == top.lastRow) {
          border = std::max<int>(border, p[1]);
        }
        if (e.family == 0) {
          ASSERT_EQ(p[0], 255);
          ASSERT_LE(p[3], 8);
          ASSERT_LE(p[2], p[1]);  // the second colour only where there is paint
        } else {
          ASSERT_EQ(p[0], 0);
          ASSERT_EQ(p[1], p[2]);
          ASSERT_EQ(p[1], p[3]);
        }
      }
    }
    EXPECT_LT(border, 24);
    // Denser in the middle of the mark than at its sides (the outer band has half the rows).
    EXPECT_GT(centre, 3.0 * outer);
    if (e.family == 0) {
      EXPECT_EQ(body / bodyPixels, 255.0);  // a loaded brush covers fully
      EXPECT_GT(green, 0.03 * red);         // streaks are there
      EXPECT_LT(green, 0.3 * red);          // and sparse
    } else {
      EXPECT_GT(body / bodyPixels, 90.0);
    }

    // Each level is the mean of the paint above before it was held to full, so it never
    // holds less than the mean of the bytes above (and no more than their most), and the
    // full parts stay full where they meet the soft ones.
    for (int l = 1; l < brush.count; ++l) {
      const KyImage& above = *brush.images[l - 1];
      const KyImage& level = *brush.images[l];
      int full = 0, fullAbove = 0;
      for (int y = 0; y < level.height; ++y) {
        for (int x = 0; x < level.width; ++x) {
          for (int c = 0; c < 4; ++c) {
            const uint8_t block[4] = {Pixel(above, 2 * x, 2 * y)[c], Pixel(above, 2 * x + 1, 2 * y)[c],
                                      Pixel(above, 2 * x, 2 * y + 1)[c],
                                      Pixel(above, 2 * x + 1, 2 * y + 1)[c]};
            const int sum = block[0] + block[1] + block[2] + block[3];
            const int most = *std::max_element(block, block + 4);
            const int value = Pixel(level, x, y)[c];
            ASSERT_GE(value, (sum + 2) / 4 - 1) << "level " << l << " " << x << "," << y;
            ASSERT_LE(value, most) << "level " << l << " " << x << "," << y;
            if (c == 1) {
              full += value == 255;
              fullAbove += sum == 4 * 255;
            }
          }
        }
      }
      EXPECT_GT(full, fullAbove) << "level " << l;
    }
  }
}

TEST(BrushFamilies, AnswerByExactName) {
  struct Case {
    const char* name;
    int builtIn, index;
  } cases[] = {{"oily", 1, 0}, {"chalk", 1, 1}, {"Oily", 0, -1}, {"CHALK", 0, -1},
               {"oily ", 0, -1}, {"", 0, -1}, {"watercolor", 0, -1}, {nullptr, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(IsBuiltInFamily(c.name), c.builtIn);
    EXPECT_EQ(FamilyIndex(c.name), c.index);
  }
  EXPECT_STREQ(FamilyName(0), "oily");
  EXPECT_STREQ(FamilyName(1), "chalk");
  EXPECT_EQ(FamilyName(2), nullptr);
  EXPECT_EQ(FamilyName(-1), nullptr);
  EXPECT_EQ(FamilyBrushCount(0), 2);
  EXPECT_EQ(FamilyBrushCount(1), 8);
  EXPECT_EQ(FamilyBrushCount(2), 0);
  EXPECT_EQ(FamilyBrushes(2), nullptr);
  EXPECT_EQ(FamilyBrushes(-1), nullptr);
}

TEST(BrushLibrary, ListsTheBuiltInFamilies) {
  BrushLibrary library;
  EXPECT_EQ(library.familyCount, 2);
  EXPECT_STREQ(library.names[1], "oily");
  EXPECT_STREQ(library.names[2], "chalk");
  EXPECT_NE(library.names[1], FamilyName(0));  // its own copies
  EXPECT_EQ(library.brushCounts[1], 2);
  EXPECT_EQ(library.brushCounts[2], 8);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(library.firstSlot[i], -1);
  EXPECT_EQ(library.BrushSlot("oily", 1), -1);  // not registered yet
}

TEST(BrushLibrary, RegistersIntoTheRendererSharingThePixels) {
  BrushLibrary library;
  StrokeRenderer renderer(nullptr);
  EXPECT_EQ(library.RegisterFamily(renderer, "chalk"), 8);
  EXPECT_EQ(renderer.brushCount, 8);
  EXPECT_EQ(library.firstSlot[2], 0);
  EXPECT_EQ(library.BrushSlot("chalk", 1), 0);
  EXPECT_EQ(library.BrushSlot("chalk", 8), 7);
  for (int k = 0; k < 8; ++k) {
    const ImageList& slot = *renderer.brushes[k];
    const ImageList& brush = *FamilyBrushes(1)[k];
    ASSERT_NE(&slot, &brush);
    ASSERT_EQ(slot.count, brush.count);
    for (int l = 0; l < slot.count; ++l) {
      EXPECT_NE(slot.images[l], brush.images[l]);
      EXPECT_EQ(slot.images[l]->data, brush.images[l]->data);
    }
  }

  // Appended after what is there.
  EXPECT_EQ(library.RegisterFamily(renderer, "oily"), 2);
  EXPECT_EQ(renderer.brushCount, 10);
  EXPECT_EQ(library.BrushSlot("oily", 1), 8);
  EXPECT_EQ(library.BrushSlot("oily", 2), 9);

  // Unknown names, and brushes the family does not have.
  struct Case {
    const char* name;
    int k, slot;
  } cases[] = {{"Oily", 1, -1}, {"watercolor", 1, -1}, {nullptr, 1, -1},
               {"chalk", 0, -1}, {"chalk", 9, -1}, {"oily", 3, -1}};
  for (const Case& c : cases) EXPECT_EQ(library.BrushSlot(c.name, c.k), c.slot);

  // After the renderer's slots are emptied the family comes back at slot 0.
  renderer.ClearBrushes();
  EXPECT_EQ(library.RegisterFamily(renderer, "oily"), 2);
  EXPECT_EQ(library.BrushSlot("oily", 1), 0);
  EXPECT_EQ(renderer.brushCount, 2);
}

TEST(BrushLibrary, UnknownFamilyIsError4) {
  BrushLibrary library;
  StrokeRenderer renderer(nullptr);
  for (const char* name : {"Oily", "chalk2", "", static_cast<const char*>(nullptr)}) {
    try {
      library.RegisterFamily(renderer, name);
      ADD_FAILURE() << "no error for " << (name ? name : "(null)");
    } catch (KyErr e) {
      EXPECT_EQ(e, KyErrBrushes);
    }
  }
  EXPECT_EQ(renderer.brushCount, 0);
  EXPECT_EQ(library.firstSlot[1], -1);
}

}  // namespace
}  // namespace vellicor
