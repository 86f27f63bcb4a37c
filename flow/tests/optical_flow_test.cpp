/*
 * Checks a coarse-to-fine motion estimator in three ways: against a plain per-pixel rewrite of
 * itself, against pictures whose motion is known, and at the limits of the sizes and images it
 * accepts. Most tests draw a synthetic texture at rest and again displaced, let Compute turn the
 * pair into a two-channel field, and compare that field with the known motion or, bit for bit,
 * with another field. The first picture given to Compute is the reference, and the field tells how
 * far its content has moved in the second. An estimator is built for one frame size and keeps its
 * buffers between calls, so several tests reuse one on purpose.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/Smoothing.h"
#include "flow/OpticalFlow.h"
#include "flow/tests/SyntheticTexture.h"
#include "image/Progress.h"
#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

// The buffer has room for four floats because GetPixel writes every channel of the pixel, not just
// the one asked for. c must be below the image's channel count, or an unset float is returned.
float At(const KyImage& image, int x, int y, int c = 0) {
  float v[4];
  image.GetPixel(x, y, v);
  return v[c];
}

// SetPixel converts the floats to the image's own pixel type at (0, 0), and the bytes read back
// from there become the pattern for Fill, so one helper serves both Float and UChar images. The
// image must have at least one pixel.
void FillWith(KyImage& image, float v) {
  const float pixel[4] = {v, v, v, v};
  std::vector<uint8_t> bytes(image.bytesPerPixel);
  image.SetPixel(0, 0, pixel);
  std::memcpy(bytes.data(), image.PixelAddress(0, 0), bytes.size());
  image.Fill(bytes.data());
}

// Compares row by row through PixelAddress, so neither row order nor bytes between rows affect the
// answer. It is stricter than comparing floats: 0.0 and -0.0 differ here. Both images must have
// the same size and pixel format, because only a's are consulted.
bool BitwiseEqual(const KyImage& a, const KyImage& b) {
  for (int y = 0; y < a.height; ++y) {
    if (std::memcmp(a.PixelAddress(0, y), b.PixelAddress(0, y),
                    static_cast<std::size_t>(a.width) * a.bytesPerPixel) != 0) {
      return false;
    }
  }
  return true;
}

// The estimator written out sample by sample with the library's own per-pixel
// operations, for a bit-for-bit comparison with the row loops of Compute.
void LiteralFlow(KyImage& output, const KyImage& reference, const KyImage& warped, int bandPass) {
  using Image = std::unique_ptr<KyImage>;
  const int levels = OpticalFlow::LevelCount(reference.width, reference.height);
  std::vector<Image> i1, i2, flow, tensor, mismatch, dx, dy, scratch;
  // Integer halving drops the odd column or row: 251 becomes 125, then 62.
  for (int l = 0, w = reference.width, h = reference.height; l < levels; ++l, w /= 2, h /= 2) {
    i1.push_back(std::make_unique<KyImage>(w, h, 1, Float, 0));
    i2.push_back(std::make_unique<KyImage>(w, h, 1, Float, 0));
    flow.push_back(std::make_unique<KyImage>(w, h, 2, Float, 0));
    tensor.push_back(std::make_unique<KyImage>(w, h, 3, Float, 0));
    mismatch.push_back(std::make_unique<KyImage>(w, h, 2, Float, 0));
    dx.push_back(std::make_unique<KyImage>(w, h, 1, Float, 0));
    dy.push_back(std::make_unique<KyImage>(w, h, 1, Float, 0));
    scratch.push_back(std::make_unique<KyImage>(w, h, 1, Float, 0));
  }
  auto copy = [](KyImage& to, const KyImage& from) {
    float v[3];
    for (int y = 0; y < from.height; ++y)
      for (int x = 0; x < from.width; ++x) {
        from.GetPixel(x, y, v);
        to.SetPixel(x, y, v);
      }
  };
  // i1 is the picture sampled at displaced points and i2 the one that supplies the gradients, so
  // the flow found below runs from warped back to reference until the last loop turns it round.
  copy(*i1[0], warped);
  copy(*i2[0], reference);
  for (int f = 1; f < levels; ++f) {
    for (auto* pyramid : {&i1, &i2}) {
      // The blur runs on a copy because the unblurred level is still needed, both for the
      // band-pass step and for the matching itself.
      copy(*scratch[f - 1], *(*pyramid)[f - 1]);
      BinomialBlur(*scratch[f - 1]);
      for (int y = 0; y < (*pyramid)[f]->height; ++y)
        for (int x = 0; x < (*pyramid)[f]->width; ++x) {
          float v;
          // Takes the odd samples of the blurred level. The last one stays inside even for odd
          // sizes: a width of 125 gives 62 columns, and x = 61 reads column 123.
          scratch[f - 1]->GetPixel(2 * x + 1, 2 * y + 1, &v);
          (*pyramid)[f]->SetPixel(x, y, &v);
        }
    }
  }
  // Subtracting the blurred copy leaves the fine detail and removes slow brightness changes. This
  // has to wait until the whole pyramid is built, or the coarser levels would be made from
  // pictures already stripped of their low frequencies.
  if (bandPass == 1) {
    for (int l = 0; l < levels; ++l)
      for (auto* pyramid : {&i1, &i2}) {
        copy(*scratch[l], *(*pyramid)[l]);
        BinomialBlur(*scratch[l]);
        (*pyramid)[l]->Subtract(*scratch[l]);
      }
  }
  // Only the coarsest level starts from zero; each finer one starts from the enlarged result of
  // the level before it.
  const float zero[2] = {0, 0};
  flow[levels - 1]->Fill(zero);
  for (int f = levels - 1; f >= 0; --f) {
    const KyImage& r = *i2[f];
    const int w = r.width, h = r.height;
    // Reads outside the picture repeat the edge pixel, so at x = 0 the gradient below becomes half
    // of R(1, y) - R(0, y).
    auto R = [&](int x, int y) {
      return At(r, std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float gx = (R(x + 1, y) - R(x - 1, y)) * 0.5f;
        const float gy = (R(x, y + 1) - R(x, y - 1)) * 0.5f;
        dx[f]->SetPixel(x, y, &gx);
        dy[f]->SetPixel(x, y, &gy);
        // The three distinct entries of the symmetric matrix built from the gradient. The blur
        // after the loop pools them over a neighbourhood, without which the determinant of each
        // pixel's matrix would be zero. They depend on the reference alone, so one pass per level
        // serves all three iterations.
        const float t[3] = {gx * gx, gx * gy, gy * gy};
        tensor[f]->SetPixel(x, y, t);
      }
    GaussianBlur(*tensor[f], 7);
    for (int iteration = 0; iteration < 3; ++iteration) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The current flow is subtracted here, which is why the field has to change sign at the
          // end.
          const float xs = x - At(*flow[f], x, y, 0);
          const float ys = y - At(*flow[f], x, y, 1);
          float m[2] = {0, 0};
          // A point displaced out of the picture adds no mismatch, yet its gradients still count
          // in the pooled matrix, so it damps the updates near the border. The last column and row
          // are still allowed.
          if (xs >= 0 && xs <= w - 1 && ys >= 0 && ys <= h - 1) {
            float s;
            i1[f]->SampleBilinear(xs, ys, &s);
            const float e = s - At(r, x, y);
            m[0] = e * At(*dx[f], x, y);
            m[1] = e * At(*dy[f], x, y);
          }
          mismatch[f]->SetPixel(x, y, m);
        }
      GaussianBlur(*mismatch[f], 7);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          float t[3], m[2], v[2];
          tensor[f]->GetPixel(x, y, t);
          mismatch[f]->GetPixel(x, y, m);
          flow[f]->GetPixel(x, y, v);
          // Minus the determinant of the pooled matrix; the two updates below are Cramer's rule
          // with both signs turned to match. With t = (20, 0, 10) and m = (10, 5), d is -200 and
          // both components grow by 0.5.
          const float d = t[1] * t[1] - t[0] * t[2];
          // Where the neighbourhood is flat or has gradients in one direction only, d is close to
          // zero and the division would blow up. Such a pixel keeps its flow: t = (20, 0, 0) gives
          // d = 0.
          if (std::fabs(d) > 100) {
            v[0] += (t[1] * m[1] - t[2] * m[0]) / d;
            v[1] += (t[1] * m[0] - t[0] * m[1]) / d;
          }
          flow[f]->SetPixel(x, y, v);
        }
      // Smoothing after every iteration carries motion from textured places into the pixels that
      // were skipped above, and the next iteration samples with the smoothed field.
      GaussianBlur(*flow[f], 5);
    }
    if (f > 0) {
      const KyImage& coarse = *flow[f];
      KyImage& fine = *flow[f - 1];
      for (int y = 0; y < fine.height; ++y)
        for (int x = 0; x < fine.width; ++x) {
          float v[2];
          // Corners map onto corners: from 125 columns to 62, x = 124 reads 124 * 61 / 124 = 61.
          // The divisor cannot be zero, since a level with a coarser one below it is at least 60
          // pixels on each side. The order of the operations matters too, because the result is
          // compared bit for bit.
          coarse.SampleBilinear(static_cast<float>(x) * (coarse.width - 1) / (fine.width - 1),
                                static_cast<float>(y) * (coarse.height - 1) / (fine.height - 1), v);
          // Motion is counted in pixels of its own level, and a pixel of the coarse level spans
          // two of the fine one.
          v[0] *= 2;
          v[1] *= 2;
          fine.SetPixel(x, y, v);
        }
    }
  }
  for (int y = 0; y < reference.height; ++y)
    for (int x = 0; x < reference.width; ++x) {
      float v[2];
      flow[0]->GetPixel(x, y, v);
      // After the sign change, what the reference shows at (x, y) is found in warped at (x + v[0],
      // y + v[1]).
      v[0] = -v[0];
      v[1] = -v[1];
      output.SetPixel(x, y, v);
    }
}

TEST(OpticalFlow, RowLoopsGiveTheLiteralResultBitForBit) {
  // Odd sizes at every level: 251x187, 125x93, 62x46.
  const int w = 251, h = 187;
  OpticalFlow estimator(w, h);
  ASSERT_EQ(estimator.levels, 3);
  // The second picture is stored bottom-up and the others top-down, so row loops that assume one
  // shared row order or stride would fail here.
  KyImage a(w, h, 1, Float, 0), b(w, h, 1, Float, 1);
  KyImage fast(w, h, 2, Float, 0), literal(w, h, 2, Float, 0);
  const test::SyntheticTexture texture(17);
  texture.Draw(a, 0, 0);
  texture.Draw(b, -2.3, 1.7);
  for (int bandPass : {1, 0}) {
    // The literal field is computed once per band-pass setting and serves as the yardstick for
    // every vector path, so the paths must also agree with each other to the last bit.
    LiteralFlow(literal, a, b, bandPass);
    test::ForEachVectorPath([&] {
      estimator.Compute(fast, a, b, bandPass);
      EXPECT_TRUE(BitwiseEqual(fast, literal)) << "band-pass " << bandPass;
    });
  }
}

// A further level is made only if both halved sides reach 30: 60 gives 30 and passes, while 59
// gives 29 and stops, however long the other side is. There is at least one level, even for an
// empty frame.
TEST(OpticalFlow, LevelsHalveWhileBothSidesStayAtLeast30) {
  struct Case {
    int width, height;
    std::vector<std::pair<int, int>> sizes;
  } cases[] = {
      {360, 243, {{360, 243}, {180, 121}, {90, 60}, {45, 30}}},
      {120, 80, {{120, 80}, {60, 40}}},
      {60, 60, {{60, 60}, {30, 30}}},
      {59, 1000, {{59, 1000}}},
      {1000, 59, {{1000, 59}}},
      {960, 540, {{960, 540}, {480, 270}, {240, 135}, {120, 67}, {60, 33}}},
      {1, 1, {{1, 1}}},
      {0, 0, {{0, 0}}},
  };
  for (const Case& c : cases) {
    OpticalFlow flow(c.width, c.height);
    ASSERT_EQ(flow.levels, static_cast<int>(c.sizes.size())) << c.width << "x" << c.height;
    EXPECT_EQ(OpticalFlow::LevelCount(c.width, c.height), flow.levels);
    std::size_t pixels = 0;
    for (int l = 0; l < flow.levels; ++l) {
      const auto [w, h] = c.sizes[l];
      pixels += static_cast<std::size_t>(w) * h;
      for (KyImage** member : {flow.tensor, flow.mismatch, flow.image1, flow.image2, flow.flow,
                               flow.dx, flow.dy}) {
        EXPECT_EQ(member[l]->width, w);
        EXPECT_EQ(member[l]->height, h);
        EXPECT_EQ(member[l]->pixelType, Float);
      }
      EXPECT_EQ(flow.tensor[l]->channels, 3);
      EXPECT_EQ(flow.mismatch[l]->channels, 2);
      EXPECT_EQ(flow.flow[l]->channels, 2);
      EXPECT_EQ(flow.image1[l]->channels, 1);
    }
    // Eleven floats per pixel: three for the tensor, two each for mismatch and flow, and one each
    // for the two images and the two gradients.
    EXPECT_EQ(flow.MemoryBytes(), 11 * sizeof(float) * pixels);
  }
}

// At four bytes per channel, a row of 180,000,000 pixels takes 720,000,000 bytes with one channel
// but 2,160,000,000 with three, which is more than a signed 32-bit number can hold.
TEST(OpticalFlow, FailedConstructionThrowsMemoryAndLeaksNothing) {
  // A row too long for the three-channel tensor but not for the one-channel images, so
  // the failure comes part-way (the leak checker of the sanitizer build watches).
  EXPECT_THROW(OpticalFlow(180'000'000, 1), KyErr);
  EXPECT_THROW(OpticalFlow(-4, 100), KyErr);
  // EXPECT_THROW checks only the type of what is thrown, so the construction is repeated here to
  // look at the error's value.
  try {
    OpticalFlow flow(180'000'000, 1);
  } catch (KyErr e) {
    EXPECT_EQ(e, KyErrMemory);
  }
}

// Each case spoils exactly one image, by pixel type, channel count or size, with sizes off by as
// little as one pixel. Compute must then print its message once and leave the output as it was.
TEST(OpticalFlow, IncompatibleImagesChangeNothing) {
  OpticalFlow flow(64, 40);
  KyImage good(64, 40, 1, Float, 0);
  KyImage bytes(64, 40, 1, UChar, 0);
  KyImage narrow(63, 40, 1, Float, 0);
  KyImage low(64, 39, 1, Float, 0);
  KyImage twoChannels(64, 40, 2, Float, 0);
  FillWith(good, 10.0f);
  FillWith(bytes, 10.0f);
  FillWith(narrow, 10.0f);
  FillWith(low, 10.0f);
  FillWith(twoChannels, 10.0f);
  KyImage output(64, 40, 2, Float, 0);
  KyImage oneChannelOutput(64, 40, 1, Float, 0);
  KyImage smallOutput(64, 20, 2, Float, 0);
  struct Case {
    const char* what;
    KyImage* out;
    const KyImage* reference;
    const KyImage* warped;
  } cases[] = {
      {"UChar reference", &output, &bytes, &good},
      {"UChar warped", &output, &good, &bytes},
      {"narrow reference", &output, &narrow, &good},
      {"low warped", &output, &good, &low},
      {"two-channel warped", &output, &good, &twoChannels},
      {"one-channel output", &oneChannelOutput, &good, &good},
      {"small output", &smallOutput, &good, &good},
  };
  for (const Case& c : cases) {
    // Flat inputs would give a field of zeros, so 7.5 cannot survive if the calculation runs after
    // all.
    FillWith(*c.out, 7.5f);
    const std::string err =
        test::CaptureStderr([&] { flow.Compute(*c.out, *c.reference, *c.warped, 1); });
    EXPECT_EQ(err, "calculating flow, incompatible inputs!\n") << c.what;
    for (int y = 0; y < c.out->height; ++y)
      for (int x = 0; x < c.out->width; ++x)
        ASSERT_EQ(At(*c.out, x, y), 7.5f) << c.what;
  }
}

// Identical textured pictures may leave rounding noise, hence the tolerance. A flat picture has no
// gradients to solve with, so the zero starting flow must come through exactly.
TEST(OpticalFlow, NoMotionWithoutChangeOrWithoutTexture) {
  const int w = 120, h = 80;
  OpticalFlow flow(w, h);
  KyImage textured(w, h, 1, Float, 0), flat(w, h, 1, Float, 0), output(w, h, 2, Float, 0);
  test::SyntheticTexture(3).Draw(textured, 0, 0);
  FillWith(flat, 128.0f);
  for (int bandPass : {0, 1}) {
    flow.Compute(output, textured, textured, bandPass);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        ASSERT_NEAR(At(output, x, y, 0), 0.0f, 1e-4) << x << "," << y;
        ASSERT_NEAR(At(output, x, y, 1), 0.0f, 1e-4) << x << "," << y;
      }
    flow.Compute(output, flat, flat, bandPass);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(At(output, x, y, 0), 0.0f);
        ASSERT_EQ(At(output, x, y, 1), 0.0f);
      }
  }
}

// Mean endpoint error over the part of the frame that is seen in both frames, away from
// the borders, where the pooling windows and the pyramid reach outside the picture.
double MeanEndpointError(const KyImage& field, double u, double v, int margin) {
  // The margin must be less than half of either side; otherwise no pixel is counted and the result
  // is 0 / 0. For 360 x 243 and a margin of 24, the mean is over 312 x 195 pixels.
  double sum = 0.0;
  int count = 0;
  for (int y = margin; y < field.height - margin; ++y) {
    for (int x = margin; x < field.width - margin; ++x) {
      sum += std::hypot(At(field, x, y, 0) - u, At(field, x, y, 1) - v);
      ++count;
    }
  }
  return sum / count;
}

// u and v are the displacement in pixels that the field should show everywhere; bottomUp is the
// row order handed to the image constructor.
struct Motion {
  double u, v;
  int bottomUp;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter, which would otherwise appear as raw bytes.
void PrintTo(const Motion& m, std::ostream* out) {
  *out << "(" << m.u << ", " << m.v << ")" << (m.bottomUp ? " bottom-up" : "");
}

// Test names may hold only letters, digits and underscores and must be unique within the suite.
// Two of the motions differ in row order alone, so the suffix is what keeps them apart.
std::string MotionName(const ::testing::TestParamInfo<Motion>& info) {
  const Motion& m = info.param;
  return "X" + test::NumberName(m.u) + "Y" + test::NumberName(m.v) + (m.bottomUp ? "BottomUp" : "");
}

class RealMotion : public ::testing::TestWithParam<Motion> {};

TEST_P(RealMotion, TranslationIsRecoveredWithSubPixelError) {
  const Motion motion = GetParam();
  const int w = 360, h = 243;  // the painter's half-resolution size of a 720 x 486 frame
  OpticalFlow estimator(w, h);
  KyImage previous(w, h, 1, Float, motion.bottomUp), current(w, h, 1, Float, motion.bottomUp);
  KyImage field(w, h, 2, Float, motion.bottomUp);
  const test::SyntheticTexture texture(11);
  texture.Draw(previous, 0, 0);
  texture.Draw(current, motion.u, motion.v);
  estimator.Compute(field, previous, current, 1);

  // This comparison relies on Draw's idea of direction; the one further down uses only the two
  // pictures and would catch a sign error shared by the drawing and the estimator.
  const double error = MeanEndpointError(field, motion.u, motion.v, 24);
  std::printf("motion (%g, %g)%s: mean endpoint error %.4f px\n", motion.u, motion.v,
              motion.bottomUp ? " bottom-up" : "", error);
  RecordProperty("mean_endpoint_error", std::to_string(error));
  EXPECT_LT(error, 0.15);

  // Direction, stated the painter's way: what is at (x, y) before is at (x + fx, y + fy)
  // after. Compare the earlier frame with the later one read at the displaced points.
  double before = 0.0, after = 0.0;
  int count = 0;
  // With motions of at most 5 pixels, a border of 40 keeps the displaced points inside the
  // picture.
  for (int y = 40; y < h - 40; y += 3) {
    for (int x = 40; x < w - 40; x += 3) {
      float moved;
      current.SampleBilinear(x + At(field, x, y, 0), y + At(field, x, y, 1), &moved);
      after += std::fabs(moved - At(previous, x, y));
      before += std::fabs(At(current, x, y) - At(previous, x, y));
      ++count;
    }
  }
  EXPECT_LT(after / count, 0.1 * (before / count));
}

// A whole-pixel shift along one axis, a sub-pixel shift with mixed signs, a larger one, and the
// sub-pixel one again with rows stored bottom-up. The larger one depends on the pyramid: at the
// coarsest of the four levels, 45 x 30, 5 pixels shrink to 0.625.
INSTANTIATE_TEST_SUITE_P(Translations, RealMotion,
                         ::testing::Values(Motion{2, 0, 0}, Motion{0.5, -1.25, 0},
                                           Motion{5, 3, 0}, Motion{0.5, -1.25, 1}),
                         MotionName);

// A picture of a field for eyes: red and green are 128 + 25 times the x and y motion.
void WriteFieldPng(const std::string& name, const KyImage& field) {
  KyImage picture(field.width, field.height, 3, Float, 0);
  for (int y = 0; y < field.height; ++y)
    for (int x = 0; x < field.width; ++x) {
      // Five pixels of motion give 253 and minus five give 3, so the scale just fits that range
      // into 8 bits.
      const float v[3] = {128 + 25 * At(field, x, y, 0), 128 + 25 * At(field, x, y, 1), 128};
      picture.SetPixel(x, y, v);
    }
  test::WritePng(test::OutputPath(name), picture);
}

TEST(OpticalFlow, FollowsARotation) {
  // 1.5 degrees about the centre: up to 5 pixels of motion at the corners, in every
  // direction.
  const int w = 360, h = 243;
  // About the centre, this turn moves points by at most about 3.2 pixels in x and 4.7 in y, which
  // stays within the colour scale of WriteFieldPng.
  const double angle = 1.5 * std::numbers::pi / 180, c = std::cos(angle), s = std::sin(angle);
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  const test::SyntheticTexture texture(29);
  KyImage previous(w, h, 1, Float, 0), current(w, h, 1, Float, 0), field(w, h, 2, Float, 0);
  texture.Draw(previous, 0, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The point of the earlier frame that turns onto (x, y).
      const double px = cx + c * (x - cx) + s * (y - cy);
      const double py = cy - s * (x - cx) + c * (y - cy);
      const float v = static_cast<float>(texture.At(px, py));
      current.SetPixel(x, y, &v);
    }
  OpticalFlow(w, h).Compute(field, previous, current, 1);
  double sum = 0;
  int count = 0;
  for (int y = 24; y < h - 24; ++y)
    for (int x = 24; x < w - 24; ++x) {
      // The picture was drawn with the inverse turn, while the expected motion is the forward turn
      // minus the starting point. At (359, 121) that gives about (-0.06, 4.70).
      const double u = cx + c * (x - cx) - s * (y - cy) - x;
      const double v = cy + s * (x - cx) + c * (y - cy) - y;
      sum += std::hypot(At(field, x, y, 0) - u, At(field, x, y, 1) - v);
      ++count;
    }
  std::printf("rotation by 1.5 degrees: mean endpoint error %.4f px\n", sum / count);
  EXPECT_LT(sum / count, 0.2);
  test::WritePng(test::OutputPath("flow_rotation_previous.png"), previous);
  WriteFieldPng("flow_rotation_field.png", field);
}

// Each of the three iterations on a level reports once, weighted by the level's area. Any report
// from the blurs inside Compute would add entries to the recorder and break the comparison.
TEST(OpticalFlow, ReportsThreeTimesPerLevelAndSilencesTheFilters) {
  test::ProgressRecorder recorder;
  const int w = 360, h = 243;
  OpticalFlow flow(w, h);
  KyImage a(w, h, 1, Float, 0), b(w, h, 1, Float, 0), out(w, h, 2, Float, 0);
  test::SyntheticTexture().Draw(a, 0, 0);
  test::SyntheticTexture().Draw(b, 1, 1);
  SetProgressReporter(&recorder);
  flow.Compute(out, a, b, 1);
  // Compute must leave the caller's reporter installed, whatever it does with it while the filters
  // run.
  EXPECT_EQ(GetProgressReporter(), &recorder);
  // The recorder is a local object, so it has to be unhooked before the test returns and destroys
  // it.
  SetProgressReporter(nullptr);

  // Levels 45x30, 90x60, 180x121, 360x243, coarsest first.
  const long long areas[] = {45 * 30, 90 * 60, 180 * 121, 360 * 243};
  long long total = 0;
  // The total is 3 * 116,010 = 348,030, so the first report is 1350 / 348,030, about 0.004, and
  // the finest level accounts for three quarters of the progress.
  for (long long area : areas) total += 3 * area;
  std::vector<float> expected;
  long long done = 0;
  for (long long area : areas) {
    for (int i = 0; i < 3; ++i) {
      done += area;
      // Both counts are small enough to convert to float exactly, so the fractions can be compared
      // for equality and the last one is exactly 1.
      expected.push_back(static_cast<float>(done) / static_cast<float>(total));
    }
  }
  EXPECT_EQ(recorder.fractions, expected);
  EXPECT_EQ(recorder.fractions.back(), 1.0f);
}

TEST(OpticalFlow, EveryCallStartsAfresh) {
  const int w = 128, h = 96;
  OpticalFlow flow(w, h);
  KyImage a(w, h, 1, Float, 0), b(w, h, 1, Float, 0), c(w, h, 1, Float, 0);
  KyImage first(w, h, 2, Float, 0), again(w, h, 2, Float, 0);
  const test::SyntheticTexture texture(5);
  texture.Draw(a, 0, 0);
  texture.Draw(b, 1.5, -0.5);
  texture.Draw(c, -4, 2);
  flow.Compute(first, a, b, 1);
  // A different pair in between fills the buffers with other motion; if any of it served as a
  // starting point for the next call, the final field would differ from the first.
  flow.Compute(again, b, c, 1);
  flow.Compute(again, a, b, 1);
  EXPECT_TRUE(BitwiseEqual(first, again));
}

TEST(OpticalFlow, SteepInputsComplainButStillGiveAField) {
  // A step of 4000 grey levels: far beyond 8-bit luminance.
  const int w = 64, h = 64;
  OpticalFlow flow(w, h);
  KyImage a(w, h, 1, Float, 0), out(w, h, 2, Float, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float v = y < h / 2 ? 0.0f : 4000.0f;
      a.SetPixel(x, y, &v);
    }
  const std::string err = test::CaptureStderr([&] { flow.Compute(out, a, a, 1); });
  ASSERT_FALSE(err.empty());
  // The message is seven characters long, so stepping by seven checks that the output is nothing
  // but whole repetitions of it, however many there are.
  for (std::size_t at = 0; at < err.size(); at += 7) EXPECT_EQ(err.substr(at, 7), "what? \n");
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_TRUE(std::isfinite(At(out, x, y, 0)));
}

// The second picture is twice the first, so there is a real difference that could be mistaken for
// motion. The sizes include empty frames, for which the loops do nothing and only the silence on
// stderr is checked.
TEST(OpticalFlow, FramesBelowTwoByTwoGiveNoMotion) {
  for (auto [w, h] : {std::pair{1, 1}, {1, 7}, {9, 1}, {0, 0}, {0, 5}}) {
    OpticalFlow flow(w, h);
    KyImage a(w, h, 1, Float, 0), b(w, h, 1, Float, 0), out(w, h, 2, Float, 0);
    if (w > 0 && h > 0) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const float v = static_cast<float>(x * 37 + y * 11);
          const float u = v * 2.0f;
          a.SetPixel(x, y, &v);
          b.SetPixel(x, y, &u);
        }
      // Starting from 3 shows that Compute really writes the zeros. The size check above is needed
      // because FillWith touches pixel (0, 0).
      FillWith(out, 3.0f);
    }
    const std::string err = test::CaptureStderr([&] { flow.Compute(out, a, b, 1); });
    EXPECT_EQ(err, "");
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        EXPECT_EQ(At(out, x, y, 0), 0.0f) << w << "x" << h;
        EXPECT_EQ(At(out, x, y, 1), 0.0f) << w << "x" << h;
      }
  }
}

}  // namespace
}  // namespace vellicor
