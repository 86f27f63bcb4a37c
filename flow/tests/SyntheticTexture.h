// A textured test picture defined everywhere in the plane, so that a frame moved by any
// sub-pixel amount can be drawn exactly, without resampling: smooth value noise summed
// over several scales, with values spread over about 0 .. 255.
#pragma once

#include <cmath>
#include <cstdint>

#include "image/KyImage.h"

namespace vellicor::test {

class SyntheticTexture {
 public:
  explicit SyntheticTexture(uint32_t seed = 1) : seed_(seed) {}

  // The picture at a point of the plane.
  double At(double x, double y) const {
    static constexpr double kCell[] = {40.0, 19.0, 9.0, 4.5};
    static constexpr double kWeight[] = {1.0, 0.8, 0.6, 0.35};
    double sum = 0.0;
    double weights = 0.0;
    for (int octave = 0; octave < 4; ++octave) {
      sum += kWeight[octave] * Noise(x / kCell[octave], y / kCell[octave], octave);
      weights += kWeight[octave];
    }
    // Noise sums crowd around the middle; stretch them over most of the 8-bit range.
    const double v = 128.0 + (sum / weights - 0.5) * 420.0;
    return v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v);
  }

  // Fills a one-channel Float image with the picture seen through a window whose
  // origin is at (-shiftX, -shiftY): the content at (x, y) moves to (x + shiftX,
  // y + shiftY).
  void Draw(KyImage& image, double shiftX, double shiftY) const {
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const float v = static_cast<float>(At(x - shiftX, y - shiftY));
        image.SetPixel(x, y, &v);
      }
    }
  }

 private:
  // Lattice values in 0 .. 1 joined by a twice-differentiable fade.
  double Noise(double x, double y, int octave) const {
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    const int ix = static_cast<int>(fx);
    const int iy = static_cast<int>(fy);
    const double tx = Fade(x - fx);
    const double ty = Fade(y - fy);
    const double a = Lattice(ix, iy, octave);
    const double b = Lattice(ix + 1, iy, octave);
    const double c = Lattice(ix, iy + 1, octave);
    const double d = Lattice(ix + 1, iy + 1, octave);
    const double top = a + (b - a) * tx;
    const double bottom = c + (d - c) * tx;
    return top + (bottom - top) * ty;
  }

  static double Fade(double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

  double Lattice(int x, int y, int octave) const {
    uint32_t h = seed_ * 0x9E3779B1u;
    h ^= static_cast<uint32_t>(x) * 0x85EBCA77u;
    h ^= static_cast<uint32_t>(y) * 0xC2B2AE3Du;
    h ^= static_cast<uint32_t>(octave) * 0x27D4EB2Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return static_cast<double>(h >> 8) / 16777216.0;
  }

  uint32_t seed_;
};

}  // namespace vellicor::test
