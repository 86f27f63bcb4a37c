// The 15-bit linear congruential generator behind every random choice of the
// painting, one per thread. Strokes re-seed it with their own seed, so a stroke draws
// the same numbers on every frame, every machine and every thread.
#pragma once

#include <cstdint>

namespace vellicor {

void SeedRandom(int32_t seed);
// The generator's state, as SeedRandom would set it.
uint32_t RandomState();
// The next 15-bit number, 0..32767.
int32_t RandomDraw();
// lo + draw x (1/32767) x (hi - lo): both ends reachable, lo may exceed hi.
float RandomRange(float lo, float hi);

}  // namespace vellicor
