// The painting draws from one process-wide random generator, so two instances that
// take turns (MLT renders with an instance per thread; a project may hold the effect
// twice) would each disturb the other's painting, and a painting restarted after a
// seek would depend on whatever was painted before it. Each instance therefore keeps
// the generator's state as its own, saved after and restored before each of its
// frames, and starts every new painting from the state the generator has at load.
#pragma once

#include <cstdint>

namespace vellicor::frei0r {

// The generator's state at load, where every new painting starts.
inline constexpr uint32_t kInitialRandomState = 0;

// The generator's current state, found from a few of its draws (the generator has no
// getter; its formula is fixed: state x 214013 + 2531011, draws are bits 16..30), and
// put back, so the next draws are the same as if nothing had been read. Only the low
// 31 bits are found: bit 31 never reaches a draw.
uint32_t CaptureRandomState();
void RestoreRandomState(uint32_t state);

}  // namespace vellicor::frei0r
