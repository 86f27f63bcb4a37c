// The colour model of stroke painting: hue in degrees (361 = undefined, for greys),
// saturation and value in 0..1.
#pragma once

namespace vellicor {

inline constexpr float kUndefinedHue = 361.0f;

struct Hsv {
  float h, s, v;
};
struct Rgb {
  float r, g, b;
};

Hsv RgbToHsv(float red, float green, float blue);
Rgb HsvToRgb(float hue, float saturation, float value);

// 0 below 0.2, then rising linearly to 1 at 1: how far a colour's brightness may be
// varied toward the high bound. A 512-sample table read by interpolation.
float BrightnessRamp(float value);

}  // namespace vellicor
