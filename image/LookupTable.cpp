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
float CosineOfDegrees(float d) { return static_cast<float>(std::cos(d * kRadiansPerDegree)); }
float SineOfDegrees(float d) { return static_cast<float>(std::sin(d * kRadiansPerDegree)); }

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
