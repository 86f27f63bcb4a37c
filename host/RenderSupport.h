// The pieces of the render driver that do not need the host: the alpha conversions and
// the progress mapping. The painter settings of the parameter values are the painter's
// own BuildSettings (painter/PainterSettings.h).
#pragma once

#include <cstdint>

#include "host/HostInterface.h"
#include "image/KyImage.h"
#include "image/Progress.h"
#include "painter/PainterSettings.h"

namespace vellicor {

// Straight to premultiplied colour on alpha-first 8-bit pixels; alpha stays.
class Premultiply : public PixelOperation {
 public:
  void Apply(uint8_t* destination, const uint8_t* source) override;
  void ApplyRow(uint8_t* destination, const uint8_t* source, int count, int destinationStep,
                int sourceStep) override;
};

// Premultiplied to straight colour; pixels with alpha 0 stay as they are.
class Unpremultiply : public PixelOperation {
 public:
  void Apply(uint8_t* destination, const uint8_t* source) override;
  void ApplyRow(uint8_t* destination, const uint8_t* source, int count, int destinationStep,
                int sourceStep) override;
};

// The render driver's whole-frame passes over 4-channel UChar frames (any row stride,
// either row order): by bands of rows on the painter's thread pool, each row exactly as
// the one-thread pass does it, so the bytes do not depend on the thread count. Only the
// pixels of each row are touched, never the padding of a host's wider rows.
void ClearFrame(KyImage& frame);          // every pixel (0, 0, 0, 0)
void PremultiplyFrame(KyImage& frame);    // Premultiply in place
void UnpremultiplyFrame(KyImage& frame);  // Unpremultiply in place

// Hands one phase of the painter's work to the host's progress bar of 1000: phase 0
// covers 0..500, phase 1 500..1000. The host's answer is not used: a frame always
// runs to its end.
class PhaseReporter : public ProgressReporter {
 public:
  PhaseReporter(const HostInData* inData, int phase) : inData_(inData), phase_(phase) {}
  void Report(float fraction) override;

 private:
  const HostInData* inData_;
  int phase_;
};

}  // namespace vellicor
