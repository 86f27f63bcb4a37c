// Internal to the analysis library, shared by its passes: conversions of runs of
// samples to and from floats. Their work buffers come from the scratch pool
// (image/Scratch.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/KyImage.h"

namespace vellicor::analysis_detail {

// Float to int32 toward zero, as TruncToInt32 does, but inline for the inner loops.
inline int32_t TruncFast(float v) {
  return (v >= -2147483648.0f && v < 2147483648.0f) ? static_cast<int32_t>(v)
                                                      : static_cast<int32_t>(-2147483647 - 1);
}

// `count` samples of `pixelType` at p (contiguous) into floats.
inline void ReadSamples(const uint8_t* p, int count, int pixelType, float* out) {
  switch (pixelType) {
    case UChar:
      for (int i = 0; i < count; ++i) out[i] = static_cast<float>(p[i]);
      return;
    case UShort:
      for (int i = 0; i < count; ++i) {
        uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        out[i] = static_cast<float>(v);
      }
      return;
    case Float:
      std::memcpy(out, p, sizeof(float) * static_cast<std::size_t>(count));
      return;
    default: {
      const SampleToFloatFn toFloat = SampleToFloat(pixelType);
      const int step = BytesPerSample(pixelType);
      for (int i = 0; i < count; ++i) toFloat(out + i, p + i * step);
    }
  }
}

// `count` floats plus `offset` stored at p as samples of `pixelType` (truncating).
inline void WriteSamples(uint8_t* p, int count, int pixelType, const float* in, float offset) {
  switch (pixelType) {
    case UChar:
      for (int i = 0; i < count; ++i) {
        p[i] = static_cast<uint8_t>(static_cast<uint32_t>(TruncFast(in[i] + offset)));
      }
      return;
    case UShort:
      for (int i = 0; i < count; ++i) {
        const uint16_t v =
            static_cast<uint16_t>(static_cast<uint32_t>(TruncFast(in[i] + offset)));
        std::memcpy(p + 2 * i, &v, 2);
      }
      return;
    case Float:
      for (int i = 0; i < count; ++i) {
        const float v = in[i] + offset;
        std::memcpy(p + 4 * i, &v, 4);
      }
      return;
    default: {
      const FloatToSampleFn store = FloatToSample(pixelType);
      const int step = BytesPerSample(pixelType);
      for (int i = 0; i < count; ++i) {
        const float v = in[i] + offset;
        store(p + i * step, &v);
      }
    }
  }
}

}  // namespace vellicor::analysis_detail
