// The frei0r parameter table, value mapping, pixel order and background.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "apps/frei0r/Background.h"
#include "apps/frei0r/Frei0rParams.h"
#include "apps/frei0r/PixelOrder.h"

namespace vellicor::frei0r {
namespace {

// Checks the stateless parts of the frei0r adapter without any instance: the parameter table and
// PluginValue against literal values, the two byte reorderings against each other, and
// PaintOverInput against ToolChannel, a separate integer formula. Values pass from the 0 .. 1
// range of a frei0r host to the plug-in's own numbers, and pixels from RGBA to ARGB and back. No
// test leaves state behind, so they can run in any order.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Frei0rParams, NamesAreTypableAndInHostOrder) {
  // The position in this list is the index that PluginValue and SanitizeValue take, so moving an
  // entry changes which parameter a number means.
  const std::vector<std::string> names = {"style",          "brush_size",   "opacity",
                                          "spacing",        "rate",         "over_last",
                                          "force_rerender", "high_quality", "background"};
  ASSERT_EQ(Params().size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(Params()[i].name, names[i]);
    EXPECT_NE(std::string(Params()[i].explanation), "");
    // The default round-trips through sanitising unchanged.
    EXPECT_EQ(SanitizeValue(static_cast<int>(i), Params()[i].defaultValue),
              Params()[i].defaultValue);
  }
}

TEST(Frei0rParams, DefaultsAreThePluginDefaults) {
  // Popups count from 1, sliders are raw 16.16 numbers and booleans are 0 or 1. The brush size is
  // kept as a fraction of 65536 and must round back to exactly 13000.
  const std::vector<int32_t> plugin = {1, 13000, 65536, 0, 1, 0, 0, 1, kOverInput};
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

TEST(Frei0rParams, AnyValueMapsByRoundingAndClamping) {
  // The popup rows agree with round(value x (n - 1)) + 1 after clamping to 0 .. 1. For three
  // styles 0.24 gives 0.48, rounded to 0, so choice 1, while 0.26 gives 0.52 and choice 2. For
  // four rates 0.9 gives 2.7 and choice 4.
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
      // Two backgrounds at 0 and 1.
      {kBackground, 0, kOverInput},
      {kBackground, 0.49, kOverInput},
      {kBackground, 0.51, kTransparent},
      {kBackground, 1, kTransparent},
      {kBackground, kNaN, kOverInput},
  };
  for (const MapCase& c : cases)
    EXPECT_EQ(PluginValue(c.index, c.value), c.plugin)
        << Params()[static_cast<size_t>(c.index)].name << " = " << c.value;
}

TEST(Frei0rParams, PopupValuesRoundTrip) {
  // The unary plus turns each index into a plain int value.
  for (int index : {+kStyle, +kRate, +kBackground}) {
    const int n = Params()[static_cast<size_t>(index)].choices;
    for (int choice = 1; choice <= n; ++choice)
      EXPECT_EQ(PluginValue(index, PopupValue(n, choice)), choice);
  }
}

TEST(Frei0rParams, SanitisedValuesStayInRange) {
  EXPECT_EQ(SanitizeValue(kOpacity, 4), 1.0);
  EXPECT_EQ(SanitizeValue(kOpacity, -4), 0.0);
  // Sanitising clamps but does not quantise: 0.3 is no whole number of 1/65536 steps and still
  // comes back unchanged.
  EXPECT_EQ(SanitizeValue(kOpacity, 0.3), 0.3);
  EXPECT_EQ(SanitizeValue(kBrushSize, kNaN), 13000.0 / 65536.0);
}

TEST(PixelOrder, RgbaAndArgbRoundTrip) {
  const std::vector<uint8_t> rgba = {1, 2, 3, 4, 250, 251, 252, 0};
  std::vector<uint8_t> argb(rgba.size());
  // The last argument counts pixels, not bytes: 2 for these eight bytes.
  RgbaToArgb(rgba.data(), argb.data(), 2);
  EXPECT_EQ(argb, (std::vector<uint8_t>{4, 1, 2, 3, 0, 250, 251, 252}));
  std::vector<uint8_t> back(rgba.size());
  ArgbToRgba(argb.data(), back.data(), 2);
  EXPECT_EQ(back, rgba);
}

TEST(PixelOrder, InPlace) {
  std::vector<uint8_t> pixels = {10, 20, 30, 40};
  // With one buffer for both, a whole pixel has to be read before any of it is written; storing
  // alpha 40 in byte 0 first would lose the red 10.
  RgbaToArgb(pixels.data(), pixels.data(), 1);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{40, 10, 20, 30}));
  ArgbToRgba(pixels.data(), pixels.data(), 1);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{10, 20, 30, 40}));
}

// The tool's --background source, for a frame without alpha: the input flattened on
// black, then the paint over it, straight alpha, rounded.
uint8_t ToolChannel(unsigned paint, unsigned alpha, unsigned input, unsigned inputAlpha) {
  // Adding 127 before dividing by 255 rounds to the nearest value. Paint 200 at alpha 100 over an
  // opaque 50: below is 50, and (20000 + 7750 + 127) / 255 gives 109.
  const unsigned below = (input * inputAlpha + 127) / 255;
  return static_cast<uint8_t>((paint * alpha + below * (255 - alpha) + 127) / 255);
}

