// How visible the seams of a joined plan are. Within a shot the painting changes from frame
// to frame only as far as the picture moves; where two segments meet, the crossfade takes
// one stroke field into another, which a viewer sees as a seam when it changes the painting
// faster than the shot itself does.
//
// The measure: for frames n and n+1 of one shot, the flow from the input's frame n+1 back
// to its frame n (our own estimator, on the luminance at full size) says where each pixel
// of n+1 was in n; the painted frame n sampled there (bilinear, premultiplied colour, that
// is over black) is what n+1 would be if the painting only moved with the picture. The
// mean absolute difference of that from the painted frame n+1, over the three colour
// samples of every pixel, in levels, is the step's change along the flow. A crossfaded
// seam is the steps from the frame before its first shared frame to the frame after its
// last; it is compared with the median step of its shot outside every seam.
#pragma once

#include <cstdint>
#include <vector>

#include "apps/vellicor/media/Media.h"
#include "apps/vellicor/farm/Plan.h"

namespace vellicor::cli {

struct SeamFigures {
  // Change along the flow from frame start+i to start+i+1, for every i; negative where
  // the two frames lie in different shots (a cut).
  std::vector<double> steps;
  struct Seam {
    size_t segment = 0;    // the segment whose crossfade it is
    double worst = 0;      // the largest step across it
    double shotMedian = 0; // the median step of its shot outside seams
    double ratio() const { return shotMedian > 0 ? worst / shotMedian : 0; }
  };
  std::vector<Seam> seams;  // every crossfaded seam, in order
};

// Reads `input` (the plan's input frames, from plan.start) and `painted` (the joined
// painting of the same frames) side by side and measures every step and seam. Throws
// MediaError when either ends early or their sizes differ.
SeamFigures MeasureSeams(const Plan& plan, FrameSource& input, FrameSource& painted);

}  // namespace vellicor::cli
