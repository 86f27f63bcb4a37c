// Bad values and edge frames, through the host library and through the frei0r module
// as a frei0r host loads it: tiny and very wide frames, input and output of different
// sizes and strides, parameter values no host should send, and strange times. Each
// either paints what its nearest sensible value paints, or is refused with a code, and
// nothing outside a frame is written (guard bytes) or read (frames end where their
// allocation ends, so the sanitizer build sees any read past them).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "apps/hostlib/EffectHost.h"
#include "host/Effect.h"
#include "host/Parameters.h"
#include "host/PropertyList.h"

namespace vellicor::hostlib {
namespace {

constexpr uint8_t kGuard = 0xC3;
constexpr size_t kBand = 64;

// w x h opaque pixels of four bytes (alpha first, or last for frei0r), rows `padding`
// bytes longer, a guard band in front and the end of the allocation right after the last
// pixel of the last row.
struct Frame {
  Frame(int w, int h, int padding = 0, uint8_t seed = 0, bool alphaLast = false)
      : width(w), height(h), rowBytes(w * 4 + padding),
        bytes(kBand + static_cast<size_t>(rowBytes) * (h - 1) + static_cast<size_t>(w) * 4,
              kGuard) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* p = At(x, y);
        const bool disc = (x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2) < h * h / 16;
        uint8_t* colour = alphaLast ? p : p + 1;
        p[alphaLast ? 3 : 0] = 255;
        colour[0] = static_cast<uint8_t>(disc ? 250 : x * 255 / w + seed);
        colour[1] = static_cast<uint8_t>(disc ? 220 : 90);
        colour[2] = static_cast<uint8_t>(disc ? 40 : y * 255 / h);
      }
    }
  }
  uint8_t* At(int x, int y) { return bytes.data() + kBand + y * rowBytes + x * 4; }
  HostFrame host() { return {At(0, 0), width, height, rowBytes}; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const size_t at = i - kBand;
      const bool pixel = i >= kBand && at % rowBytes < static_cast<size_t>(width) * 4;
      if (!pixel && bytes[i] != kGuard) return false;
    }
    return true;
  }
  // Share of pixels with paint (alpha above 0); -1 when any pixel holds colour without
  // alpha, which a painting never leaves.
  double Painted() {
    long painted = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = At(x, y);
        if (p[0] > 0) {
          ++painted;
        } else if (p[1] != 0 || p[2] != 0 || p[3] != 0) {
          return -1;
        }
      }
    }
    return static_cast<double>(painted) / (static_cast<double>(width) * height);
  }
  std::vector<uint8_t> Pixels() {
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y) out.insert(out.end(), At(0, y), At(0, y) + width * 4);
    return out;
  }
  int width, height, rowBytes;
  std::vector<uint8_t> bytes;
};

const EffectModule& LinkedModule() {
  static EffectModule module(&EffectMain, EffectPropertyList.bytes, kPropertyListSize);
  return module;
}

// --- through the host library ---------------------------------------------------------

struct FrameCase {
  std::string what;
  int iw, ih, ipad, ow, oh, opad;
};

std::vector<FrameCase> FrameCases() {
  std::vector<FrameCase> cases;
  for (int w = 1; w <= 8; ++w) {
    for (int h = 1; h <= 8; ++h) cases.push_back({"size", w, h, 0, w, h, 0});
  }
  for (int w = 1; w <= 40; ++w) cases.push_back({"height 9", w, 9, 0, w, 9, 0});
  cases.push_back({"widest paintable", 8191, 9, 0, 8191, 9, 0});
  cases.push_back({"too wide to paint", 8192, 9, 0, 8192, 9, 0});
  cases.push_back({"input larger", 40, 30, 0, 24, 18, 0});
  cases.push_back({"input smaller", 24, 18, 0, 40, 30, 0});
  cases.push_back({"input narrower", 23, 30, 0, 24, 18, 0});
  cases.push_back({"padded rows", 24, 18, 4, 24, 18, 12});
  cases.push_back({"very padded rows", 9, 9, 64, 9, 9, 256});
  cases.push_back({"padded and larger", 33, 21, 28, 30, 20, 4});
  return cases;
}

