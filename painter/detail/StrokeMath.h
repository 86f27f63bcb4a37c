// Conversions shared by the stroke field and the painting pass (internal to the painter).
#pragma once

#include <cmath>
#include <cstdint>

#include "image/KyImage.h"
#include "image/LookupTable.h"
#include "painter/Stroke.h"

namespace vellicor::painter_detail {

// A float length or position to quarter-pixel fixed point: truncated, and held to the
// 16-bit range so that a value pushed off the canvas cannot wrap round onto it.
inline int16_t ToFixed(float value) {
  int32_t t = TruncToInt32(value);
  if (t > 32767) t = 32767;
  if (t < -32768) t = -32768;
  return static_cast<int16_t>(t);
}

// Float to byte: the truncation of a value in 0..255.5 (colours, encoded directions).
inline uint8_t ToByte(float value) {
  const int32_t t = TruncToInt32(value);
  return static_cast<uint8_t>(static_cast<uint32_t>(t));
}

inline float DecodeDirection(float b) { return (b - 0.5f) / 127.5f - 1.0f; }
inline uint8_t EncodeDirection(float g) { return ToByte(g * 127.5f + 128.0f); }

// The stroke's angle in degrees: across the gradient, so along the contour.
inline float StrokeAngle(const Stroke& s) {
  const float gx = DecodeDirection(static_cast<float>(s.directionX));
  const float gy = DecodeDirection(static_cast<float>(s.directionY));
  return static_cast<float>((std::atan2(static_cast<double>(gy), static_cast<double>(gx)) +
                             1.570796326795) *
                            57.29577957855229);
}

struct Unit {
  float c, s;
};
inline Unit StrokeUnit(const Stroke& stroke) {
  const float theta = StrokeAngle(stroke);
  return {CosineTable().Lookup(theta), SineTable().Lookup(theta)};
}

}  // namespace vellicor::painter_detail
