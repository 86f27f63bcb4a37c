// A stroke's direction read back from its two bytes, and the angle it gives. Public and
// inline so that the maths sweep (apps/framesum/mathsweep.cpp) runs the very code the
// painter runs; writing the bytes is the painter's own (painter/detail/StrokeMath.h).
#pragma once

#include <cmath>

#include "painter/Stroke.h"

namespace vellicor {

// A direction byte back to the component g in [-1, 1] it rounds from (see
// EncodeDirection).
inline float DecodeDirection(float b) { return (b - 0.5f) / 127.5f - 1.0f; }

// The stroke's angle in degrees: across the gradient, so along the contour.
inline float StrokeAngle(const Stroke& s) {
  const float gx = DecodeDirection(static_cast<float>(s.directionX));
  const float gy = DecodeDirection(static_cast<float>(s.directionY));
  return static_cast<float>((std::atan2(static_cast<double>(gy), static_cast<double>(gx)) +
                             1.570796326795) *
                            57.29577957855229);
}

}  // namespace vellicor
