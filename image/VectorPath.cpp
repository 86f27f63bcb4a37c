#include "image/VectorPath.h"

#include <cstdlib>
#include <cstring>

namespace vellicor::image_detail {

VectorPath MachinePath() {
  const char* asked = std::getenv("VELLICOR_VECTORS");
  if (asked != nullptr && std::strcmp(asked, "baseline") == 0) return VectorPath::Baseline;
  __builtin_cpu_init();  // may run before main, from a static initialiser
  return __builtin_cpu_supports("avx2") ? VectorPath::Avx2 : VectorPath::Baseline;
}

}  // namespace vellicor::image_detail
