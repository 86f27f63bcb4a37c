// Plain reference forms shared by the tests and the benchmarks (header only, so that
// the benchmarks need no test library).
#pragma once

#include <cmath>
#include <vector>

namespace vellicor::test {

// The smoothing kernel, literally: taps 2^(-d^2 / s^2) for d = -r .. r with
// r = trunc(width) and s = width / 3, divided by their sum.
inline std::vector<float> LiteralGaussianKernel(float width) {
  const int r = static_cast<int>(width);
  const float s = static_cast<float>(width * 0.3333333333333333);
  std::vector<float> k;
  float sum = 0;
  for (int d = -r; d <= r; ++d) {
    k.push_back(static_cast<float>(std::pow(2.0, -static_cast<float>(d * d) / (s * s))));
    sum += k.back();
  }
  for (float& w : k) w /= sum;
  return k;
}

}  // namespace vellicor::test
