// Internal to the flow library: the per-level steps of OpticalFlow::Compute, on Float
// level images of matching size (any row order). Kept apart so each can be tested on
// a small fixture.
#pragma once

#include "image/KyImage.h"

namespace vellicor::flow_detail {

// coarse(x, y) = smoothed fine(2x + 1, 2y + 1); `scratch` has the fine size and ends
// up holding the smoothed fine level.
void ReduceLevel(KyImage& coarse, KyImage& scratch, const KyImage& fine);

// level -= BinomialBlur(level), keeping only the finer detail; `scratch` has its size.
void RemoveLowPass(KyImage& level, KyImage& scratch);

// level -= smoothed: the second half of RemoveLowPass, for a level whose smoothed copy
// is already at hand.
void SubtractSmoothed(KyImage& level, const KyImage& smoothed);
// level = from - smoothed, all of one size.
void SubtractSmoothed(KyImage& level, const KyImage& from, const KyImage& smoothed);

// Central differences of `reference` with clamped coordinates, halved.
void ReferenceDerivatives(KyImage& dx, KyImage& dy, const KyImage& reference);

// tensor = (dx*dx, dx*dy, dy*dy); prints "what? \n" once per pixel whose dy*dy
// exceeds 65025 and returns how many there were.
int StructureTensor(KyImage& tensor, const KyImage& dx, const KyImage& dy);

// ReferenceDerivatives, then StructureTensor of them, in one pass over the rows (the
// same values, the same complaints and count).
int DerivativesAndTensor(KyImage& dx, KyImage& dy, KyImage& tensor, const KyImage& reference);

// The Blurred... steps are the step, then GaussianBlur of its output with `width`, each
// row made straight into the blur's row pass instead of stored unblurred first.
int BlurredTensor(KyImage& tensor, KyImage& dx, KyImage& dy, const KyImage& reference,
                  float width);
void BlurredMismatch(KyImage& mismatch, const KyImage& warped, const KyImage& reference,
                     const KyImage& dx, const KyImage& dy, const KyImage& flow, float width);
void BlurredUpdate(KyImage& flow, const KyImage& tensor, const KyImage& mismatch, float width);

// mismatch = (e*dx, e*dy) with e = warped(x - u, y - v) - reference(x, y) for the
// current flow (u, v), bilinear as SampleBilinear; (0, 0) where the warped position
// leaves the level (its last column and row still count as inside).
void WarpMismatch(KyImage& mismatch, const KyImage& warped, const KyImage& reference,
                  const KyImage& dx, const KyImage& dy, const KyImage& flow);

// flow += the solution of the pooled 2x2 system, where its determinant is above 100 in
// magnitude; other pixels keep their estimate.
void UpdateFlow(KyImage& flow, const KyImage& tensor, const KyImage& mismatch);

// fine = twice the coarse flow sampled at (x (Wc-1)/(Wf-1), y (Hc-1)/(Hf-1)).
void UpsampleFlow(KyImage& fine, const KyImage& coarse);

}  // namespace vellicor::flow_detail
