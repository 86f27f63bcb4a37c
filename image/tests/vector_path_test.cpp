/*
 * Checks how a vector path is chosen: scoped caps through ActivePath, and VELLICOR_VECTORS through
 * MachinePath. Expected values come from the running processor, so the tests hold on narrow and
 * wide machines alike. ActivePath keeps its first MachinePath answer for the whole process, so the
 * environment test calls MachinePath directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "image/VectorPath.h"
#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

// What the processor offers for the forms' features, asked here without MachinePath's
// reading of the environment.
VectorPath ProcessorPath() {
  if (!__builtin_cpu_supports(VELLICOR_AVX2_TARGET)) return VectorPath::Baseline;
#define AND_PROCESSOR_HAS(feature) &&__builtin_cpu_supports(feature)
  // Expands to true && one check per feature, so a single missing feature gives Avx2.
  const bool avx512 = true VELLICOR_AVX512_FEATURES(AND_PROCESSOR_HAS);
#undef AND_PROCESSOR_HAS
  return avx512 ? VectorPath::Avx512 : VectorPath::Avx2;
}

TEST(VectorPath, ScopesCapThePathAndPutBackWhatWasThere) {
  const VectorPath machine = image_detail::MachinePath();
  EXPECT_EQ(ActivePath(), machine);
  {
    const ScopedVectorPath baseline(VectorPath::Baseline);
    EXPECT_EQ(ActivePath(), VectorPath::Baseline);
    EXPECT_FALSE(UseAvx2());
    EXPECT_FALSE(UseAvx512());
    {
      // A wider cap inside a narrower one never gives more than the processor has.
      const ScopedVectorPath wide(VectorPath::Avx512);
      // The inner cap replaces the outer one instead of combining with it: min(machine, 2) is
      // machine, despite the Baseline scope around it.
      EXPECT_EQ(ActivePath(), machine);
    }
    EXPECT_EQ(ActivePath(), VectorPath::Baseline);
  }
  {
    const ScopedVectorPath avx2(VectorPath::Avx2);
    EXPECT_EQ(ActivePath(), std::min(machine, VectorPath::Avx2));
    EXPECT_FALSE(UseAvx512());
  }
  EXPECT_EQ(ActivePath(), machine);
}

TEST(VectorPath, EnvironmentAsksForTheBaseline) {
  const char* saved = std::getenv("VELLICOR_VECTORS");
  // Copied because changing the variable can invalidate getenv's pointer; saved then only tells
  // set from unset.
  const std::string kept = saved != nullptr ? saved : "";
  test::SetEnvironment("VELLICOR_VECTORS", "baseline");
  EXPECT_EQ(image_detail::MachinePath(), VectorPath::Baseline);
  test::SetEnvironment("VELLICOR_VECTORS", "avx2");
  EXPECT_EQ(image_detail::MachinePath(), std::min(ProcessorPath(), VectorPath::Avx2));
  test::SetEnvironment("VELLICOR_VECTORS", "anything else");
  EXPECT_EQ(image_detail::MachinePath(), ProcessorPath());
  test::SetEnvironment("VELLICOR_VECTORS", saved != nullptr ? kept.c_str() : nullptr);
}

}  // namespace
}  // namespace vellicor
