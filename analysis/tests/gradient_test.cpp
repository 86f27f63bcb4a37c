// Gradient against a per-pixel clamped form and the encodings; FillFlatDirections
// against the scan-and-chain procedure written out literally, on many images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "analysis/Gradient.h"
#include "image/Progress.h"
#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

using test::FillRandom;
using test::SameBytes;
using Recorder = test::ProgressRecorder;

// ------------------------------------------------------------------ helpers

std::vector<float> Pixel(const KyImage& image, int x, int y) {
  // One float per channel, as a vector, so that EXPECT_EQ compares all channels of a pixel at once
  // and exactly.
  std::vector<float> v(image.channels);
  image.GetPixel(x, y, v.data());
  return v;
}

// Serves one-channel sources and two-channel direction images alike: for the former b stays at its
// default, for the latter both values count.
void Set(KyImage& image, int x, int y, float a, float b = 0.0f) {
  const float v[2] = {a, b};
  image.SetPixel(x, y, v);
}

// Goes by pixel coordinates and not by raw bytes, because the two images may differ in row order:
// the comparison test copies a bottom-up image into one made with bottomUp 0.
void Copy(KyImage& to, const KyImage& from) {
  to.ConvertPartFrom(0, 0, from, 0, 0, from.width, from.height);
}

// ------------------------------------------------------------------ Gradient

// Every pixel through GetPixel with clamped coordinates, then the table's encoding.
void LiteralGradient(KyImage& dst, const KyImage& src) {
  const int w = src.width, h = src.height;
  // Coordinates beyond an end repeat the end pixel. In an image one pixel wide the left and right
  // samples are therefore the same pixel, and gx is 0. Channel 0 alone is read, which is what the
  // three-channel case relies on.
  auto I = [&](int x, int y) {
    x = std::min(std::max(x, 0), w - 1);
    y = std::min(std::max(y, 0), h - 1);
    return Pixel(src, x, y)[0];
  };
  // Scale and offset map u = -1, 0, 1 to 0.5, 128, 255.5 for UChar and to 0.5, 32768, 65535.5 for
  // UShort. Truncated on storing, these become 0, 128, 255 and 0, 32768, 65535, so both ends of
  // the range fit the type.
  const float scale = dst.pixelType == Float ? 1.0f : dst.pixelType == UShort ? 32767.5f : 127.5f;
  const float offset = dst.pixelType == Float ? 0.0f : dst.pixelType == UShort ? 32768.0f : 128.0f;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Central differences of three rows (for gy, three columns) weighted 1 2 1. The factor 0.25
      // cancels once the vector is normalised, but it still decides which vectors fall under the
      // 1e-6 length below, so it has to match the tested code.
      float gx = (2 * (I(x + 1, y) - I(x - 1, y)) + I(x + 1, y - 1) - I(x - 1, y - 1) +
                  I(x + 1, y + 1) - I(x - 1, y + 1)) * 0.25f;
      float gy = (2 * (I(x, y + 1) - I(x, y - 1)) + I(x - 1, y + 1) - I(x - 1, y - 1) +
                  I(x + 1, y + 1) - I(x + 1, y - 1)) * 0.25f;
      const float m = std::sqrt(gx * gx + gy * gy);
      // Guards against dividing by zero; shorter vectors stay as they are. With integer sources gx
      // and gy are multiples of 0.25, so just an exact zero gets here and encodes as the neutral
      // value. The Float case with range 3e-6 is the one that brings tiny nonzero vectors near the
      // limit.
      if (m > 1e-6f) gx /= m, gy /= m;
      if (dst.pixelType == Float) {
        Set(dst, x, y, gx, gy);
      } else {
        Set(dst, x, y, offset + scale * gx, offset + scale * gy);
      }
    }
}

