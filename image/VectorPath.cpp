#include "image/VectorPath.h"

#include <cstdlib>
#include <cstring>

namespace vellicor::image_detail {

VectorPath MachinePath() {
  const char* asked = std::getenv("VELLICOR_VECTORS");
  if (asked != nullptr && std::strcmp(asked, "baseline") == 0) return VectorPath::Baseline;
  __builtin_cpu_init();  // may run before main, from a static initialiser
  if (!__builtin_cpu_supports(VELLICOR_AVX2_TARGET)) return VectorPath::Baseline;
  if (asked != nullptr && std::strcmp(asked, "avx2") == 0) return VectorPath::Avx2;
  // Every feature the AVX-512 forms are compiled for; the run-time check also asks
  // whether the OS saves the 512-bit state.
#define VELLICOR_AND_PROCESSOR_HAS(feature) &&__builtin_cpu_supports(feature)
  const bool avx512 = true VELLICOR_AVX512_FEATURES(VELLICOR_AND_PROCESSOR_HAS);
#undef VELLICOR_AND_PROCESSOR_HAS
  return avx512 ? VectorPath::Avx512 : VectorPath::Avx2;
}

}  // namespace vellicor::image_detail
