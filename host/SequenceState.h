// The per-sequence state, kept in a memory handle of the host.
#pragma once

#include <cstdint>

namespace vellicor {

class KyImage;
class Painter;

// Plain data: the handle's memory is set field by field, never constructed.
struct SequenceState {
  int32_t lastStyle;        // Style (1-based) of the last rendered frame; 0 after set-up
  KyImage* overLastImage;   // previous result for "Render Current Over Last", owned, or null
  KyImage* alternateImage;  // unused second image, owned; always null
  Painter* painter;         // owned
  int32_t lastTime;         // host time of the last rendered frame
  int32_t nextTime;         // the time at which the next frame follows without a gap
};

// The handle is as large as the record on this machine: 24 bytes with 32-bit pointers,
// more with 64-bit ones.
static_assert(sizeof(void*) != 4 || sizeof(SequenceState) == 24);

}  // namespace vellicor
