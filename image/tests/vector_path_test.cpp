#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "image/VectorPath.h"
#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

TEST(VectorPath, ScopesCapThePathAndPutBackWhatWasThere) {
  const VectorPath machine = image_detail::MachinePath();
  EXPECT_EQ(ActivePath(), machine);
  {
    const ScopedVectorPath baseline(VectorPath::Baseline);
    EXPECT_EQ(ActivePath(), VectorPath::Baseline);
    EXPECT_FALSE(UseAvx2());
    {
      // A wider cap inside a narrower one never gives more than the processor has.
      const ScopedVectorPath wide(VectorPath::Avx2);
      EXPECT_EQ(ActivePath(), machine);
    }
    EXPECT_EQ(ActivePath(), VectorPath::Baseline);
  }
  EXPECT_EQ(ActivePath(), machine);
}

TEST(VectorPath, EnvironmentAsksForTheBaseline) {
  const char* saved = std::getenv("VELLICOR_VECTORS");
  const std::string kept = saved != nullptr ? saved : "";
  test::SetEnvironment("VELLICOR_VECTORS", "baseline");
  EXPECT_EQ(image_detail::MachinePath(), VectorPath::Baseline);
  test::SetEnvironment("VELLICOR_VECTORS", "anything else");
  EXPECT_EQ(image_detail::MachinePath(),
            __builtin_cpu_supports("avx2") ? VectorPath::Avx2 : VectorPath::Baseline);
  test::SetEnvironment("VELLICOR_VECTORS", saved != nullptr ? kept.c_str() : nullptr);
}

}  // namespace
}  // namespace vellicor
