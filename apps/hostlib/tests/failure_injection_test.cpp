// Every allocation failing in turn: the plug-in driven through our host library while
// the failure hook refuses the N-th allocation from the start of a short sequence (once,
// or from then on), for N = 1, 2, ... until the sequence needs no refusal. At every N the
// commands answer their error codes, nothing crashes or leaks, and once the hook is off
// the same sequence paints correct frames again.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/EdgeMap.h"
#include "analysis/Resample.h"
#include "apps/hostlib/EffectHost.h"
#include "host/Effect.h"
#include "host/Parameters.h"
#include "host/PropertyList.h"
#include "image/FailPoint.h"
#include "image/LookupTable.h"
#include "painter/Colour.h"
#include "tests/support/RefusingNew.h"
#include "tests/support/TestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define VELLICOR_LEAK_CHECK 1
#endif

namespace vellicor::hostlib {
namespace {

constexpr int W = 64, H = 48;

struct Frame {
  Frame() : pixels(W * H * 4, 0) { frame = {pixels.data(), W, H, W * 4}; }
  std::vector<uint8_t> pixels;
  HostFrame frame;
};

// A gradient with a bright disc that moves with `shift`.
Frame Picture(int shift) {
  Frame f;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int dx = x - W / 3 - shift, dy = y - H / 2;
      const bool disc = dx * dx + dy * dy < (H / 4) * (H / 4);
      uint8_t* p = &f.pixels[(y * W + x) * 4];
      p[0] = 255;
      p[1] = static_cast<uint8_t>(disc ? 250 : x * 255 / W);
      p[2] = static_cast<uint8_t>(disc ? 220 : 90);
      p[3] = static_cast<uint8_t>(disc ? 40 : y * 255 / H);
    }
  }
  return f;
}

const EffectModule& LinkedModule() {
  static EffectModule module(&EffectMain, EffectPropertyList.bytes, kPropertyListSize);
  return module;
}

// A painted frame, not a failed or empty one: paint nearly everywhere, in the colours of
// the picture.
::testing::AssertionResult LooksPainted(const Frame& out, const Frame& in) {
  long covered = 0;
  double difference = 0;
  for (int i = 0; i < W * H; ++i) {
    if (out.pixels[4 * i] > 0) ++covered;
    for (int c = 1; c < 4; ++c) difference += std::abs(out.pixels[4 * i + c] - in.pixels[4 * i + c]);
  }
  const double mean = difference / (3.0 * W * H);
  if (covered < 0.9 * W * H || mean > 40.0) {
    return ::testing::AssertionFailure() << covered << " of " << W * H
                                         << " pixels painted, mean difference " << mean;
  }
  return ::testing::AssertionSuccess();
}

enum Step { kGlobal, kParams, kSequence, kRender0, kRender1, kRender2, kChange, kRender3, kSteps };
const char* const kStepNames[kSteps] = {"global set-up", "parameter set-up", "sequence set-up",
                                        "render 0",      "render 1",         "render 2",
                                        "parameter change", "render 3"};

// What each command may answer when an allocation is refused: 4 when the effect could not
// carry it out, 512 when the host (or a handle) had no memory. The effect allocates
// nothing in global set-up, parameter set-up and parameter changes; the host refuses a
// sequence, and a change of a parameter, that were never declared.
bool Allowed(int step, HostErr code) {
  if (code == kHostOk || code == kHostErrNoMemory) return true;
  return code == kHostErrFailed && step != kGlobal && step != kParams;
}

struct Frames {
  std::array<Frame, 6> in{Picture(0), Picture(1), Picture(2), Picture(3), Picture(4), Picture(5)};
  Frame out;
};

