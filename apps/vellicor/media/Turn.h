// Turned (phone) video: the frames are stored on their side with a display matrix that
// tells players how to show them. We paint and write the upright picture, as the ffmpeg
// program does by default, so that every format shows it the right way up.
#pragma once

#include <cstdint>
#include <string>

#include "apps/vellicor/pipeline/Frame.h"

namespace vellicor::cli {

// The upright pixel (x, y) is the stored pixel (x0 + x * xx + y * xy, y0 + x * yx + y * yy).
struct Turn {
  int x0 = 0, xx = 1, xy = 0;
  int y0 = 0, yx = 0, yy = 1;
  bool swapsSides = false;  // a quarter turn: the upright width is the stored height
  bool identity() const { return x0 == 0 && xx == 1 && xy == 0 && y0 == 0 && yx == 0 && yy == 1; }
};

// The turn (with any mirroring) a display matrix asks for, for frames stored at
// width x height. `matrix` is the stream's nine 32-bit entries, or null. Angles that are
// not quarter turns cannot be shown without cropping or borders: those give no turn and
// `note` says so.
Turn TurnFor(const int32_t* matrix, int width, int height, std::string& note);

// `upright` receives `stored` turned (resized to the upright size).
void ApplyTurn(const Turn& turn, const ArgbFrame& stored, ArgbFrame& upright);

}  // namespace vellicor::cli
