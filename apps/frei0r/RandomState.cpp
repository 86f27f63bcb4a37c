#include "apps/frei0r/RandomState.h"

#include "painter/Random.h"

namespace vellicor::frei0r {

namespace {

constexpr uint32_t kMultiplier = 214013u;
constexpr uint32_t kIncrement = 2531011u;

constexpr uint32_t InverseOdd(uint32_t a) {
  uint32_t x = a;  // right to 3 bits; each Newton step doubles that
  for (int i = 0; i < 5; ++i) x *= 2u - a * x;
  return x;
}
constexpr uint32_t kInverse = InverseOdd(kMultiplier);
static_assert(kMultiplier * kInverse == 1u);

constexpr uint32_t Step(uint32_t state) { return state * kMultiplier + kIncrement; }
constexpr int32_t Draw(uint32_t state) { return static_cast<int32_t>((state >> 16) & 0x7FFFu); }

}  // namespace

uint32_t CaptureRandomState() {
  // Four draws: the first fixes bits 16..30 of the state after one step, the 65536
  // candidates for its low bits are told apart by the other three (45 bits for 16).
  int32_t draws[4];
  for (int32_t& d : draws) d = RandomDraw();
  uint32_t found = 0;
  for (uint32_t low = 0; low < 65536u; ++low) {
    const uint32_t first = (static_cast<uint32_t>(draws[0]) << 16) | low;
    uint32_t s = first;
    bool all = true;
    for (int k = 1; k < 4 && all; ++k) {
      s = Step(s);
      all = Draw(s) == draws[k];
    }
    if (all) {
      found = first;
      break;
    }
  }
  // One step back from the state after the first draw.
  const uint32_t state = ((found - kIncrement) * kInverse) & 0x7FFFFFFFu;
  RestoreRandomState(state);
  return state;
}

void RestoreRandomState(uint32_t state) { SeedRandom(static_cast<int32_t>(state)); }

}  // namespace vellicor::frei0r
