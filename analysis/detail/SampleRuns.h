// Internal to the analysis library, shared by its passes: conversions of runs of
// samples to and from floats. Their work buffers come from the scratch pool
// (image/Scratch.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "image/KyImage.h"
#include "image/VectorPath.h"

namespace vellicor::analysis_detail {

// Float to int32 toward zero, as TruncToInt32 does, but inline for the inner loops.
inline int32_t TruncFast(float v) {
  return (v >= -2147483648.0f && v < 2147483648.0f) ? static_cast<int32_t>(v)
                                                      : static_cast<int32_t>(-2147483647 - 1);
}

// The AVX2 forms of the byte and 16-bit conversions below, eight samples a step, for
// the first count - count % 8 samples; the callers finish the rest. Widening and
// converting eight in three instructions, where the baseline unpacks four at a time.
template <typename T>
[[gnu::target(VELLICOR_AVX2_TARGET)]] inline int ReadSamplesAvx2(const uint8_t* p, int count,
                                                                 float* out) {
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i wide;
    if constexpr (sizeof(T) == 1) {
      wide = _mm256_cvtepu8_epi32(_mm_loadl_epi64(static_cast<const __m128i*>(
          static_cast<const void*>(p + i))));
    } else {
      wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(static_cast<const __m128i*>(
          static_cast<const void*>(p + 2 * i))));
    }
    _mm256_storeu_ps(out + i, _mm256_cvtepi32_ps(wide));
  }
  return i;
}

// Eight floats plus `offset`, truncated as TruncFast (the instruction gives INT32_MIN
// for NaN and out-of-range values, as TruncFast does), stored as the low byte or the
// low 16 bits of each result, as the casts do.
template <typename T>
[[gnu::target(VELLICOR_AVX2_TARGET)]] inline int WriteSamplesAvx2(uint8_t* p, int count,
                                                                  const float* in, float offset) {
  const __m256 add = _mm256_set1_ps(offset);
  // The low byte (16 bits) of each 32-bit lane, gathered in each 128-bit half.
  const __m256i low = sizeof(T) == 1
                          ? _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             -1, -1, -1, 0, 4, 8, 12, -1, -1, -1, -1, -1, -1,
                                             -1, -1, -1, -1, -1, -1)
                          : _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1,
                                             -1, -1, 0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1,
                                             -1, -1, -1, -1);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i v = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_loadu_ps(in + i), add));
    const __m256i picked = _mm256_shuffle_epi8(v, low);
    const __m128i lo = _mm256_castsi256_si128(picked);
    const __m128i hi = _mm256_extracti128_si256(picked, 1);
    if constexpr (sizeof(T) == 1) {
      const int32_t a = _mm_cvtsi128_si32(lo), b = _mm_cvtsi128_si32(hi);
      std::memcpy(p + i, &a, 4);
      std::memcpy(p + i + 4, &b, 4);
    } else {
      _mm_storeu_si128(static_cast<__m128i*>(static_cast<void*>(p + 2 * i)),
                       _mm_unpacklo_epi64(lo, hi));
    }
  }
  return i;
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

// ReadSamples and WriteSamples with the AVX2 forms for byte and 16-bit samples when
// `avx2` (UseAvx2(), asked once per pass by the caller). The resampling's reads and
// writes were half its instructions (callgrind, AVX2, analysis_bench
// BM_Resample_1080UCharToHalfFloat: 30 -> 23 million; 4.0 -> 3.4 ms on one core at
// load 16-18). Not in the blurs: their block pass converts 64 samples a call, where
// asking and calling cost more than they save (BM_GaussianBlur_UShort 0.75 -> 0.87 ms).
inline void ReadSamples(const uint8_t* p, int count, int pixelType, float* out, bool avx2) {
  int done = 0;
  if (avx2 && pixelType == UChar) done = ReadSamplesAvx2<uint8_t>(p, count, out);
  if (avx2 && pixelType == UShort) done = ReadSamplesAvx2<uint16_t>(p, count, out);
  const int step = BytesPerSample(pixelType);
  ReadSamples(p + static_cast<std::ptrdiff_t>(done) * step, count - done, pixelType, out + done);
}

inline void WriteSamples(uint8_t* p, int count, int pixelType, const float* in, float offset,
                         bool avx2) {
  int done = 0;
  if (avx2 && pixelType == UChar) done = WriteSamplesAvx2<uint8_t>(p, count, in, offset);
  if (avx2 && pixelType == UShort) done = WriteSamplesAvx2<uint16_t>(p, count, in, offset);
  const int step = BytesPerSample(pixelType);
  WriteSamples(p + static_cast<std::ptrdiff_t>(done) * step, count - done, pixelType, in + done,
               offset);
}

}  // namespace vellicor::analysis_detail
