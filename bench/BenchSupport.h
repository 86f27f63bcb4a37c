// Helpers shared by the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/KyImage.h"

namespace vellicor::bench {

// Every byte of the image's rows set to a fixed, busy pattern.
inline void FillPattern(KyImage& image) {
  const std::size_t bytes = static_cast<std::size_t>(image.rowBytes) * image.height;
  for (std::size_t i = 0; i < bytes; ++i) image.data[i] = static_cast<uint8_t>(i * 31 + 7);
}

}  // namespace vellicor::bench
