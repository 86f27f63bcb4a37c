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
  std::vector<uint8_t> rgba;  // red, green, blue, alpha; rows top-down
};

// Brush b (0, 1: "oily"; 2..9: "chalk") as its levels, largest first.
std::vector<Level> MakeBrush(int b);

// The level below: each pixel the rounded mean of the 2 x 2 block above it.
Level Halve(const Level& level);

}  // namespace vellicor::brushgen
