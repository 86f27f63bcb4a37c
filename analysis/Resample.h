// Separable filtered resizing: one pass along rows into an intermediate image, one
// along columns into the destination, each output position reading a precomputed list
// of source positions and weights.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/KyImage.h"
#include "image/LookupTable.h"

namespace vellicor {

using ResampleFilter = float (*)(float);

// The cubic B-spline of |x| read from its 300-sample table over [0, 2] (nearest
// sample); 0 beyond 2 and for NaN.
float BSplineFilter(float x);
// That table, built when the program is loaded.
const KyLookupTable& BSplineTable();

// Buffers kept between calls of Resample so that a stream of equal-sized frames
// allocates nothing: each grows (dropping its contents) only when a call needs more
// than it holds. Holds capacity only, never results.
class ResampleWork {
 public:
  ResampleWork() = default;
  virtual ~ResampleWork();
  ResampleWork(const ResampleWork&) = delete;
  ResampleWork& operator=(const ResampleWork&) = delete;

  // A buffer of at least `bytes` bytes in the given slot; throws KyErr 1.
  void* Reserve(int slot, std::size_t bytes);

  static constexpr int kEntries = 0;  // the entries of all contribution lists of a pass
  static constexpr int kHeaders = 1;  // one list header per output position
  static constexpr int kPixels = 2;   // the intermediate image
  void* buffers[3] = {nullptr, nullptr, nullptr};
  std::size_t capacities[3] = {0, 0, 0};  // bytes
};

// Resizes src to dst's width and height with `filter` of half-width `support` source
// pixels (at scale 1), writing every pixel of dst. Output position 0 is centred on
// source position 0; positions beyond the ends are reflected back in; both passes
// clamp to 0..255. The pixel types may differ. Without a work object the call uses
// one of its own. Images of different channel counts, an empty image or a support
// that is negative or not finite write "Resample cannot resize these images\n" to
// stderr and leave dst as it is.
void Resample(KyImage& dst, const KyImage& src, ResampleFilter filter, float support,
              ResampleWork* work);

// The painter's form: BSplineFilter with support 2.
void ResampleBSpline(KyImage& dst, const KyImage& src, ResampleWork* work = nullptr);

}  // namespace vellicor