TEST(Gradient, MatchesPerPixelFormForEverySupportedPair) {
  struct Case {
    int dstType, srcType, width, height, srcChannels, bottomUp;
    float range;
  };
  for (const Case c : {Case{UChar, UShort, 37, 29, 1, 0, 65536}, Case{UChar, UShort, 20, 13, 1, 1, 300},
                       Case{UChar, UChar, 25, 31, 3, 0, 256}, Case{UShort, UChar, 33, 17, 1, 0, 256},
                       Case{Float, Float, 29, 23, 1, 1, 1.0f}, Case{UChar, UShort, 1, 5, 1, 0, 65536},
                       Case{UChar, UShort, 7, 1, 1, 0, 65536}, Case{Float, Float, 2, 2, 1, 0, 9.0f},
                       // mostly flat: many vectors at or under the 1e-6 length
                       Case{UChar, UChar, 25, 9, 1, 0, 2}, Case{UShort, UChar, 30, 9, 1, 1, 2},
                       Case{Float, Float, 31, 9, 1, 0, 3e-6f},
                       // wide enough to be cut into many pieces of rows
                       Case{UChar, UShort, 1031, 97, 1, 1, 65536}}) {
    KyImage src(c.width, c.height, c.srcChannels, c.srcType, c.bottomUp);
    FillRandom(src, 3u + c.width, c.range);
    // Made with bottomUp 0 whatever the source's row order, so the cases with bottomUp 1 also
    // check that the result does not depend on how the source's rows are stored.
    KyImage literal(c.width, c.height, 2, c.dstType, 0);
    LiteralGradient(literal, src);
    test::ForEachVectorPath([&] {
      // Made anew inside the callback, so a run cannot pass on pixels left behind by an earlier
      // one.
      KyImage fast(c.width, c.height, 2, c.dstType, 0);
      Gradient(fast, src);
      EXPECT_TRUE(SameBytes(fast, literal)) << c.dstType << " <- " << c.srcType << " "
                                            << c.width << "x" << c.height;
    });
  }
}

TEST(Gradient, StepsAndFlatsEncodeAsExpected) {
  // Constant: (128, 128) everywhere. Vertical step dark left, bright right: (255, 128)
  // on the two columns beside it. Horizontal step dark on top: (128, 255).
  KyImage flat(8, 6, 1, UShort, 0), dirs(8, 6, 2, UChar, 0);
  const uint16_t level = 30000;
  flat.Fill(&level);
  Gradient(dirs, flat);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Pixel(dirs, x, y), (std::vector<float>{128, 128}));

  KyImage step(8, 6, 1, UShort, 1);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) Set(step, x, y, x < 4 ? 1000.0f : 50000.0f);
  Gradient(dirs, step);
  for (int y = 0; y < 6; ++y) {
    // Column 3 compares column 2 (1000) with column 4 (50000): gx = 49000 and gy = 0 normalise to
    // (1, 0), stored as 255 and 128. Column 1 sees 1000 on both sides, so its vector has length 0
    // and stays neutral.
    EXPECT_EQ(Pixel(dirs, 3, y), (std::vector<float>{255, 128}));
    EXPECT_EQ(Pixel(dirs, 4, y), (std::vector<float>{255, 128}));
    EXPECT_EQ(Pixel(dirs, 1, y), (std::vector<float>{128, 128}));
  }
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) Set(step, x, y, y < 3 ? 1000.0f : 50000.0f);
  Gradient(dirs, step);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(Pixel(dirs, x, 2), (std::vector<float>{128, 255}));

  // UShort directions: u = -1 is 0, u = 1 is 65535; Float directions hold u itself.
  KyImage bytes(5, 3, 1, UChar, 0), wide(5, 3, 2, UShort, 0), fsrc(5, 3, 1, Float, 0),
      fdst(5, 3, 2, Float, 0);
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 3; ++y) {
      // The byte source falls from left to right and the Float source rises, so the two checks
      // below cover both signs. At column 2 the bytes give gx = 10 - 200 = -190, thus u = -1 and a
      // stored 0; at column 1 the floats give gx = 1 - 0 = 1.
      Set(bytes, x, y, x < 2 ? 200.0f : 10.0f);
      Set(fsrc, x, y, x < 2 ? 0.0f : 1.0f);
    }
  Gradient(wide, bytes);
  EXPECT_EQ(Pixel(wide, 2, 1), (std::vector<float>{0, 32768}));
  Gradient(fdst, fsrc);
  EXPECT_EQ(Pixel(fdst, 1, 1), (std::vector<float>{1, 0}));
}