// The sequence, with nothing allocated by this code between the commands.
void Drive(EffectHost& host, Frames& f, std::array<HostErr, kSteps>& codes) {
  codes[kGlobal] = host.GlobalSetup();
  codes[kParams] = host.ParamsSetup();
  codes[kSequence] = host.SequenceSetup();
  codes[kRender0] = host.Render(f.in[0].frame, f.out.frame, 0, 1);
  codes[kRender1] = host.Render(f.in[1].frame, f.out.frame, 1, 1);
  codes[kRender2] = host.Render(f.in[2].frame, f.out.frame, 2, 1);
  codes[kChange] = host.ChangeParameter(kParamOpacity, 40000);
  codes[kRender3] = host.Render(f.in[3].frame, f.out.frame, 3, 1);
}

// The frame a fresh painting makes of picture 5 with the sequence's settings.
std::vector<uint8_t> FreshFrame() {
  Frames f;
  EffectHost host(LinkedModule());
  EXPECT_EQ(host.Start(), kHostOk) << host.LastError();
  host.SetValue(kParamOpacity, 40000);
  EXPECT_EQ(host.Render(f.in[5].frame, f.out.frame, 0, 1), kHostOk);
  return f.out.pixels;
}

struct Sweep {
  const char* what;
  bool refuseNew;   // C++ allocations too, not only AllocOrThrow and handles
  bool persistent;  // every allocation from the N-th on
};

void PrintTo(const Sweep& sweep, std::ostream* out) { *out << sweep.what; }

class EveryAllocationFailing : public ::testing::TestWithParam<Sweep> {};

