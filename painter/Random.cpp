#include "painter/Random.h"

namespace vellicor {

namespace {
// One generator per thread: the painting sets its strokes up on several threads at
// once, and each stroke re-seeds the generator of the thread it is set up on.
thread_local uint32_t randomState = 0;
}

void SeedRandom(int32_t seed) { randomState = static_cast<uint32_t>(seed); }

uint32_t RandomState() { return randomState; }

int32_t RandomDraw() {
  randomState = randomState * 214013u + 2531011u;
  return static_cast<int32_t>((randomState >> 16) & 0x7FFFu);
}

float RandomRange(float lo, float hi) {
  const float unit = static_cast<float>(RandomDraw()) * 3.0518509e-05f;
  return lo + unit * (hi - lo);
}

}  // namespace vellicor