TEST(EdgeFrames, ThroughTheHostLibraryEachPaintsOrIsRefusedAndStaysInside) {
  for (const FrameCase& c : FrameCases()) {
    SCOPED_TRACE(c.what + " " + std::to_string(c.iw) + "x" + std::to_string(c.ih) + " into " +
                 std::to_string(c.ow) + "x" + std::to_string(c.oh));
    EffectHost host(LinkedModule());
    ASSERT_EQ(host.Start(), kHostOk);
    const bool fits = c.iw >= c.ow && c.ih >= c.oh;
    const bool paintable = c.ow >= 8 && c.oh >= 8 && c.ow <= 8191 && c.oh <= 8191;
    for (int t = 0; t < 3; ++t) {
      Frame in(c.iw, c.ih, c.ipad, static_cast<uint8_t>(t));
      Frame out(c.ow, c.oh, c.opad);
      const std::vector<uint8_t> before = out.Pixels();
      const HostErr err = host.Render(in.host(), out.host(), t, 1);
      ASSERT_TRUE(in.GuardsIntact());
      ASSERT_TRUE(out.GuardsIntact());
      if (!fits) {
        ASSERT_EQ(err, kHostErrFailed);  // the input cannot cover the output
        ASSERT_EQ(out.Pixels(), before);
        continue;
      }
      ASSERT_EQ(err, kHostOk) << host.LastError();
      const double painted = out.Painted();
      if (paintable) {
        ASSERT_GT(painted, 0.5) << "frame " << t;
      } else {
        ASSERT_EQ(painted, 0.0) << "frame " << t;  // left transparent, as prepared
      }
    }
    ASSERT_EQ(host.Stop(), kHostOk);
    EXPECT_EQ(host.liveHandles(), 0u);
  }
}

// Renders `frames` frames of 24 x 18 at the given times with one parameter set to
// `value`; returns the last output.
std::vector<uint8_t> PaintWith(int parameter, int32_t value, const std::vector<int32_t>& times,
                               int32_t step = 1) {
  EffectHost host(LinkedModule());
  EXPECT_EQ(host.Start(), kHostOk);
  host.SetValue(parameter, value);
  Frame out(24, 18);
  for (size_t i = 0; i < times.size(); ++i) {
    Frame in(24, 18, 0, static_cast<uint8_t>(i));
    EXPECT_EQ(host.Render(in.host(), out.host(), times[i], step), kHostOk) << host.LastError();
    EXPECT_TRUE(out.GuardsIntact());
  }
  return out.Pixels();
}

// Values outside the declared ranges paint what the nearest valid value paints.
TEST(EdgeValues, ThroughTheHostLibraryStrangeValuesPaintAsTheNearestValidOne) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    int parameter;
    int32_t value, nearest;
  };
  const Case cases[] = {
      {kParamStyle, 0, 1},           {kParamStyle, -1, 1},
      {kParamStyle, kMin, 1},        {kParamStyle, 4, 3},
      {kParamStyle, kMax, 3},        {kParamMaxBrushSize, -65536, 0},
      {kParamMaxBrushSize, 131072, 65536}, {kParamMaxBrushSize, kMax, 65536},
      {kParamMaxBrushSize, kMin, 0}, {kParamOpacity, -65536, 0},
      {kParamOpacity, 131072, 65536}, {kParamExtraDistance, kMin, 0},
      {kParamExtraDistance, kMax, 65536}, {kParamRate, kMin, 1},
      {kParamRate, kMax, 4},         {kParamOverLast, kMin, 1},
      {kParamForceRerender, kMax, 1},
  };
  const std::vector<int32_t> times = {0, 1, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE("parameter " + std::to_string(c.parameter) + " = " + std::to_string(c.value));
    EXPECT_TRUE(PaintWith(c.parameter, c.value, times) == PaintWith(c.parameter, c.nearest, times));
  }
}