TEST(Gradient, UnsupportedPairsAndShapesAreReportedAndWriteNothing) {
  struct Case {
    int dstType, srcType, dstChannels, dstWidth;
    const char* message;
  };
  const char* types = "Gradient for these data types not implemented!\n";
  const char* shape = "Gradient needs a two-channel destination of the source's size\n";
  // The first three cases have a valid shape but a pair of types that is not supported. The last
  // two have a supported pair, but one channel instead of two, or a width of 5 against the
  // source's 6.
  for (const Case c : {Case{UShort, UShort, 2, 6, types}, Case{Float, UShort, 2, 6, types},
                       Case{UChar, Float, 2, 6, types}, Case{UChar, UShort, 1, 6, shape},
                       Case{UChar, UShort, 2, 5, shape}}) {
    KyImage src(6, 4, 1, c.srcType, 0), dst(c.dstWidth, 4, c.dstChannels, c.dstType, 0);
    FillRandom(src, 1, 200);
    // Eight bytes cover the largest destination pixel here, two Float channels.
    const uint8_t marker[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    dst.Fill(marker);
    EXPECT_EQ(test::CaptureStderr([&] { Gradient(dst, src); }), c.message);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(*dst.PixelAddress(0, y), 7);
  }
}

TEST(Gradient, ReportsBeforeEachInteriorRow) {
  KyImage src(6, 7, 1, UShort, 0), dst(6, 7, 2, UChar, 0);
  FillRandom(src, 2, 1000);
  Recorder recorder;
  SetProgressReporter(&recorder);
  Gradient(dst, src);
  // The recorder is a local object, so it must be uninstalled before the test returns; otherwise
  // later passes would report to a dead object.
  SetProgressReporter(nullptr);
  // Seven rows leave five interior ones, so the steps are fifths. As each report comes before its
  // row, the first is already 0.2 and 1.0 comes before the last row is done.
  EXPECT_EQ(recorder.fractions, (std::vector<float>{0.2f, 0.4f, 0.6f, 0.8f, 1.0f}));
}

// ------------------------------------------------------------------ FillFlatDirections

struct Band {
  // A pixel is null when both channels lie in low..high, ends included. The offset is added to an
  // average before it is stored: 0.5 makes the truncation of integer types round to nearest, and
  // Float needs none.
  float low, high, offset;
};
Band BandFor(int type) {
  return type == UChar ? Band{127, 129, 0.5f}
         : type == UShort ? Band{32760, 32770, 0.5f}
                          : Band{-0.03f, 0.03f, 0.0f};
}

// The plain form of the fill: rescan the whole image for the first pixel of the highest
// count, follow the chain from it, repeat.
void LiteralFillFlat(KyImage& image) {
  // Neighbour order: below, above, right, left, then the diagonals. It must be the same as in the
  // tested fill, since it settles ties for the next pixel, picks the neighbour copied when an
  // average is null, and fixes the order of the float additions, which can change the last bits of
  // a Float result.
  const int dx[8] = {0, 0, 1, -1, -1, -1, 1, 1};
  const int dy[8] = {1, -1, 0, 0, -1, 1, -1, 1};
  const Band band = BandFor(image.pixelType);
  const int w = image.width, h = image.height;
  auto isNull = [&](int x, int y) {
    float v[2];
    image.GetPixel(x, y, v);
    return v[0] >= band.low && v[0] <= band.high && v[1] >= band.low && v[1] <= band.high;
  };
  auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h; };
  // Number of neighbours that already hold a direction. Positions outside the image do not count,
  // so a corner pixel reaches at most 3.
  auto count = [&](int x, int y) {
    int n = 0;
    for (int k = 0; k < 8; ++k)
      if (inside(x + dx[k], y + dy[k]) && !isNull(x + dx[k], y + dy[k])) ++n;
    return n;
  };
  for (;;) {
    int best = 0, px = -1, py = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (isNull(x, y)) {
          const int c = count(x, y);
          // The strict comparison keeps the first pixel in row order among equals and passes over
          // null pixels without a set neighbour.
          if (c > best) best = c, px = x, py = y;
        }
    // Reached when no null pixel touches a set one: either nothing is null any more or the whole
    // image is. The outer loop does get here, because each chain turns at least one null pixel
    // into a set one.
    if (px < 0) return;
    for (;;) {
      float sum[2] = {0, 0};
      int n = 0, firstK = -1;
      for (int k = 0; k < 8; ++k) {
        const int qx = px + dx[k], qy = py + dy[k];
        if (!inside(qx, qy) || isNull(qx, qy)) continue;
        float v[2];
        image.GetPixel(qx, qy, v);
        sum[0] += v[0];
        sum[1] += v[1];
        if (firstK < 0) firstK = k;
        ++n;
      }
      // n is at least 1: the scan and the chain both choose pixels with a count above 0.
      Set(image, px, py, sum[0] / n + band.offset, sum[1] / n + band.offset);
      // Tested on the stored pixel, so that rounding counts: a UChar average of 126.6 lies below
      // the band but is stored as 127, inside it. Copying a set neighbour then guarantees that the
      // pixel is no longer null; without that the chain could come back to it without end.
      if (isNull(px, py)) {
        float v[2];
        image.GetPixel(px + dx[firstK], py + dy[firstK], v);
        Set(image, px, py, v[0], v[1]);
      }
      // Counts are taken after the store above, so the pixel just filled is included and each null
      // neighbour has at least 1. The chain thus ends only when no null neighbour is left, and
      // ties go to the earlier direction.
      int next = -1, nextCount = 0;
      for (int k = 0; k < 8; ++k) {
        const int qx = px + dx[k], qy = py + dy[k];
        if (!inside(qx, qy) || !isNull(qx, qy)) continue;
        const int c = count(qx, qy);
        if (c > nextCount) nextCount = c, next = k;
      }
      if (next < 0) break;
      px += dx[next];
      py += dy[next];
    }
  }
}

