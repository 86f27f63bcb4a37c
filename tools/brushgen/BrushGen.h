// Deterministic generator of the built-in brush images. Only integer hashing and the
// basic float operations (+ - * / sqrt) are used, so every machine with IEEE floats
// makes the same bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace vellicor::brushgen {

struct Level {
  int width = 0;
  int height = 0;
  // Paint per channel before it is cut off at full: solid parts hold more than 1, so
  // that they stay full when smaller levels average them with their soft borders.
  std::vector<float> amount;
  std::vector<uint8_t> rgba;  // red, green, blue, alpha: amount held to 0..1 in bytes; rows top-down

  void Quantise();  // rgba from amount
};

// Brush b (0, 1: "oily"; 2..9: "chalk") as its levels, largest first.
std::vector<Level> MakeBrush(int b);

// The level below: each amount the mean of the 2 x 2 block above it.
Level Halve(const Level& level);

}  // namespace vellicor::brushgen