// Any time and step: the painting carries on where the next time follows, restarts
// anywhere else, and every frame is painted.
TEST(EdgeValues, ThroughTheHostLibraryAnyTimesPaint) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* what;
    std::vector<int32_t> times;
    int32_t step;
    std::vector<int32_t> fresh;  // times of a clean run that paints the same last frame
  };
  const Case cases[] = {
      {"negative", {-7, -6, -5}, 1, {0, 1, 2}},
      {"across the end of the range", {kMax - 1, kMax, kMin}, 1, {0, 1, 2}},
      {"the lowest", {kMin, kMin + 1, kMin + 2}, 1, {0, 1, 2}},
      {"repeated", {5, 5, 5}, 1, {9}},
      {"backwards", {9, 8, 7}, 1, {3}},
      {"backwards with a negative step", {9, 8, 7}, -1, {0, 1, 2}},
      {"a zero step", {4, 4, 4}, 0, {0, 1, 2}},
      {"a huge step", {0, kMax, -2}, kMax, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Frame i of a run is picture i, so the last pictures differ between the run and its
    // clean equivalent only when the equivalent is shorter: compare like with like.
    const std::vector<uint8_t> last = PaintWith(kParamStyle, 1, c.times, c.step);
    std::vector<int32_t> fresh = c.fresh;
    if (fresh.size() < c.times.size()) {
      // A restart on the last frame: the clean run paints the same picture first.
      EffectHost host(LinkedModule());
      ASSERT_EQ(host.Start(), kHostOk);
      Frame in(24, 18, 0, static_cast<uint8_t>(c.times.size() - 1));
      Frame out(24, 18);
      ASSERT_EQ(host.Render(in.host(), out.host(), fresh[0], 1), kHostOk);
      EXPECT_TRUE(out.Pixels() == last);
    } else {
      EXPECT_TRUE(PaintWith(kParamStyle, 1, fresh) == last);
    }
  }
}

// --- through the frei0r module ----------------------------------------------------------

struct Frei0r {
  Frei0r() {
    handle = dlopen(VELLICOR_FREI0R_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    init = reinterpret_cast<decltype(init)>(dlsym(handle, "f0r_init"));
    construct = reinterpret_cast<decltype(construct)>(dlsym(handle, "f0r_construct"));
    destruct = reinterpret_cast<decltype(destruct)>(dlsym(handle, "f0r_destruct"));
    setParam = reinterpret_cast<decltype(setParam)>(dlsym(handle, "f0r_set_param_value"));
    getParam = reinterpret_cast<decltype(getParam)>(dlsym(handle, "f0r_get_param_value"));
    update = reinterpret_cast<decltype(update)>(dlsym(handle, "f0r_update"));
    if (init != nullptr) init();
  }
  ~Frei0r() {
    if (handle != nullptr) dlclose(handle);
  }
  void* handle = nullptr;
  decltype(&f0r_init) init = nullptr;
  decltype(&f0r_construct) construct = nullptr;
  decltype(&f0r_destruct) destruct = nullptr;
  decltype(&f0r_set_param_value) setParam = nullptr;
  decltype(&f0r_get_param_value) getParam = nullptr;
  decltype(&f0r_update) update = nullptr;
};

Frei0r& Module() {
  static Frei0r module;
  return module;
}

// The module's background: 0 the input frame under the paint, 1 the paint alone.
constexpr int kBackground = 8;

// Paints frames of w x h at `times` with frei0r parameter `index` at `value` (none
// when index < 0), the paint alone unless `index` says otherwise; returns the last
// output, checking the frames' guards on the way.
std::vector<uint8_t> Frei0rPaint(int w, int h, int index, double value,
                                 const std::vector<double>& times, double background = 1) {
  Frei0r& m = Module();
  f0r_instance_t instance = m.construct(static_cast<unsigned>(w), static_cast<unsigned>(h));
  EXPECT_NE(instance, nullptr);
  if (instance == nullptr) return {};
  m.setParam(instance, &background, kBackground);
  if (index >= 0) m.setParam(instance, &value, index);
  Frame out(w, h);
  for (size_t i = 0; i < times.size(); ++i) {
    Frame in(w, h, 0, static_cast<uint8_t>(i), true);
    m.update(instance, times[i], reinterpret_cast<const uint32_t*>(in.At(0, 0)),
             reinterpret_cast<uint32_t*>(out.At(0, 0)));
    EXPECT_TRUE(in.GuardsIntact());
    EXPECT_TRUE(out.GuardsIntact());
  }
  m.destruct(instance);
  return out.Pixels();
}

// The share of painted pixels in frei0r's order (alpha last).
double PaintedRgba(const std::vector<uint8_t>& pixels) {
  long painted = 0;
  for (size_t i = 3; i < pixels.size(); i += 4) painted += pixels[i] > 0;
  return static_cast<double>(painted) / static_cast<double>(pixels.size() / 4);
}

// Frames too small or too large to paint go on unpainted: transparent as the paint alone,
// as they came over the input frame.
TEST(EdgeFrames, ThroughTheFrei0rModuleEachPaintsOrPassesOnUnpainted) {
  ASSERT_NE(Module().handle, nullptr) << dlerror();
  std::vector<std::pair<int, int>> sizes;
  for (int w = 1; w <= 8; ++w) {
    for (int h = 1; h <= 8; ++h) sizes.push_back({w, h});
  }
  for (int w = 1; w <= 40; ++w) sizes.push_back({w, 9});
  sizes.push_back({8191, 9});
  sizes.push_back({8192, 9});
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const std::vector<uint8_t> last = Frei0rPaint(w, h, -1, 0, {0.0, 0.04, 0.08});
    const bool paintable = w >= 8 && h >= 8 && w <= 8191;
    if (paintable) {
      EXPECT_GT(PaintedRgba(last), 0.5);
    } else {
      EXPECT_EQ(PaintedRgba(last), 0.0);
      EXPECT_EQ(last, std::vector<uint8_t>(last.size(), 0));
      EXPECT_EQ(Frei0rPaint(w, h, -1, 0, {0.0, 0.04, 0.08}, 0), Frame(w, h, 0, 2, true).Pixels());
    }
  }
}

