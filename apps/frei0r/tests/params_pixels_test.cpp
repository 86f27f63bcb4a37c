// The frei0r parameter table, value mapping and pixel order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "apps/frei0r/Frei0rParams.h"
#include "apps/frei0r/PixelOrder.h"

namespace vellicor::frei0r {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Frei0rParams, NamesAreTypableAndInHostOrder) {
  const std::vector<std::string> names = {"style", "brush_size", "opacity",        "spacing",
                                          "rate",  "over_last",  "force_rerender", "high_quality"};
  ASSERT_EQ(Params().size(), names.size());
  // The position in the table is the index that hosts use, so a reordering fails here even if all
  // the names are still present.
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(Params()[i].name, names[i]);
    EXPECT_NE(std::string(Params()[i].explanation), "");
    // The default round-trips through sanitising unchanged.
    EXPECT_EQ(SanitizeValue(static_cast<int>(i), Params()[i].defaultValue),
              Params()[i].defaultValue);
  }
}

TEST(Frei0rParams, DefaultsAreThePluginDefaults) {
  // In table order. The popups start at choice 1, the brush size at 13000 in 16.16 fixed point,
  // the opacity at a full 65536, and high quality is on.
  const std::vector<int32_t> plugin = {1, 13000, 65536, 0, 1, 0, 0, 1};
  for (int i = 0; i < kParamCount; ++i)
    EXPECT_EQ(PluginValue(i, Params()[static_cast<size_t>(i)].defaultValue),
              plugin[static_cast<size_t>(i)])
        << Params()[static_cast<size_t>(i)].name;
}

struct MapCase {
  int index;
  double value;
  int32_t plugin;
};

// For n choices the expected result is 1 plus the value times n - 1, rounded. With three styles
// 0.26 gives 0.52, which rounds to 1 and means choice 2; with four rates 0.4 gives 1.2 and also
// choice 2. Infinities clamp like any value out of range, while NaN takes the default.
TEST(Frei0rParams, AnyValueMapsByRoundingAndClamping) {
  const std::vector<MapCase> cases = {
      // Three styles at 0, 0.5, 1; the nearest wins.
      {kStyle, 0, 1},
      {kStyle, 0.24, 1},
      {kStyle, 0.26, 2},
      {kStyle, 0.5, 2},
      {kStyle, 0.76, 3},
      {kStyle, 1, 3},
      {kStyle, 2, 3},
      {kStyle, -5, 1},
      {kStyle, kInf, 3},
      {kStyle, -kInf, 1},
      {kStyle, kNaN, 1},
      // Four rates at 0, 1/3, 2/3, 1.
      {kRate, 0, 1},
      {kRate, 1.0 / 3, 2},
      {kRate, 0.4, 2},
      {kRate, 2.0 / 3, 3},
      {kRate, 0.9, 4},
      {kRate, 7, 4},
      // Sliders: 16.16 fixed point, clamped; NaN is the default.
      {kBrushSize, 0, 0},
      {kBrushSize, 0.5, 32768},
      {kBrushSize, 1, 65536},
      {kBrushSize, 1.5, 65536},
      {kBrushSize, -0.1, 0},
      {kBrushSize, kNaN, 13000},
      {kOpacity, kNaN, 65536},
      {kSpacing, 0.25, 16384},
      // Booleans (ffmpeg sends 0 or 1 for n and y) switch at one half.
      {kOverLast, 0.49, 0},
      {kOverLast, 0.5, 1},
      {kOverLast, 3, 1},
      {kOverLast, kNaN, 0},
      {kForceRerender, 1, 1},
      {kHighQuality, 0, 0},
      {kHighQuality, kNaN, 1},
  };
  for (const MapCase& c : cases)
    EXPECT_EQ(PluginValue(c.index, c.value), c.plugin)
        << Params()[static_cast<size_t>(c.index)].name << " = " << c.value;
}

TEST(Frei0rParams, PopupValuesRoundTrip) {
  // The unary plus turns each constant into a plain int, so the braced list is deduced as a list
  // of ints.
  for (int index : {+kStyle, +kRate}) {
    const int n = Params()[static_cast<size_t>(index)].choices;
    for (int choice = 1; choice <= n; ++choice)
      EXPECT_EQ(PluginValue(index, PopupValue(n, choice)), choice);
  }
}

TEST(Frei0rParams, SanitisedValuesStayInRange) {
  EXPECT_EQ(SanitizeValue(kOpacity, 4), 1.0);
  EXPECT_EQ(SanitizeValue(kOpacity, -4), 0.0);
  // A value in range comes back exactly, without being rounded to the plug-in's fixed point, where
  // 0.3 would be 19660.8 steps.
  EXPECT_EQ(SanitizeValue(kOpacity, 0.3), 0.3);
  EXPECT_EQ(SanitizeValue(kBrushSize, kNaN), 13000.0 / 65536.0);
}

TEST(PixelOrder, RgbaAndArgbRoundTrip) {
  // The second pixel has alpha 0 but keeps its colours: the conversion only moves bytes and must
  // not multiply by alpha.
  const std::vector<uint8_t> rgba = {1, 2, 3, 4, 250, 251, 252, 0};
  std::vector<uint8_t> argb(rgba.size());
  // The last argument counts pixels, not bytes: two pixels are eight bytes.
  RgbaToArgb(rgba.data(), argb.data(), 2);
  EXPECT_EQ(argb, (std::vector<uint8_t>{4, 1, 2, 3, 0, 250, 251, 252}));
  std::vector<uint8_t> back(rgba.size());
  ArgbToRgba(argb.data(), back.data(), 2);
  EXPECT_EQ(back, rgba);
}

// With one buffer as source and target, a pixel's bytes must all be read before the first is
// written, or the alpha would overwrite a colour still needed.
TEST(PixelOrder, InPlace) {
  std::vector<uint8_t> pixels = {10, 20, 30, 40};
  RgbaToArgb(pixels.data(), pixels.data(), 1);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{40, 10, 20, 30}));
  ArgbToRgba(pixels.data(), pixels.data(), 1);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{10, 20, 30, 40}));
}

}  // namespace
}  // namespace vellicor::frei0r
