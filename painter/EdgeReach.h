// How far a stroke may reach from its centre before it runs into an edge of the picture.
#pragma once

#include "image/KyImage.h"

namespace vellicor {

struct EdgeReach {
  float forward = 0;     // whole frame-pixel steps toward the front end
  float backward = 0;    // whole steps toward the back end
  int forwardLeft = 0;   // 1: the front walk left the picture; ignore `forward`
  int backwardLeft = 0;  // 1: the back walk left the picture; ignore `backward`
};

// Walks from the centre (x, y) along (cosTheta, sinTheta), one frame pixel a step, over
// the half-resolution edge map (channel 0), and stops one step past the first crest, after
// more than half of `length`, or on leaving the picture. `frame` only gives the frame
// size. When the centre lies outside the frame both flags are set and the reaches are
// left as the caller filled them.
void MeasureToEdge(float x, float y, float length, float cosTheta, float sinTheta,
                   const KyImage& frame, const KyImage& edgeMap, EdgeReach& reach);

}  // namespace vellicor
