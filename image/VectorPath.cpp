#include "image/VectorPath.h"

#include <cstdlib>
#include <cstring>

namespace vellicor::image_detail {

VectorPath MachinePath() {
  const char* asked = std::getenv("VELLICOR_VECTORS");
  if (asked != nullptr && std::strcmp(asked, "baseline") == 0) return VectorPath::Baseline;
  __builtin_cpu_init();  // may run before main, from a static initialiser
  if (!__builtin_cpu_supports("avx2")) return VectorPath::Baseline;
  if (asked != nullptr && std::strcmp(asked, "avx2") == 0) return VectorPath::Avx2;
  // The run-time check also asks whether the OS saves the 512-bit state.
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
  return avx512 ? VectorPath::Avx512 : VectorPath::Avx2;
}

}  // namespace vellicor::image_detail