// Test images: a direction image with nulls laid out by `pattern`, the other pixels
// random directions (some of them opposite, so averages can come out null).
enum Pattern { RandomSparse, RandomDense, FlatBand, Rings, SingleSeed, Checkerboard, AllNull,
               Opposites, Frame };

// The same pattern, seed, size and type give the same pixels on each call, whatever the row order.
// The comparison test relies on this to rebuild an image after it has been filled.
void MakeDirections(KyImage& image, Pattern pattern, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> angle(0.0f, 6.2831853f), unit(0.0f, 1.0f);
  const Band band = BandFor(image.pixelType);
  const float nullValue = image.pixelType == Float ? 0.0f : (band.low + band.high) / 2;
  auto encode = [&](float u) {
    return image.pixelType == Float ? u
           : image.pixelType == UShort ? 32768.0f + 32767.5f * u
                                       : 128.0f + 127.5f * u;
  };
  const int w = image.width, h = image.height;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool null = false;
      switch (pattern) {
        case RandomSparse: null = unit(rng) < 0.3f; break;
        case RandomDense: null = unit(rng) < 0.97f; break;
        // For height 41 these are rows 13 to 22. With heights 1 and 2 the band is empty, as h / 4
        // is 0, and the fill has nothing to do.
        case FlatBand: null = y >= h / 3 && y < h / 3 + h / 4; break;
        // Rings three pixels wide: distances 0 to 2 from the centre are null, 3 to 5 are set, and
        // so on outwards.
        case Rings: null = (static_cast<int>(std::hypot(x - w / 2.0, y - h / 2.0)) / 3) % 2 == 0; break;
        case SingleSeed: null = !(x == w / 3 && y == h / 2); break;
        case Checkerboard: null = (x / 4 + y / 4) % 2 == 0; break;
        case AllNull: null = true; break;
        case Opposites: null = (x + y) % 3 != 0; break;
        case Frame: null = x == 0 || y == 0 || x == w - 1 || y == h - 1 || unit(rng) < 0.1f; break;
      }
      if (null) {
        // Anywhere in the null band, not only its middle.
        const float a = image.pixelType == Float ? (unit(rng) - 0.5f) * 0.06f
                                                 : std::floor(band.low + unit(rng) * (band.high - band.low + 0.99f));
        // In most patterns both channels share the random value; in these two the second stays at
        // the middle of the band.
        const float b = pattern == AllNull || pattern == SingleSeed ? nullValue : a;
        Set(image, x, y, a, b);
      } else if (pattern == Opposites) {
        // Odd columns point right and even ones left. In UChar they are stored as 255 and 0, whose
        // average 127.5 plus 0.5 is 128, a null value, so this pattern exercises the copying of
        // the first neighbour.
        const float u = (x % 2) ? 1.0f : -1.0f;
        Set(image, x, y, encode(u), encode(0.0f));
      } else {
        const float t = angle(rng);
        // A unit vector cannot have both components near 0, so these pixels never fall into the
        // null band.
        Set(image, x, y, encode(std::cos(t)), encode(std::sin(t)));
      }
    }
}

