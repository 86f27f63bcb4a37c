// Moving a stroke's anchor point along the optical flow of the current frame.
#pragma once

#include "image/KyImage.h"

namespace vellicor {

struct FlowPoint {
  float x = 0;
  float y = 0;
};

// Moves (x, y), given in pixels of an image `targetWidth` pixels wide, along `flow`
// (two channels, x and y displacement in flow pixels, Float or UShort), which covers
// the same picture at its own resolution. A point outside the flow field moves by the
// vector at the nearest border position. A vector with a component longer than a
// quarter of the flow field's larger side is taken for a mismatch: the point stays.
// It also stays for a target narrower than 2 pixels or a flow field that is not a
// two-channel Float or UShort image of at least 2 x 2 pixels.
FlowPoint AdvectPoint(float x, float y, const KyImage& flow, int targetWidth);

}  // namespace vellicor
