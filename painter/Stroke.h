// One persistent brush stroke. Positions and lengths are quarter pixels (the painter's
// scale 4.0), so the record stays 26 bytes and a canvas may be up to 8191 pixels wide.
#pragma once

#include <cstdint>

namespace vellicor {

enum StrokeState : uint8_t {
  Stable = 0,     // at its target length
  Growing = 1,    // lengthening toward its target
  Dying = 2,      // buried under others: shrinks until it is deleted
  Shrinking = 4,  // longer than the longest target: shortening toward a new one
};

#pragma pack(push, 1)
struct Stroke {
  int16_t x;             // centre column x 4
  int16_t y;             // centre row x 4
  int16_t width;         // stroke width x 4, rewritten every frame
  int16_t length;        // current length x 4
  int16_t forward;       // reach from the centre to the front end x 4
  int16_t backward;      // reach from the centre to the back end x 4
  int16_t targetLength;  // length the stroke grows or shrinks toward x 4
  int32_t seed;          // the stroke's own random seed, 0..32767
  uint8_t directionX;    // picture gradient x: g x 127.5 + 128 rounded (EncodeDirection)
  uint8_t directionY;    // picture gradient y, encoded the same way
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t alpha;
  uint8_t state;         // a StrokeState
  uint8_t remove;        // 1 while a cull has marked it for deletion
};
#pragma pack(pop)

static_assert(sizeof(Stroke) == 26, "the stroke array is sized at 26 bytes a record");

}  // namespace vellicor