TEST(EdgeValues, ThroughTheFrei0rModuleStrangeValuesPaintAsTheNearestValidOne) {
  ASSERT_NE(Module().handle, nullptr) << dlerror();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double kNaN = std::nan("");
  const std::vector<double> times = {0.0, 0.04, 0.08};
  struct Case {
    double value, nearest;  // nearest < 0: the parameter's default
  };
  const Case cases[] = {{kNaN, -1}, {kInf, 1}, {-kInf, 0}, {-1, 0},
                        {2, 1},     {1e300, 1}, {-0.0, 0}, {-1e300, 0}};
  for (int index = 0; index <= kBackground; ++index) {
    double defaultValue = 0;
    {
      Frei0r& m = Module();
      f0r_instance_t instance = m.construct(24, 18);
      m.getParam(instance, &defaultValue, index);
      m.destruct(instance);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE("parameter " + std::to_string(index) + " = " + std::to_string(c.value));
      const double nearest = c.nearest < 0 ? defaultValue : c.nearest;
      EXPECT_TRUE(Frei0rPaint(24, 18, index, c.value, times) ==
                  Frei0rPaint(24, 18, index, nearest, times));
    }
  }
}

// Any time at all: every frame is painted (a time that cannot be placed restarts the
// painting), and nothing outside the frames is touched.
TEST(EdgeValues, ThroughTheFrei0rModuleAnyTimesPaint) {
  ASSERT_NE(Module().handle, nullptr) << dlerror();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double kNaN = std::nan("");
  const std::vector<std::vector<double>> runs = {
      {kNaN, kNaN, kNaN},   {kInf, -kInf, kInf},   {-1.0, -0.96, -0.92},
      {1e300, 1e300, 1e300}, {0.5, 0.5, 0.5},      {0.5, 0.46, 0.42},
      {0.0, kNaN, 0.04},    {-1e300, 1e300, 0.0},  {0.0, 0.04, -0.0},
  };
  for (const std::vector<double>& times : runs) {
    SCOPED_TRACE(std::to_string(times[0]) + ", " + std::to_string(times[1]) + ", " +
                 std::to_string(times[2]));
    EXPECT_GT(PaintedRgba(Frei0rPaint(24, 18, -1, 0, times)), 0.5);
  }
}

}  // namespace
}  // namespace vellicor::hostlib
