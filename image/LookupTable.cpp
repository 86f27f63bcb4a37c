#include "image/LookupTable.h"

#include <cmath>

#include "image/KyImage.h"

namespace vellicor {

KyLookupTable::KyLookupTable(int n, float low_, float high_, Function f)
    : low(low_), high(high_), lastIndex(static_cast<float>(n - 1)) {
  if (n < 1) return;
  values = static_cast<float*>(AllocOrThrow(sizeof(float) * static_cast<unsigned>(n)));
  ownsValues_ = true;
  Sample(n, f);
}

KyLookupTable::KyLookupTable(float* storage, int n, float low_, float high_, Function f)
    : low(low_), high(high_), lastIndex(static_cast<float>(n - 1)) {
  if (n < 1 || storage == nullptr) return;
  values = storage;
  Sample(n, f);
}

void KyLookupTable::Sample(int n, Function f) {
  const float range = high - low;
  scale = lastIndex / range;
  for (int i = 0; i < n; ++i) {
    const float x = n == 1 ? low : static_cast<float>(i) * range / lastIndex + low;
    values[i] = f(x);
  }
}

KyLookupTable::~KyLookupTable() {
  if (ownsValues_) FreeMemory(values);
}

float KyLookupTable::Lookup(float x) const {
  const float b = (x - low) * scale;
  const int i = static_cast<int>(b);
  if (static_cast<float>(i) < lastIndex) {
    return values[i] + (values[i + 1] - values[i]) * (b - static_cast<float>(i));
  }
  return values[i];
}

float KyLookupTable::LookupNearest(float x) const {
  return values[static_cast<int>((x - low) * scale + 0.5f)];
}

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

// Sine and cosine of a non-negative angle in radians up to a few turns, with nothing but
// IEEE arithmetic, so that every platform's tables hold the same floats: the maths
// libraries disagree near the zero crossings (the sine of 2 pi differs in the 9th
// digit between two of them). pi/2 in three parts, the first two short enough that
// q times them is exact, brings the angle into [-pi/4, pi/4] with a double's relative
// accuracy even beside a multiple of pi/2; there the Taylor series is summed far past
// a float's precision. LookupTableTest.SineCosineMatchTheMathsLibrary holds every table
// entry to the library's correctly rounded value.
constexpr double kHalfPi1 = 1.5707963267341256;      // first 33 bits of pi/2
constexpr double kHalfPi2 = 6.077100506303966e-11;   // the next 33
constexpr double kHalfPi3 = 2.0222662487959506e-21;  // the rest, rounded
constexpr double kTwoOverPi = 0.6366197723675814;

struct SineCosine {
  double s, c;
};

SineCosine SineCosineOf(double a) {
  const int q = static_cast<int>(a * kTwoOverPi + 0.5);
  const double k = q;
  const double r = ((a - k * kHalfPi1) - k * kHalfPi2) - k * kHalfPi3;
  const double r2 = r * r;
  double sinSeries = 0.0;
  double cosSeries = 0.0;
  // Terms down to r^25/25! and r^24/24!, smallest first.
  for (int n = 12; n >= 1; --n) {
    sinSeries = -(1.0 + sinSeries) * r2 / static_cast<double>((2 * n) * (2 * n + 1));
    cosSeries = -(1.0 + cosSeries) * r2 / static_cast<double>((2 * n - 1) * (2 * n));
  }
  const double sine = r + r * sinSeries;
  const double cosine = 1.0 + cosSeries;
  switch (q & 3) {
    case 0: return {sine, cosine};
    case 1: return {cosine, -sine};
    case 2: return {-sine, -cosine};
    default: return {-cosine, sine};
  }
}

float CosineOfDegrees(float d) {
  return static_cast<float>(SineCosineOf(d * kRadiansPerDegree).c);
}
float SineOfDegrees(float d) {
  return static_cast<float>(SineCosineOf(d * kRadiansPerDegree).s);
}

// Into [0, 360). Repeated steps of 360 are exact in float, and so is fmod, so a far-off
// angle is brought near first instead of looping forever; a non-finite angle reads as 0.
float WrapDegrees(float a) {
  if (!std::isfinite(a)) return 0.0f;
  if (std::fabs(a) > 720.0f) a = std::fmod(a, 360.0f);
  while (a < 0.0f) a += 360.0f;
  while (a >= 360.0f) a -= 360.0f;
  return a;
}

// 359 samples per 360 degrees, the scale in single precision as the tables define it.
constexpr float kDegreeTableScale = 359.0f * (1.0f / 360.0f);

}  // namespace

KyCosineTable::KyCosineTable() : KyLookupTable(360, 0.0f, 360.0f, CosineOfDegrees) {
  scale = kDegreeTableScale;
}

KyCosineTable::KyCosineTable(float (&storage)[360])
    : KyLookupTable(storage, 360, 0.0f, 360.0f, CosineOfDegrees) {
  scale = kDegreeTableScale;
}

float KyCosineTable::Lookup(float degrees) const {
  return KyLookupTable::Lookup(WrapDegrees(degrees));
}

KySineTable::KySineTable() : KyLookupTable(360, 0.0f, 360.0f, SineOfDegrees) {
  scale = kDegreeTableScale;
}

KySineTable::KySineTable(float (&storage)[360])
    : KyLookupTable(storage, 360, 0.0f, 360.0f, SineOfDegrees) {
  scale = kDegreeTableScale;
}

float KySineTable::Lookup(float degrees) const {
  return KyLookupTable::Lookup(WrapDegrees(degrees));
}

// Function-local so no other load-time initialiser can read them before they exist;
// the samples live in static arrays, so making them allocates nothing.
const KyCosineTable& CosineTable() {
  static float samples[360];
  static const KyCosineTable table(samples);
  return table;
}
const KySineTable& SineTable() {
  static float samples[360];
  static const KySineTable table(samples);
  return table;
}

namespace {
// Build both when the program is loaded, not in the middle of the first frame.
[[maybe_unused]] const bool gTablesBuilt = (CosineTable(), SineTable(), true);
}  // namespace

}  // namespace vellicor