TEST_P(EveryAllocationFailing, AnswersCodesLeaksNothingAndPaintsAgain) {
  const Sweep sweep = GetParam();
  // C++ allocations are refused on this thread only, so the painting stays on it; the
  // effect's own allocations are refused on the pool's threads as well.
  std::optional<test::ThreadLimit> oneThread;
  if (sweep.refuseNew) oneThread.emplace(1);
  const std::vector<uint8_t> fresh = FreshFrame();
  long n = 1;
  for (;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    Frames f;
    std::array<HostErr, kSteps> codes{};
    bool refusedAny;
    {
      EffectHost host(LinkedModule());
      test::RefuseNewToo(sweep.refuseNew);
      FailAllocationsFrom(n, sweep.persistent);
      Drive(host, f, codes);
      StopFailingAllocations();
      test::RefuseNewToo(false);
      refusedAny = AllocationsRefused() > 0;

      // A refusal need not fail a command (warming the buffers of coming frames is
      // only a head start), but a failed command must come from a refusal.
      bool failedOnce = false;
      for (int s = 0; s < kSteps; ++s) {
        EXPECT_TRUE(Allowed(s, codes[s])) << kStepNames[s] << " answered " << codes[s];
        if (codes[s] != kHostOk) failedOnce = true;
      }
      EXPECT_TRUE(refusedAny || !failedOnce);
      if (!refusedAny) break;

      // Whatever failed is set up again; then the same sequence goes on painting.
      if (codes[kGlobal] != kHostOk) {
        ASSERT_EQ(host.GlobalSetup(), kHostOk);
      }
      if (host.parameterCount() != kParamCount) {
        ASSERT_EQ(host.ParamsSetup(), kHostOk);
      }
      if (!host.hasSequence()) {
        ASSERT_EQ(host.SequenceSetup(), kHostOk) << host.LastError();
      }
      host.SetValue(kParamOpacity, 40000);
      ASSERT_EQ(host.Render(f.in[4].frame, f.out.frame, 4, 1), kHostOk) << host.LastError();
      EXPECT_TRUE(LooksPainted(f.out, f.in[4]));
      ASSERT_EQ(host.ChangeParameter(kParamForceRerender, 1), kHostOk);
      ASSERT_EQ(host.Render(f.in[5].frame, f.out.frame, 5, 1), kHostOk);
      EXPECT_TRUE(f.out.pixels == fresh) << "a fresh painting differs from a clean run's";

      // Setting down needs no memory at all.
      FailAllocationsFrom(1, true);
      test::RefuseNewToo(true);
      const HostErr stopped = host.Stop();
      test::RefuseNewToo(false);
      StopFailingAllocations();
      EXPECT_EQ(stopped, kHostOk);
      EXPECT_EQ(host.liveHandles(), 0u);
    }
#ifdef VELLICOR_LEAK_CHECK
    ASSERT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
    if (::testing::Test::HasFailure()) break;  // one N's report is enough
  }
  // Something was refused before the sequence ran through: at least the painter, its
  // images and its strokes.
  EXPECT_GT(n, 10) << sweep.what;
  std::printf("%s: %ld failure points\n", sweep.what, n - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, EveryAllocationFailing,
    ::testing::Values(Sweep{"EffectOnce", false, false}, Sweep{"EffectFromThenOn", false, true},
                      Sweep{"EverythingOnce", true, false},
                      Sweep{"EverythingFromThenOn", true, true}),
    [](const ::testing::TestParamInfo<Sweep>& info) { return std::string(info.param.what); });

// With every allocation refused, every call still answers a code and a host with a
// painting under way can be dropped.
TEST(NoMemoryAtAll, TheHostAnswersCodesAndGoesDownCleanly) {
  Frames f;
  std::array<HostErr, 8> codes{};
  {
    auto host = std::make_unique<EffectHost>(LinkedModule());
    ASSERT_EQ(host->Start(), kHostOk);
    ASSERT_EQ(host->Render(f.in[0].frame, f.out.frame, 0, 1), kHostOk);
    EffectHost fresh(LinkedModule());
    std::string about;
    test::RefuseNewToo(true);
    FailAllocationsFrom(1, true);
    codes[0] = host->Render(f.in[1].frame, f.out.frame, 1, 1);
    codes[1] = host->ChangeParameter(kParamForceRerender, 1);
    codes[2] = host->About(&about);
    codes[3] = host->Command(2);
    codes[4] = fresh.GlobalSetup();
    codes[5] = fresh.ParamsSetup();
    codes[6] = fresh.SequenceSetup();
    const bool sentence = !fresh.LastError().empty();
    host.reset();  // sets the sequence down with nothing to be had
    StopFailingAllocations();
    test::RefuseNewToo(false);
    EXPECT_TRUE(sentence);
  }
  // A continuing frame of this size finds every buffer it needs already made.
  EXPECT_TRUE(codes[0] == kHostOk || codes[0] == kHostErrFailed || codes[0] == kHostErrNoMemory)
      << codes[0];
  EXPECT_TRUE(codes[1] == kHostOk || codes[1] == kHostErrNoMemory) << codes[1];
  EXPECT_TRUE(codes[2] == kHostOk || codes[2] == kHostErrNoMemory) << codes[2];
  EXPECT_TRUE(codes[3] == kHostOk || codes[3] == kHostErrNoMemory) << codes[3];
  EXPECT_EQ(codes[4], kHostOk);           // the effect needs nothing for it
  EXPECT_EQ(codes[5], kHostErrNoMemory);  // the host cannot record the parameters
  EXPECT_EQ(codes[6], kHostErrFailed);    // refused: there are no parameters
}

// The tables the painting reads were made when the program was loaded and need no
// memory: their first use in a frame cannot fail.
TEST(NoMemoryAtAll, TheTablesThePaintingReadsAreThere) {
  float values[6];
  test::RefuseNewToo(true);
  FailAllocationsFrom(1, true);
  values[0] = BrightnessRamp(1.0f);
  values[1] = BrightnessRamp(0.1f);
  values[2] = CosineTable().Lookup(0.0f);
  values[3] = SineTable().Lookup(90.0f);
  values[4] = BSplineFilter(0.0f);
  values[5] = EdgeToneTable().Lookup(255.0f);
  StopFailingAllocations();
  test::RefuseNewToo(false);
  EXPECT_EQ(values[0], 1.0f);
  EXPECT_EQ(values[1], 0.0f);
  EXPECT_EQ(values[2], 1.0f);
  EXPECT_NEAR(values[3], 1.0f, 1e-4);
  EXPECT_NEAR(values[4], 2.0f / 3.0f, 1e-6);
  EXPECT_NEAR(values[5], 255.0f, 1e-3);
}

}  // namespace
}  // namespace vellicor::hostlib