TEST(Background, OverAnOpaqueInputEveryPixelIsTheTools) {
  // Every paint colour and alpha over every input colour, one channel at a time.
  std::vector<uint8_t> paint(256 * 256 * 4), input(paint.size()), out(paint.size());
  for (unsigned s = 0; s < 256; ++s) {
    for (size_t i = 0; i < 256 * 256; ++i) {
      // The low byte of i is the colour and the high byte the alpha, so 65536 pixels hold every
      // pair once: i = 0x8010 is colour 16 at alpha 128. The outer loop adds every input value.
      const uint8_t p = static_cast<uint8_t>(i), a = static_cast<uint8_t>(i >> 8);
      const uint8_t rgba[4] = {p, static_cast<uint8_t>(255 - p), 0, a};
      const uint8_t under[4] = {static_cast<uint8_t>(s), 0, static_cast<uint8_t>(255 - s), 255};
      std::memcpy(&paint[i * 4], rgba, 4);
      std::memcpy(&input[i * 4], under, 4);
    }
    PaintOverInput(paint.data(), input.data(), out.data(), 256 * 256);
    for (size_t i = 0; i < 256 * 256; ++i) {
      const uint8_t* o = &out[i * 4];
      const unsigned p = paint[i * 4], a = paint[i * 4 + 3];
      // ASSERT stops at the first wrong pixel; these loops visit over 16 million, and EXPECT could
      // report each one.
      ASSERT_EQ(o[0], ToolChannel(p, a, s, 255)) << "paint " << p << " at " << a << " over " << s;
      ASSERT_EQ(o[1], ToolChannel(255 - p, a, 0, 255)) << "paint " << 255 - p << " at " << a;
      ASSERT_EQ(o[2], ToolChannel(0, a, 255 - s, 255)) << "over " << 255 - s << " at " << a;
      ASSERT_EQ(o[3], 255);
    }
  }
}

struct OverCase {
  const char* what;
  std::array<uint8_t, 4> paint, input, out;
};

TEST(Background, OverAnInputWithAlphaItsCoverageIsKept) {
  // Colours are averaged by coverage. In the last case the weights are 32640 and 16256, 48896
  // together, so red is 255 x 16256 / 48896 = 84.8, stored as 85, and green is 170.2, stored as
  // 170.
  const std::vector<OverCase> cases = {
      {"no paint: the input as it is", {9, 9, 9, 0}, {200, 100, 50, 77}, {200, 100, 50, 77}},
      {"opaque paint hides it", {10, 20, 30, 255}, {200, 100, 50, 77}, {10, 20, 30, 255}},
      {"over nothing: the paint as it is", {10, 20, 30, 128}, {200, 100, 50, 0}, {10, 20, 30, 128}},
      // 128 x 255 of paint beside 128 x 127 of input: alpha (32640 + 16256) / 255.
      {"half over half", {0, 255, 100, 128}, {255, 0, 100, 128}, {85, 170, 100, 192}},
  };
  for (const OverCase& c : cases) {
    std::array<uint8_t, 4> out{};
    PaintOverInput(c.paint.data(), c.input.data(), out.data(), 1);
    EXPECT_EQ(out, c.out) << c.what;
  }
  // Laid on black, each is the tool's picture (which flattens the input on black first)
  // but for the second rounding.
  for (unsigned b = 1; b < 255; b += 7) {
    for (unsigned a = 1; a < 255; a += 5) {
      for (unsigned v = 0; v < 256; v += 15) {
        const std::array<uint8_t, 4> paint = {static_cast<uint8_t>(255 - v), 0, 0,
                                              static_cast<uint8_t>(a)};
        const std::array<uint8_t, 4> input = {static_cast<uint8_t>(v), 0, 0,
                                              static_cast<uint8_t>(b)};
        std::array<uint8_t, 4> out{};
        PaintOverInput(paint.data(), input.data(), out.data(), 1);
        // The result has straight alpha and the tool's has none, so it is flattened on black
        // before comparing. Half over half has red 85 at alpha 192, which gives 64, and
        // ToolChannel gives 64 too.
        const int onBlack = (out[0] * out[3] + 127) / 255;
        EXPECT_LE(std::abs(onBlack - ToolChannel(255 - v, a, v, b)), 1)
            << "paint " << 255 - v << " at " << a << " over " << v << " at " << b;
      }
    }
  }
}

TEST(Background, InPlaceOverThePaint) {
  // The three pixels have no paint, opaque paint and half-covering paint, so each kind of mix is
  // tried with the output lying on the paint.
  std::vector<uint8_t> paint = {10, 20, 30, 0, 10, 20, 30, 255, 0, 255, 100, 128};
  const std::vector<uint8_t> input = {1, 2, 3, 255, 4, 5, 6, 255, 255, 0, 100, 128};
  std::vector<uint8_t> apart(paint.size());
  // This must run first, because the next call overwrites the paint it reads.
  PaintOverInput(paint.data(), input.data(), apart.data(), 3);
  PaintOverInput(paint.data(), input.data(), paint.data(), 3);
  EXPECT_EQ(paint, apart);
}

}  // namespace
}  // namespace vellicor::frei0r