TEST(FillFlatDirections, EqualsThePlainRescanningFormOnManyImages) {
  struct Size {
    int w, h;
  };
  int compared = 0;
  long long changed = 0;
  for (int type : {UChar, UShort, Float})
    for (Pattern pattern : {RandomSparse, RandomDense, FlatBand, Rings, SingleSeed, Checkerboard,
                            AllNull, Opposites, Frame})
      for (const Size size : {Size{1, 1}, Size{1, 9}, Size{13, 2}, Size{23, 17}, Size{64, 41},
                              Size{150, 90}})
        for (unsigned seed : {1u, 2u}) {
          // The large size once per pattern and type: the literal form is slow there.
          if (size.w == 150 && seed == 2) continue;
          // The second seed also switches the row order, so both storage orders are compared with
          // the literal form.
          KyImage fast(size.w, size.h, 2, type, seed == 2);
          MakeDirections(fast, pattern, seed * 100 + size.w);
          KyImage literal(size.w, size.h, 2, type, 0);
          // The copy has to be taken before the fill, which works in place.
          Copy(literal, fast);
          FillFlatDirections(fast);
          LiteralFillFlat(literal);
          KyImage before(size.w, size.h, 2, type, 0);
          MakeDirections(before, pattern, seed * 100 + size.w);
          for (int y = 0; y < size.h; ++y)
            for (int x = 0; x < size.w; ++x) changed += Pixel(before, x, y) != Pixel(literal, x, y);
          ASSERT_TRUE(SameBytes(fast, literal))
              << "type " << type << " pattern " << pattern << " " << size.w << "x" << size.h
              << " seed " << seed;
          ++compared;
        }
  // Three types by nine patterns, each with five sizes at two seeds plus the large size at one:
  // 297 images. A case added above must be counted here too.
  EXPECT_EQ(compared, 3 * 9 * (5 * 2 + 1));
  EXPECT_GT(changed, 100000);  // the images really are filled, not left as they were
}

TEST(FillFlatDirections, FillsConnectedFlatsAndLeavesAllNullImagesAlone) {
  // A vertical step in a UShort source: after the fill every flat pixel holds (255, 128).
  KyImage step(12, 8, 1, UShort, 0), dirs(12, 8, 2, UChar, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) Set(step, x, y, x < 6 ? 2000.0f : 40000.0f);
  Gradient(dirs, step);
  // The step sets columns 5 and 6 to (255, 128) and leaves the others neutral. Every average is
  // then taken over equal vectors, so the value spreads unchanged through both flats.
  FillFlatDirections(dirs);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(Pixel(dirs, x, y), (std::vector<float>{255, 128}));

  // The painter's null ring is filled from inside.
  MakeDirections(dirs, RandomSparse, 4);
  for (int x = 0; x < 12; ++x) Set(dirs, x, 0, 127, 127), Set(dirs, x, 7, 127, 127);
  for (int y = 0; y < 8; ++y) Set(dirs, 0, y, 127, 127), Set(dirs, 11, y, 127, 127);
  FillFlatDirections(dirs);
  auto isNull = [&](int x, int y) {
    const auto v = Pixel(dirs, x, y);
    return v[0] >= 127 && v[0] <= 129 && v[1] >= 127 && v[1] <= 129;
  };
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_FALSE(isNull(x, y)) << x << "," << y;

  KyImage empty(9, 5, 2, UShort, 0), copy(9, 5, 2, UShort, 0);
  MakeDirections(empty, AllNull, 1);
  Copy(copy, empty);
  FillFlatDirections(empty);
  EXPECT_TRUE(SameBytes(empty, copy));
}

TEST(FillFlatDirections, OppositeNeighboursAverageToNullSoTheFirstOneIsCopied) {
  // (0, 128) below and (255, 128) above average to (128, 128): the pixel takes the one
  // below, which comes first in the neighbour order.
  KyImage dirs(1, 3, 2, UChar, 0);
  Set(dirs, 0, 0, 255, 128);
  Set(dirs, 0, 1, 128, 128);
  Set(dirs, 0, 2, 0, 128);
  FillFlatDirections(dirs);
  EXPECT_EQ(Pixel(dirs, 0, 1), (std::vector<float>{0, 128}));
}

TEST(FillFlatDirections, SixteenBitNullBand) {
  // 32769 in both channels is null and gets filled; 32771 in one channel is not.
  KyImage dirs(3, 1, 2, UShort, 0);
  Set(dirs, 0, 0, 65535, 32768);
  Set(dirs, 1, 0, 32769, 32769);
  Set(dirs, 2, 0, 32771, 32769);
  FillFlatDirections(dirs);
  // The pixel's two neighbours average to 49153 and 32768.5; with the 0.5 added and truncated they
  // are stored as 49153 and 32769. The result is no longer null because its first channel has left
  // the band, though the second is still inside.
  EXPECT_EQ(Pixel(dirs, 1, 0), (std::vector<float>{std::floor((65535.0f + 32771.0f) / 2 + 0.5f),
                                                    std::floor((32768.0f + 32769.0f) / 2 + 0.5f)}));
  EXPECT_EQ(Pixel(dirs, 2, 0), (std::vector<float>{32771, 32769}));
}

