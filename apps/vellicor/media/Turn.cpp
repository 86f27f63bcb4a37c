/*
 * Reduces a display matrix to one of eight axis-aligned orientations and rearranges frame pixels
 * to match. TurnFor picks the orientation from the matrix's angle and element signs, and Make
 * turns it into start offsets and per-axis steps. ApplyTurn walks the stored pixels with those, so
 * a nonzero offset fits only frames of the size given to TurnFor.
 */
#include "apps/vellicor/media/Turn.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
}

namespace vellicor::cli {

namespace {

enum class Step { kNone, kClock, kCounterClock, kClockFlip, kCounterClockFlip, kMirror, kFlip, kHalf };

// Maps upright pixels onto stored ones for one of the eight axis-aligned orientations.
Turn Make(Step step, int w, int h) {
  Turn t;
  switch (step) {
    case Step::kNone: break;
    // Stored 1920x1080: upright (0, 0) is stored (0, 1079), and each step right goes one stored
    // row up.
    case Step::kClock: t = {0, 0, 1, h - 1, -1, 0, true}; break;
    case Step::kCounterClock: t = {w - 1, 0, -1, 0, 1, 0, true}; break;
    case Step::kCounterClockFlip: t = {0, 0, 1, 0, 1, 0, true}; break;  // plain transpose
    case Step::kClockFlip: t = {w - 1, 0, -1, h - 1, -1, 0, true}; break;
    case Step::kMirror: t = {w - 1, -1, 0, 0, 0, 1, false}; break;
    case Step::kFlip: t = {0, 1, 0, h - 1, 0, -1, false}; break;
    case Step::kHalf: t = {w - 1, -1, 0, h - 1, 0, -1, false}; break;
  }
  return t;
}

}  // namespace

Turn TurnFor(const int32_t* matrix, int width, int height, std::string& note) {
  if (!matrix) return Turn{};
  double angle = av_display_rotation_get(matrix);
  // A singular matrix has no angle and counts as no turn.
  if (std::isnan(angle)) return Turn{};
  // Clockwise degrees in [0, 360), read the way the ffmpeg program reads them.
  double theta = -std::round(angle);
  // For example, -90 gives floor(-0.2475) = -1 and becomes 270.
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  Step step = Step::kNone;
  if (std::fabs(theta - 90) < 1.0) {
    step = matrix[3] > 0 ? Step::kCounterClockFlip : Step::kClock;
  } else if (std::fabs(theta - 180) < 1.0) {
    // A plain left-right mirror also reads as 180 degrees; only the signs tell it from a half
    // turn.
    bool mirror = matrix[0] < 0, flip = matrix[4] < 0;
    step = mirror && flip ? Step::kHalf : mirror ? Step::kMirror : flip ? Step::kFlip : Step::kNone;
  } else if (std::fabs(theta - 270) < 1.0) {
    step = matrix[3] < 0 ? Step::kClockFlip : Step::kCounterClock;
  } else if (std::fabs(theta) > 1.0) {
    note = "the input asks to be shown turned by " + std::to_string(static_cast<int>(theta)) +
           " degrees, which is not a quarter turn: painted as stored";
  } else if (matrix[4] < 0) {
    step = Step::kFlip;
  }
  return Make(step, width, height);
}

// `upright` must not be `stored`, since it is resized before any pixel is read. Its index and
// times are left alone.
void ApplyTurn(const Turn& turn, const ArgbFrame& stored, ArgbFrame& upright) {
  int w = turn.swapsSides ? stored.height : stored.width;
  int h = turn.swapsSides ? stored.width : stored.height;
  upright.Resize(w, h);
  // Steps through the stored pixels in bytes: along an upright row, and down a column.
  const ptrdiff_t alongRow = (turn.xx + static_cast<ptrdiff_t>(turn.yx) * stored.width) * 4;
  for (int y = 0; y < h; ++y) {
    const uint8_t* from = stored.Row(turn.y0 + y * turn.yy) + (turn.x0 + y * turn.xy) * 4;
    uint8_t* to = upright.Row(y);
    for (int x = 0; x < w; ++x, from += alongRow, to += 4) std::memcpy(to, from, 4);
  }
}

}  // namespace vellicor::cli
