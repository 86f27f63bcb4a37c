#include "strokes/PortableLog.h"

#include <bit>
#include <cstdint>
#include <limits>

namespace vellicor {
namespace {

// 2 / (2k + 1), k = 1 .. 12: the series of 2 atanh(s) after its first term. With
// |s| <= 0.1716 the first term left out is below 2^-64 of the result.
constexpr double kSeries[12] = {2.0 / 3,  2.0 / 5,  2.0 / 7,  2.0 / 9,  2.0 / 11, 2.0 / 13,
                                2.0 / 15, 2.0 / 17, 2.0 / 19, 2.0 / 21, 2.0 / 23, 2.0 / 25};
// ln 2 in two parts; the first has trailing zeros, so e * kLn2High is exact.
constexpr double kLn2High = 6.93147180369123816490e-01;
constexpr double kLn2Low = 1.90821492927058770002e-10;

}  // namespace

float PortableLog(float x) {
  if (!(x > 0.0f)) {
    return x == 0.0f ? -std::numeric_limits<float>::infinity()
                     : std::numeric_limits<float>::quiet_NaN();
  }
  if (x == std::numeric_limits<float>::infinity()) return x;
  int e = 0;
  if (x < std::numeric_limits<float>::min()) {  // subnormal: scale into the normal range
    x *= 16777216.0f;
    e = -24;
  }
  // x = m 2^e with m in [sqrt(1/2), sqrt(2)), so that f = m - 1 is small.
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  e += static_cast<int>(bits >> 23) - 127;
  float m = std::bit_cast<float>((bits & 0x7fffffu) | 0x3f800000u);
  if (m > 1.41421356f) {
    m *= 0.5f;
    e += 1;
  }
  // log(1 + f) = f - (f^2/2 - s (f^2/2 + R)), s = f / (2 + f), R = sum 2 s^2k / (2k+1).
  // f and f^2/2 are exact in double; only the small correction carries rounding.
  const double f = static_cast<double>(m) - 1.0;
  const double s = f / (2.0 + f);
  const double z = s * s;
  double r = kSeries[11];
  for (int k = 10; k >= 0; --k) r = kSeries[k] + z * r;
  r *= z;
  const double halfSquare = 0.5 * f * f;
  const double correction = static_cast<double>(e) * kLn2Low - (halfSquare - s * (halfSquare + r));

  // The result as an unevaluated sum high + low, e ln2 + f added without error.
  const double a = static_cast<double>(e) * kLn2High;
  const double sum = a + f;
  const double fromF = sum - a;
  const double sumError = (a - (sum - fromF)) + (f - fromF);
  const double low0 = sumError + correction;
  const double high = sum + low0;
  const double low = low0 - (high - sum);

  // Rounding high to float may land on the wrong side of a halfway point that high and
  // low together are on the other side of: high - rounded is exact, so compare with
  // half the gap to the neighbour.
  float rounded = static_cast<float>(high);
  const double past = (high - static_cast<double>(rounded)) + low;
  const uint32_t roundedBits = std::bit_cast<uint32_t>(rounded);
  if (past != 0.0 && rounded != 0.0f) {
    // Moving away from zero adds one to the bits, towards zero takes one.
    const bool away = (past > 0.0) == (rounded > 0.0f);
    const float neighbour = std::bit_cast<float>(away ? roundedBits + 1 : roundedBits - 1);
    const double halfGap = 0.5 * (static_cast<double>(neighbour) - static_cast<double>(rounded));
    if (past > 0.0 ? past > halfGap : past < halfGap) rounded = neighbour;
  }
  return rounded;
}

}  // namespace vellicor
