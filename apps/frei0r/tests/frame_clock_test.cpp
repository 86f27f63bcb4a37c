// Inferring from bare host times whether a frame follows the last one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "apps/frei0r/FrameClock.h"
#include "tests/support/TestSupport.h"

namespace vellicor::frei0r {
namespace {

// Feeds lists of frame times to a FrameClock and compares each verdict (restart, follows or
// repeat) with the one expected, then checks the times a PluginTimeline hands out for a yes or no
// on following. Both objects carry state from one call to the next, so each sequence gets a fresh
// object and its order matters. The timeline tests play the receiving side: they keep the last
// time plus its step and count a frame as following only when the next time equals that sum.
constexpr FrameStep R = FrameStep::kRestart;
constexpr FrameStep F = FrameStep::kFollows;
constexpr FrameStep S = FrameStep::kRepeat;

std::string Name(FrameStep step) {
  return step == R ? "restart" : step == F ? "follows" : "repeat";
}

// The two lists run in parallel, one verdict per time. The first verdict is a restart in each
// case, since nothing comes before it.
struct ClockCase {
  const char* what;
  std::vector<double> times;
  std::vector<FrameStep> expected;
  int shuffle = 0;  // frames out of order the host's threads may deliver
};

// GoogleTest finds this by the argument's namespace, so it must stay beside ClockCase; otherwise a
// failure prints the raw bytes of the struct.
void PrintTo(const ClockCase& c, std::ostream* out) { *out << c.what; }

class FrameClockCases : public ::testing::TestWithParam<ClockCase> {};

TEST_P(FrameClockCases, JudgesEveryFrame) {
  const ClockCase& c = GetParam();
  // Stops the case here, as the loop would otherwise read past the end of the shorter list.
  ASSERT_EQ(c.times.size(), c.expected.size());
  FrameClock clock;
  for (size_t i = 0; i < c.times.size(); ++i) {
    const FrameStep got = clock.Next(c.times[i], c.shuffle);
    EXPECT_EQ(Name(got), Name(c.expected[i])) << c.what << ", frame " << i << " at " << c.times[i];
  }
}

// NaN is unequal even to itself, yet the table expects a second NaN in a row to be a repeat, so a
// plain == between times would not pass.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// ffmpeg's unset timestamp, -2^63 in its 1/1000 time base, as milliseconds.
constexpr double kUnset = -9223372036854775808.0;
// 0.04 has no exact double: 3 * kS - 2 * kS is not quite kS, so the cases in seconds need steps
// compared with some tolerance.
constexpr double kS = 0.04;  // one frame at 25 fps, in seconds

// Steps are judged against the period learned so far. With 40, the steps 55 and 35 still follow,
// while 80 to 160 skips a frame and restarts. When the rate halves, 200 and 280 both restart, and
// 360 is the first to follow at the step of 80. With a shuffle of 8, going from 2 to 12 frames is
// a move of 10 and restarts, but 3 back to 2 follows.
INSTANTIATE_TEST_SUITE_P(
    Hosts, FrameClockCases,
    ::testing::Values(
        ClockCase{"ffmpeg, milliseconds at 25 fps", {0, 40, 80, 120}, {R, F, F, F}},
        ClockCase{"MLT, seconds at 25 fps", {0, kS, 2 * kS, 3 * kS}, {R, F, F, F}},
        ClockCase{"29.97 fps rounded to whole milliseconds",
                  {0, 33, 67, 100, 133, 167, 200},
                  {R, F, F, F, F, F, F}},
        ClockCase{"variable rate within half a frame", {0, 40, 95, 130, 170}, {R, F, F, F, F}},
        ClockCase{
            "a start that is not at zero (ffmpeg -copyts)", {3600000, 3600040, 3600080}, {R, F, F}},
        ClockCase{"one dropped frame", {0, 40, 80, 160, 200}, {R, F, F, R, F}},
        ClockCase{"a jump back", {0, 40, 80, 40, 80}, {R, F, F, R, F}},
        ClockCase{"a jump forward", {0, 40, 80, 4000, 4040}, {R, F, F, R, F}},
        ClockCase{"frames out of order from a host on one thread",
                  {0, kS, 2 * kS, 4 * kS, 3 * kS, 5 * kS, 6 * kS},
                  {R, F, F, R, R, R, F}},
        // As melt real_time=-4 delivered them to the one instance of a module MLT
        // lists as not thread safe.
        ClockCase{"MLT's threads taking turns: shuffled, the painting goes on",
                  {0, kS, 5 * kS, 3 * kS, 4 * kS, 2 * kS, 6 * kS, 10 * kS, 8 * kS, 9 * kS, 7 * kS},
                  {R, F, F, F, F, F, F, F, F, F, F},
                  8},
        ClockCase{"MLT's threads taking turns: a jump further than they shuffle restarts",
                  {0, kS, 2 * kS, 12 * kS, 13 * kS, 3 * kS, 2 * kS, 2 * kS},
                  {R, F, F, R, F, R, F, S},
                  8},
        ClockCase{"shuffled in milliseconds, before the period is known",
                  {0, 80, 40, 120, 200, 160},
                  {R, F, F, F, F, F},
                  4},
        ClockCase{"a repeated time", {0, 40, 40, 40, 80}, {R, F, S, S, F}},
        ClockCase{"a repeat before any period is known", {5, 5, 45}, {R, S, F}},
        ClockCase{"ffmpeg's unset timestamp on every frame: the picture decides",
                  {kUnset, kUnset, kUnset},
                  {R, S, S}},
        ClockCase{"unusable times that differ each follow",
                  {kNaN, kInf, -kInf, -3.7e20, 1.0000001e15, kNaN, kNaN},
                  {R, F, F, F, F, F, S}},
        ClockCase{"an unusable time among real ones follows; real times take over after it",
                  {0, 40, kNaN, 80, 120, 200},
                  {R, F, F, F, F, R}},
        ClockCase{"real times after unusable ones: the first follows", {kUnset, 0, 40}, {R, F, F}},
        ClockCase{
            "an implausible first step still teaches the period", {0, 1, 2, 3, 5}, {R, R, F, F, R}},
        ClockCase{"a first step that was a seek: finer steps take over",
                  {0, 1000, 1000 + kS, 1000 + 2 * kS, 1000 + 4 * kS},
                  {R, R, F, F, R}},
        ClockCase{"one short step is a hiccup, not a new period",
                  {0, 40, 80, 95, 135, 175, 255},
                  {R, F, F, F, F, F, R}},
        ClockCase{"the rate halves: the new step is adopted at its third time",
                  {0, 40, 80, 120, 200, 280, 360, 440},
                  {R, F, F, F, R, R, F, F}}),
    [](const ::testing::TestParamInfo<ClockCase>& info) {
      // GoogleTest wants unique names of plain letters, digits and underscores, so the free text
      // can't be used as it is.
      return test::CaseName(info.param.what);
    });

TEST(FrameClock, LearnsThePeriodInTheHostsUnit) {
  FrameClock ms;
  for (double t : {0.0, 40.0, 80.0}) ms.Next(t);
  EXPECT_DOUBLE_EQ(ms.period(), 40.0);
  FrameClock seconds;
  // Two times are enough to learn a period. The sum at 10 rounds, hence the tolerance here.
  for (double t : {10.0, 10.0 + kS}) seconds.Next(t);
  EXPECT_NEAR(seconds.period(), kS, 1e-12);
}

TEST(FrameClock, UsableTimesAreThoseAClockCanGive) {
  for (double t : {0.0, -1.0, 3.6e6, 1e15, -1e15}) EXPECT_TRUE(FrameClock::Usable(t)) << t;
  // Size alone rules out finite times: 1e15 passes with either sign, 1.01e15 does not.
  for (double t : {kNaN, kInf, -kInf, 1.01e15, kUnset, -3.7e20})
    EXPECT_FALSE(FrameClock::Usable(t)) << t;
}

TEST(FrameClock, FirstStepPlausibleInEitherUnit) {
  for (double step : {1.0 / 240, 1.0 / 60, 0.04, 0.5, 4.0, 16.0, 40.0, 500.0})
    EXPECT_TRUE(FrameClock::PlausibleFirstStep(step)) << step;
  // Steps around 1 are refused because they fit neither unit well: 1 would mean one frame a
  // second, or a thousand.
  for (double step : {0.001, 0.75, 1.0, 2.0, 501.0, 1e6})
    EXPECT_FALSE(FrameClock::PlausibleFirstStep(step)) << step;
}

// The plug-in restarts exactly when the time it is given differs from the time it
// expects next (last time + time step).
TEST(PluginTimeline, FollowsHitTheExpectedTimeAndRestartsMissIt) {
  PluginTimeline timeline;
  int32_t expected = 0;  // a fresh sequence expects 0
  const std::vector<bool> follows = {false, true, true, false, false, true, true};
  for (size_t i = 0; i < follows.size(); ++i) {
    const PluginTimeline::Slot slot = timeline.Advance(follows[i]);
    EXPECT_GT(slot.step, 0);
    // Comparing the two booleans checks both directions: a follow must hit the expected time, and
    // a restart must miss it.
    EXPECT_EQ(slot.time == expected, follows[i] && i > 0) << "frame " << i;
    expected = slot.time + slot.step;
  }
}

// Even when told to follow, the first frame must avoid 0, the time a fresh sequence expects.
TEST(PluginTimeline, TheFirstFrameNeverFollows) {
  PluginTimeline timeline;
  EXPECT_NE(timeline.Advance(true).time, 0);
}

TEST(PluginTimeline, StartsOverBeforeTheEndOfTheRange) {
  PluginTimeline timeline(10);
  int32_t expected = 0;
  int restarts = 0;
  for (int i = 0; i < 40; ++i) {
    const PluginTimeline::Slot slot = timeline.Advance(true);
    EXPECT_LE(slot.time, 10);
    if (slot.time != expected) ++restarts;
    expected = slot.time + slot.step;
  }
  // Integer division gives 39 / 9 = 4, so 5 restarts in 40 frames: at frames 0, 9, 18, 27 and 36.
  EXPECT_EQ(restarts, 1 + 39 / 9);  // the first frame, then once every 9 frames
}

}  // namespace
}  // namespace vellicor::frei0r
