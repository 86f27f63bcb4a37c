// Reading the painting's random generator without disturbing it.
#include <gtest/gtest.h>

#include <vector>

#include "apps/frei0r/RandomState.h"
#include "painter/Random.h"

namespace vellicor::frei0r {
namespace {

// Drawing moves the shared generator on by n steps, which is why the tests also call it just to
// advance.
std::vector<int32_t> Draws(int n) {
  std::vector<int32_t> out;
  for (int i = 0; i < n; ++i) out.push_back(RandomDraw());
  return out;
}

TEST(RandomState, CaptureLeavesTheDrawsAsTheyWouldHaveBeen) {
  for (uint32_t seed : {0u, 1u, 12345u, 0x7fffffffu, 0x80000000u, 0xdeadbeefu, 0xffffffffu}) {
    SeedRandom(static_cast<int32_t>(seed));
    const std::vector<int32_t> expected = Draws(20);
    SeedRandom(static_cast<int32_t>(seed));
    const uint32_t state = CaptureRandomState();
    // The captured state is the seed without its top bit: 0xdeadbeef reads back as 0x5eadbeef.
    EXPECT_EQ(state, seed & 0x7fffffffu);
    EXPECT_EQ(Draws(20), expected) << seed;
  }
}

TEST(RandomState, RestoringACaptureResumesTheSequence) {
  SeedRandom(777);
  Draws(5);
  const uint32_t saved = CaptureRandomState();
  // Drawn after the capture, so this is the sequence that a restore has to bring back.
  const std::vector<int32_t> expected = Draws(10);
  SeedRandom(31337);  // someone else draws in between
  Draws(3);
  RestoreRandomState(saved);
  EXPECT_EQ(Draws(10), expected);
}

}  // namespace
}  // namespace vellicor::frei0r
