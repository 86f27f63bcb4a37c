#include "strokes/PortableLog.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace vellicor {
namespace {

// log(x) rounded to float, from the platform's double log where that is far enough
// from a halfway point between floats to decide the rounding, else from long double;
// nothing when neither can decide.
std::optional<float> ReferenceLog(float x) {
  // Whether value is more than tolerance (relative) away from the halfway points on
  // either side of rounded.
  auto decides = [](auto value, float rounded, auto tolerance) {
    using T = decltype(value);
    const T r = static_cast<T>(rounded);
    const T down = static_cast<T>(std::nextafter(rounded, -INFINITY));
    const T up = static_cast<T>(std::nextafter(rounded, INFINITY));
    const T margin = std::fabs(value) * tolerance;
    return std::fabs(value - (r + down) / 2) > margin && std::fabs(value - (r + up) / 2) > margin;
  };
  const double d = std::log(static_cast<double>(x));
  const float fromDouble = static_cast<float>(d);
  if (fromDouble == 0.0f || decides(d, fromDouble, 0x1p-48)) return fromDouble;
  const long double l = std::log(static_cast<long double>(x));
  const float fromLong = static_cast<float>(l);
  if (decides(l, fromLong, 0x1p-60L)) return fromLong;
  return std::nullopt;
}

// The mip level takes the log of 1 / scale from 1 up to where the deepest brush's last
// level clamps it (2^6 today): every float in 1 .. 2^8, and a spread over all others.
TEST(PortableLog, IsCorrectlyRoundedForEveryMipLevelInputAndASpreadOfAllFloats) {
  int64_t wrong = 0, undecided = 0;
  auto check = [&](float x) {
    const std::optional<float> expected = ReferenceLog(x);
    if (!expected) {
      ++undecided;
      return;
    }
    const float got = PortableLog(x);
    if (std::bit_cast<uint32_t>(got) != std::bit_cast<uint32_t>(*expected)) {
      if (++wrong <= 5) ADD_FAILURE() << std::hexfloat << "log " << x << " = " << got
                                      << ", not " << *expected;
    }
  };
  for (uint32_t b = std::bit_cast<uint32_t>(1.0f); b <= std::bit_cast<uint32_t>(256.0f); ++b) {
    check(std::bit_cast<float>(b));
  }
  // Every 997th positive float, subnormals included.
  for (uint32_t b = 1; b < 0x7f800000u; b += 997) check(std::bit_cast<float>(b));
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(undecided, 0);
}

TEST(PortableLog, SpecialValues) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(std::bit_cast<uint32_t>(PortableLog(1.0f)), 0u);  // +0
  EXPECT_EQ(PortableLog(0.0f), -kInf);
  EXPECT_EQ(PortableLog(-0.0f), -kInf);
  EXPECT_EQ(PortableLog(kInf), kInf);
  EXPECT_TRUE(std::isnan(PortableLog(-1.0f)));
  EXPECT_TRUE(std::isnan(PortableLog(-kInf)));
  EXPECT_TRUE(std::isnan(PortableLog(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_EQ(PortableLog(std::numeric_limits<float>::denorm_min()), -103.27893f);
  EXPECT_EQ(PortableLog(std::numeric_limits<float>::max()), 88.72284f);
  EXPECT_EQ(PortableLog(std::nextafter(1.0f, 0.0f)), -0x1p-24f);
  EXPECT_EQ(PortableLog(std::nextafter(1.0f, 2.0f)), 0x1.fffffep-24f);
}

}  // namespace
}  // namespace vellicor
