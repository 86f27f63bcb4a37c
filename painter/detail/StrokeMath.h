// Conversions shared by the stroke field and the painting pass (internal to the painter).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "image/KyImage.h"
#include "image/LookupTable.h"
#include "painter/Stroke.h"
#include "painter/StrokeDirection.h"

namespace vellicor::painter_detail {

// A float length or position to quarter-pixel fixed point: truncated, and held to the
// 16-bit range so that a value pushed off the canvas cannot wrap round onto it.
inline int16_t ToFixed(float value) {
  int32_t t = TruncToInt32(value);
  if (t > 32767) t = 32767;
  if (t < -32768) t = -32768;
  return static_cast<int16_t>(t);
}

// A float to quarter-pixel fixed point, to the nearest quarter and held to the 16-bit
// range: for what is carried from frame to frame and eased a little each time. Truncated,
// a moved centre lost a whole quarter at every frame whose flow was the least bit
// negative (still pictures crept up and left), and a reach easing toward a crest one
// pixel away fell onto it in two frames, so the stroke, two pixels long, was deleted and
// placed again at the next frame.
inline int16_t ToFixedNearest(float value) {
  const float r = std::floor(value + 0.5f);
  if (!(r < 32767.0f)) return r != r ? 0 : 32767;
  if (r < -32768.0f) return -32768;
  return static_cast<int16_t>(r);
}

// Float to byte: the truncation of a value in 0..255.5 (colours, encoded directions).
inline uint8_t ToByte(float value) {
  const int32_t t = TruncToInt32(value);
  return static_cast<uint8_t>(static_cast<uint32_t>(t));
}

// A stroke's direction component g in [-1, 1] as a byte; DecodeDirection
// (painter/StrokeDirection.h) gives back the value the byte rounds from, so a stroke
// whose direction does not change keeps its bytes; truncated, the renormalised vector
// slipped a byte down now and then and the stroke turned on a still picture. 1 rounds to
// 256 and is held at 255.
inline uint8_t EncodeDirection(float g) {
  return ToByte(std::min(std::floor(g * 127.5f + 128.5f), 255.0f));
}

struct Unit {
  float c, s;
};
inline Unit StrokeUnit(const Stroke& stroke) {
  const float theta = StrokeAngle(stroke);
  return {CosineTable().Lookup(theta), SineTable().Lookup(theta)};
}

}  // namespace vellicor::painter_detail