// The callback takes no argument, so its count is kept outside it and reset before each case.
int gAbortChecks = 0;
int CountAbortCheck() {
  ++gAbortChecks;
  return 0;
}

TEST(FillFlatDirections, ChecksForAbortOncePerRowOfEveryScanAndEveryThousandFills) {
  struct Case {
    int width, height, checks;
  };
  // 5 x 2, column 2 set: two chains, so three scans of two rows. 2500 x 1, column 0
  // set: one chain of 2499 fills, two scans of one row and two thousand-fill checks.
  for (const Case c : {Case{5, 2, 6}, Case{2500, 1, 4}}) {
    KyImage dirs(c.width, c.height, 2, UChar, 0);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        // In the 5 x 2 case the set column parts the null pixels into two blocks of 2 x 2 that do
        // not touch, so no chain can cross. That makes two filling scans and a last one that finds
        // nothing: 3 x 2 = 6 checks. In the long row the 2499 fills pass 1000 and 2000, and two
        // scans of one row bring the total to 4.
        const bool set = c.height == 2 ? x == 2 : x == 0;
        Set(dirs, x, y, set ? 250.0f : 128.0f, set ? 40.0f : 128.0f);
      }
    gAbortChecks = 0;
    SetAbortCallback(CountAbortCheck);
    FillFlatDirections(dirs);
    SetAbortCallback(nullptr);
    EXPECT_EQ(gAbortChecks, c.checks) << c.width << "x" << c.height;
  }
}

TEST(FillFlatDirections, OtherImagesAreLeftAlone) {
  // One image has the right channel count but type Short, the other a supported type but a single
  // channel.
  KyImage shorts(4, 4, 2, Short, 0), one(4, 4, 1, UChar, 0);
  const uint8_t zero[4] = {0, 0, 0, 0};
  shorts.Fill(zero);
  one.Fill(zero);
  FillFlatDirections(shorts);
  FillFlatDirections(one);
  EXPECT_EQ(Pixel(shorts, 2, 2), (std::vector<float>{0, 0}));
  EXPECT_EQ(Pixel(one, 2, 2), (std::vector<float>{0}));
}

TEST(FillFlatDirections, PictureOfAFilledDirectionField) {
  // A bright disc and a soft ramp above a flat band: after the fill the band carries
  // the directions of the ramp and the disc's rim.
  const int w = 160, h = 100;
  KyImage lum(w, h, 1, UShort, 0), dirs(w, h, 2, UChar, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The ramp climbs to 59750 at the right end, still within UShort, while the rows below it
      // stay at 20000.
      float v = y < 30 ? 20000.0f + 250.0f * x : 20000.0f;
      if (std::hypot(x - 100.0, y - 65.0) < 18) v = 60000.0f;
      Set(lum, x, y, v);
    }
  Gradient(dirs, lum);
  // Overwrites the frame with a null value, so the fill has to supply the outermost pixels as
  // well.
  for (int x = 0; x < w; ++x) Set(dirs, x, 0, 127, 127), Set(dirs, x, h - 1, 127, 127);
  for (int y = 0; y < h; ++y) Set(dirs, 0, y, 127, 127), Set(dirs, w - 1, y, 127, 127);
  KyImage before(w, h, 3, UChar, 0), after(w, h, 3, UChar, 0);
  // Reads dirs by reference at the time of the call, so the same lambda gives both pictures; the
  // first call must come before the fill.
  auto show = [&](KyImage& out) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto v = Pixel(dirs, x, y);
        const float rgb[3] = {v[0], v[1], 128.0f};
        out.SetPixel(x, y, rgb);
      }
  };
  show(before);
  FillFlatDirections(dirs);
  show(after);
  // The pictures are there to be looked at; the test itself checks just that they could be
  // written.
  EXPECT_TRUE(test::WritePng(test::OutputPath("directions_before_fill.png"), before));
  EXPECT_TRUE(test::WritePng(test::OutputPath("directions_after_fill.png"), after));
}

}  // namespace
}  // namespace vellicor
