// Coarse-to-fine motion estimation between two consecutive frames.
//
// A gradient-based, iterative estimator on binomial image pyramids: every level is
// reduced to its band of detail, the local structure tensor and the brightness mismatch
// are pooled with Gaussian windows, and each level refines the doubled estimate of the
// level above it. The result is a flow field, a two-channel Float image: for every pixel
// of the earlier frame, the displacement (x along columns, y along rows) to where its
// content is found in the later frame, in pixels.
#pragma once

#include <cstddef>

#include "image/KyImage.h"

namespace vellicor {

class OpticalFlow {
 public:
  // Allocates every working image for frames of width x height. On a KyErr (memory, or
  // a size that cannot be represented) everything made so far is released first.
  OpticalFlow(int width, int height);
  virtual ~OpticalFlow();

  OpticalFlow(const OpticalFlow&) = delete;
  OpticalFlow& operator=(const OpticalFlow&) = delete;

  // Motion from `reference` (the earlier frame) to `warped` (the later one), both
  // one-channel Float images of exactly this object's size; written into `output`, a
  // two-channel image of at least that size. bandPass 1 estimates on the detail band of
  // every pyramid level (what the painter uses). Incompatible images: one line on
  // stderr and nothing changes. Scratch-pool failures propagate as KyErr.
  void Compute(KyImage& output, const KyImage& reference, const KyImage& warped,
               int bandPass);

  // Bytes of pixel memory held by the level images.
  std::size_t MemoryBytes() const;

  // Number of pyramid levels for a frame size: halve while both halves stay >= 30.
  static int LevelCount(int width, int height);

  int width = 0;   // level 0 size; both inputs must have it
  int height = 0;
  int levels = 0;
  // One image per level, level 0 first; level i+1 is half of level i, rounded down.
  KyImage** tensor = nullptr;    // 3 channels: pooled (Ix*Ix, Ix*Iy, Iy*Iy)
  KyImage** mismatch = nullptr;  // 2 channels: pooled (e*Ix, e*Iy)
  KyImage** image1 = nullptr;    // pyramid of the warped (later) frame
  KyImage** image2 = nullptr;    // pyramid of the reference (earlier) frame
  KyImage** flow = nullptr;      // 2 channels: the estimate of each level
  KyImage** dx = nullptr;        // x derivative of image2; scratch while building pyramids
  KyImage** dy = nullptr;        // y derivative of image2

 private:
  void Release();
};

}  // namespace vellicor
