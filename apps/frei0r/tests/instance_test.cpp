// A frei0r instance against a recording stand-in for the plug-in: which commands,
// times, steps and values reach the entry point for what the frei0r host did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/frei0r/Background.h"
#include "apps/frei0r/Frei0rInstance.h"
#include "apps/hostlib/EffectHost.h"
#include "host/PropertyList.h"
#include "tests/support/TestSupport.h"

namespace vellicor::frei0r {
namespace {

using vellicor::test::CaptureStderr;

// Runs a real Instance whose effect entry point is StandIn, which appends a Call to the global
// recorder for each command it gets, and compares that log with what was done through SetParam and
// Update. SetUp resets the recorder, creates a 16 x 12 instance and then clears the calls its
// creation caused, so a test starts from an empty log. Follows() reduces the logged times and
// steps to whether each render carries on from the one before. The recorder has no lock, so only
// one thread at a time may drive an instance; TakeTurns sees to that for the threaded test.
struct Call {
  int32_t command;
  int32_t time = 0;
  int32_t step = 0;
  int32_t quality = 0;
  std::vector<int32_t> values;  // parameters 1..7
  uint8_t firstInput[4] = {0, 0, 0, 0};
};

// What the stand-in saw, and how it answers.
struct Recorder {
  std::vector<Call> calls;
  // Read at each render, so a test may set it after SetUp has created the instance.
  bool failRenders = false;
  uint8_t paint = 0;  // added to every colour byte of the output

  std::vector<Call> Renders() const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.command == kCmdRender) out.push_back(c);
    return out;
  }
  int Count(int32_t command) const {
    int n = 0;
    for (const Call& c : calls) n += c.command == command;
    return n;
  }
};
// StandIn is handed over as a plain function pointer and carries no state of its own, so its log
// and its orders live here. Whatever a test sets stays until the next Recorder{} is assigned.
Recorder recorder;

// The type decides which member of the union holds the value, so it must be looked at first. A
// type outside the three declared below reads as 0.
int32_t ValueOf(const HostParamDef* p) {
  switch (p->type) {
    case kParamSlider:
      return p->u.slider.value;
    case kParamPopup:
      return p->u.popup.value;
    case kParamCheckbox:
      return p->u.checkbox.value;
    default:
      return 0;
  }
}

// The value becomes both the current and the default one. The count matters to popups only, and a
// checkbox ignores the value too: it stays at the 0 that def{} gave it.
HostErr Declare(HostInData* in, const char* name, int32_t type, int32_t value, int32_t count) {
  HostParamDef def{};
  def.type = type;
  // strncpy writes no terminator when the name fills the limit, so the byte after it has to be
  // zero already, which def{} provides.
  std::strncpy(def.name, name, kHostNameSize - 1);
  def.flags = kParamFlagNotifyChange;
  if (type == kParamSlider) {
    def.u.slider.value = def.u.slider.defaultValue = value;
    def.u.slider.validMax = def.u.slider.sliderMax = 65536;
  } else if (type == kParamPopup) {
    def.u.popup.value = def.u.popup.defaultValue = value;
    def.u.popup.count = count;
    // The number of names must agree with the count; the popups declared here have three or four.
    def.u.popup.choices = count == 3 ? "a|b|c" : "a|b|c|d";
  } else {
    def.u.checkbox.label = "";
  }
  return in->callbacks->addParameter(in->effectRef, -1, &def);
}

// Paints by copying the input and brightening it by `paint`, in the alpha-first order.
HostErr StandIn(int32_t command, HostInData* in, HostOutData* out, HostParamDef** params,
                HostFrame* output) {
  Call call;
  call.command = command;
  switch (command) {
    case kCmdParamsSetup:
      Declare(in, "Style", kParamPopup, 1, 3);
      Declare(in, "Max Brush Size", kParamSlider, 13000, 0);
      Declare(in, "Opacity", kParamSlider, 65536, 0);
      Declare(in, "Extra Distance Between Brushes", kParamSlider, 0, 0);
      Declare(in, "Rate of color/angle update", kParamPopup, 1, 4);
      Declare(in, "Render Current Over Last", kParamCheckbox, 0, 0);
      Declare(in, "Force Rerender", kParamCheckbox, 0, 0);
      // The seven parameters declared above plus the input layer, which is params[0].
      out->parameterCount = 8;
      break;
    case kCmdSequenceSetup:
      // The handle comes from the host's own callback and goes back to it in the sequence setdown,
      // so the pair shows up as a matched allocation and release.
      out->sequenceData = in->callbacks->newHandle(in->effectRef, 24);
      break;
    case kCmdSequenceSetdown:
      in->callbacks->disposeHandle(in->effectRef, in->sequenceData);
      out->sequenceData = nullptr;
      break;
    case kCmdUserChangedParam:
      // The box acts as a button: the press is answered by clearing it and marking it as changed.
      // The test of the rising edge expects each render to read 0 here.
      params[7]->u.checkbox.value = 0;
      params[7]->changeFlags = kParamChangedValue;
      break;
    case kCmdRender: {
      call.time = in->currentTime;
      call.step = in->timeStep;
      call.quality = in->quality;
      // The layer at index 0 is skipped, so parameter i lands in values[i - 1]: the style is
      // values[0], the brush size values[1] and the forced rerender values[6].
      for (int i = 1; i <= 7; ++i) call.values.push_back(ValueOf(params[i]));
      const HostFrame& layer = params[0]->u.layer;
      // The first pixel as it arrives, before painting, shows the byte order the plug-in is given.
      std::memcpy(call.firstInput, layer.pixels, 4);
      if (recorder.failRenders) {
        // Half-painted: nothing of it may go out.
        for (int y = 0; y < output->height; ++y)
          std::memset(output->pixels + y * output->rowBytes, 0x55, static_cast<size_t>(output->width) * 4);
        // This early return bypasses the push at the end, so a failed render has to log itself or
        // it would be missing from the counts.
        recorder.calls.push_back(call);
        return kHostErrFailed;
      }
      // Rows are found through each frame's own rowBytes, as input and output need not have the
      // same stride.
      for (int y = 0; y < output->height; ++y) {
        const uint8_t* s = layer.pixels + y * layer.rowBytes;
        uint8_t* d = output->pixels + y * output->rowBytes;
        // Byte 0 of each pixel is alpha and is copied as it is. The colour sum wraps at 256, so
        // 250 with a paint of 30 gives 24; StandInPaint has to wrap in the same way.
        for (int x = 0; x < output->width * 4; ++x)
          d[x] = static_cast<uint8_t>(s[x] + (x % 4 == 0 ? 0 : recorder.paint));
      }
      params[7]->u.checkbox.value = 0;
      break;
    }
    default:
      break;
  }
  recorder.calls.push_back(call);
  return kHostOk;
}

// One module serves every instance in these tests. Being static, it is built on first use and
// outlives the fixtures.
const hostlib::EffectModule& StandInModule() {
  static const hostlib::EffectModule module(&StandIn, EffectPropertyList.bytes, kPropertyListSize);
  return module;
}

// A width of 16 keeps the fixture clear of the padded-row warning, which concerns widths that are
// not a multiple of 16.
constexpr unsigned kW = 16, kH = 12;

std::vector<uint32_t> Frame(uint8_t seed) {
  std::vector<uint32_t> frame(kW * kH);
  auto* bytes = reinterpret_cast<uint8_t*>(frame.data());
  // Bytes climb by 7 and wrap at 256, so the four channels of a pixel differ and alpha varies over
  // the frame. Seed 3 starts with the pixel 3, 10, 17, 24. Two different seeds differ in every
  // byte.
  for (size_t i = 0; i < frame.size() * 4; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return frame;
}

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder = Recorder{};
    instance = Instance::Create(StandInModule(), kW, kH);
    ASSERT_NE(instance, nullptr);
    recorder.calls.clear();
  }
  // Updates with frame `seed` at `time`; returns the output.
  std::vector<uint32_t> Update(double time, uint8_t seed = 1) {
    const std::vector<uint32_t> in = Frame(seed);
    // The filler makes a pixel that Update leaves unwritten stand out in a comparison.
    std::vector<uint32_t> out(in.size(), 0xdeadbeef);
    instance->Update(time, in.data(), out.data());
    return out;
  }
  // Whether each render followed the previous one in the plug-in's own terms.
  static std::vector<bool> Follows() {
    std::vector<bool> out;
    // A render follows when its time equals the previous time plus the previous step. The first
    // one has no predecessor and would count as following only at time 0; the tests expect false
    // there.
    int32_t expected = 0;
    for (const Call& c : recorder.Renders()) {
      out.push_back(c.time == expected);
      expected = c.time + c.step;
    }
    return out;
  }
  std::unique_ptr<Instance> instance;
};

TEST_F(InstanceTest, SetsUpAndSetsDownLikeAHost) {
  recorder = Recorder{};
  // SetUp has already dropped the creation calls of the fixture's instance, so a second one is
  // made to see them from the start.
  auto other = Instance::Create(StandInModule(), kW, kH);
  ASSERT_NE(other, nullptr);
  std::vector<int32_t> commands;
  for (const Call& c : recorder.calls) commands.push_back(c.command);
  EXPECT_EQ(commands, (std::vector<int32_t>{kCmdGlobalSetup, kCmdParamsSetup, kCmdSequenceSetup}));
  recorder.calls.clear();
  other.reset();
  commands.clear();
  for (const Call& c : recorder.calls) commands.push_back(c.command);
  EXPECT_EQ(commands, (std::vector<int32_t>{kCmdSequenceSetdown, kCmdGlobalSetdown}));
}

TEST_F(InstanceTest, FramesTravelAlphaFirstAndComeBackInFrei0rOrder) {
  recorder.paint = 0;
  instance->SetParam(kBackground, 1);  // the plug-in's output as it is
  const std::vector<uint32_t> in = Frame(3);
  const std::vector<uint32_t> out = Update(0, 3);
  EXPECT_EQ(out, in);
  const auto* rgba = reinterpret_cast<const uint8_t*>(in.data());
  const Call render = recorder.Renders().at(0);
  // The first pixel of Frame(3) is 3, 10, 17, 24 in RGBA, so the plug-in must have read 24, 3, 10,
  // 17.
  EXPECT_EQ(std::vector<int>(render.firstInput, render.firstInput + 4),
            (std::vector<int>{rgba[3], rgba[0], rgba[1], rgba[2]}));
}

// The stand-in's paint of frame `seed`, RGBA.
std::vector<uint32_t> StandInPaint(uint8_t seed) {
  // This uses the recorder's current paint, so call it while that is still the value the render
  // ran with.
  std::vector<uint32_t> paint = Frame(seed);
  auto* bytes = reinterpret_cast<uint8_t*>(paint.data());
  for (size_t i = 0; i < paint.size() * 4; ++i)
    if (i % 4 != 3) bytes[i] = static_cast<uint8_t>(bytes[i] + recorder.paint);
  return paint;
}

// The expectation goes through PaintOverInput itself, so these tests check which buffers are
// combined and when; its arithmetic is tested apart, in params_pixels_test.cpp. Both frames must
// have the same size, since the pixel count is taken from the paint.
std::vector<uint32_t> OverInput(const std::vector<uint32_t>& paint, const std::vector<uint32_t>& in) {
  std::vector<uint32_t> out(paint.size());
  PaintOverInput(reinterpret_cast<const uint8_t*>(paint.data()),
                 reinterpret_cast<const uint8_t*>(in.data()), reinterpret_cast<uint8_t*>(out.data()),
                 paint.size());
  return out;
}

TEST_F(InstanceTest, InputAndOutputMayBeOneBuffer) {
  recorder.paint = 1;
  for (double background : {0.0, 1.0}) {
    instance->SetParam(kBackground, background);
    std::vector<uint32_t> frame = Frame(5);
    // The times are 0 and 40, so the second pass counts as a new frame and not as a repeat of the
    // first.
    instance->Update(background * 40, frame.data(), frame.data());
    const std::vector<uint32_t> paint = StandInPaint(5);
    // The buffer has been overwritten by now, so the input has to be generated again for the
    // expected composite.
    EXPECT_EQ(frame, background == 0 ? OverInput(paint, Frame(5)) : paint) << background;
  }
}

// The paint over the input frame unless the background says transparent; switching it
// on a paused frame lays the same paint anew.
TEST_F(InstanceTest, TheBackgroundIsTheInputFrameOrNothing) {
  recorder.paint = 30;
  const std::vector<uint32_t> paint = StandInPaint(2);
  const std::vector<uint32_t> over = OverInput(paint, Frame(2));
  // If the two pictures were equal, the checks below would pass whichever background was used.
  ASSERT_NE(over, paint);
  EXPECT_EQ(Update(0, 2), over);
  instance->SetParam(kBackground, 1);
  EXPECT_EQ(Update(0, 2), paint);
  EXPECT_EQ(instance->lastOutcome(), Instance::Outcome::kRepeated);
  instance->SetParam(kBackground, 0);
  EXPECT_EQ(Update(0, 2), over);
  // Three updates cost one render: the background is applied to the kept paint after the plug-in
  // has run, so changing it does not call for a new painting.
  EXPECT_EQ(recorder.Renders().size(), 1u);
  EXPECT_EQ(instance->GetParam(kBackground), 0.0);
}

TEST_F(InstanceTest, ThePluginsGapTestSeesWhatTheHostTimesMean) {
  // ffmpeg milliseconds at 25 fps: on, on, a dropped frame, on, a seek back, on.
  for (double t : {0.0, 40.0, 80.0, 160.0, 200.0, 40.0, 80.0}) Update(t);
  // 160 comes two frames after 80 and 40 lies before 200, so both break the chain; the frame after
  // each of them follows again.
  EXPECT_EQ(Follows(), (std::vector<bool>{false, true, true, false, true, false, true}));
  EXPECT_EQ(recorder.Count(kCmdUserChangedParam), 0);
}

TEST_F(InstanceTest, ARepeatedTimeGivesTheLastOutputWithoutPainting) {
  recorder.paint = 10;
  const std::vector<uint32_t> first = Update(0.0);
  recorder.paint = 20;  // a second painting would differ
  const std::vector<uint32_t> again = Update(0.0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(instance->lastOutcome(), Instance::Outcome::kRepeated);
  EXPECT_EQ(recorder.Renders().size(), 1u);
  // The repeat left no trace: this frame still follows the one render before it. Here a frame
  // lasts 0.04 where the test above had 40, so seconds and milliseconds both count as single
  // steps.
  Update(0.04);
  EXPECT_EQ(Follows(), (std::vector<bool>{false, true}));
}

TEST_F(InstanceTest, TheSameTimeWithAnotherPictureFollowsAndWithAnotherSettingStartsAfresh) {
  Update(0.0, 1);
  Update(0.0, 2);  // another picture: a host whose clock stands still
  instance->SetParam(kOpacity, 0.5);
  Update(0.0, 2);  // another setting (a user tweaking a paused preview)
  Update(0.04, 2);
  // All four updates render. A repeat needs the same time, the same picture and the same settings
  // for the plug-in, and each update here changes one of them.
  EXPECT_EQ(Follows(), (std::vector<bool>{false, true, false, true}));
}

// ffmpeg 5.1 passes its unset timestamp, scaled, for most inputs.
TEST_F(InstanceTest, AHostWithoutTimePaintsOnRepeatsTheSamePictureAndStillRestartsOnAPress) {
  // The lowest 64-bit integer, -2^63, which a double holds exactly.
  constexpr double kUnset = -9223372036854775808.0;
  recorder.paint = 10;
  Update(kUnset, 1);
  Update(kUnset, 2);
  const std::vector<uint32_t> painted = Update(kUnset, 3);
  recorder.paint = 20;  // a second painting of picture 3 would differ
  EXPECT_EQ(Update(kUnset, 3), painted);
  EXPECT_EQ(instance->lastOutcome(), Instance::Outcome::kRepeated);
  // NaN is no usable time either, and the painting goes on through it just the same.
  Update(std::nan(""), 4);
  instance->SetParam(kForceRerender, 1);
  Update(kUnset, 5);
  // Five renders, for pictures 1 to 5; the repeat of picture 3 adds none. The press does not
  // disturb the times, so it shows only as the single command counted below.
  EXPECT_EQ(Follows(), (std::vector<bool>{false, true, true, true, true}));
  EXPECT_EQ(recorder.Count(kCmdUserChangedParam), 1);
}

// Runs `step(i)` for i = 0 .. count-1 in order, step i on thread turns[i] of `threads`
// threads that live through all of them (so that each keeps its id), one at a time.
void TakeTurns(int threads, const std::vector<int>& turns, const std::function<void(size_t)>& step) {
  // Guards `next` and is held while a step runs, so steps never overlap and each sees what the
  // earlier ones wrote, the recorder included. Each entry of turns must lie in 0 .. threads-1: a
  // turn that belongs to no thread would leave the whole pool waiting.
  std::mutex mutex;
  std::condition_variable changed;
  size_t next = 0;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // t is copied because the loop goes on changing it. The rest may be captured by reference,
    // since the threads are joined before this function returns.
    pool.emplace_back([&, t] {
      std::unique_lock<std::mutex> hold(mutex);
      while (true) {
        changed.wait(hold, [&] { return next >= turns.size() || turns[next] == t; });
        if (next >= turns.size()) return;
        step(next);
        ++next;
        // Only one thread owns the next turn, so all must be woken: a single wake-up could reach
        // another thread and be lost. After the last step this also lets every thread see the end
        // and leave.
        changed.notify_all();
      }
    });
  }
  for (std::thread& t : pool) t.join();
}

// MLT renders a module it lists as not thread safe with one instance whose updates its
// threads take in turns, the frames shuffled: the painting goes on through them. On one
// thread the same times restart it, and they do again once the other threads are gone.
TEST_F(InstanceTest, FramesShuffledByTheHostsThreadsCarryThePaintingOn) {
  const std::vector<int> frames = {0, 1, 2, 5, 3, 4, 6, 9, 7, 8};
  const std::vector<bool> shuffled = {false, true, true, true, true, true, true, true, true, true};
  // Frames 5, 6 and 9 skip ahead and 3 and 7 step back, so each starts afresh; 1, 2, 4 and 8
  // directly succeed the frame before them.
  const std::vector<bool> inOneThread = {false, true, true, false, false, true, false, false, false, true};
  struct Case {
    const char* what;
    int threads;
    std::vector<bool> follows;
  };
  for (const Case& c : {Case{"four threads", 4, shuffled}, Case{"one thread", 1, inOneThread}}) {
    recorder = Recorder{};
    // The new instance is set up before the old one is destroyed, so the old one's setdown
    // commands land in the fresh log. Follows() looks at renders only and is not affected.
    instance = Instance::Create(StandInModule(), kW, kH);
    ASSERT_NE(instance, nullptr);
    std::vector<int> turns;
    for (size_t i = 0; i < frames.size(); ++i) turns.push_back(static_cast<int>(i) % c.threads);
    // The frame number is also the picture's seed, so no update can pass for a repeat.
    TakeTurns(c.threads, turns, [&](size_t i) { Update(frames[i] * 0.04, static_cast<uint8_t>(frames[i])); });
    EXPECT_EQ(Follows(), c.follows) << c.what;
  }
  // After a render on four threads, one thread alone (a preview): a step back of a few
  // frames restarts once the last calls all came from it.
  recorder = Recorder{};
  instance = Instance::Create(StandInModule(), kW, kH);
  std::vector<int> turns(41, 0);
  // Updates 0 to 7 go round the four threads; the zeros left in the vector give 8 to 40 to thread
  // 0 alone.
  for (int i = 0; i < 8; ++i) turns[static_cast<size_t>(i)] = i % 4;
  TakeTurns(4, turns, [&](size_t i) {
    // The last update goes back from frame 39 to 37. Its picture is seeded by i, so it differs
    // from the one first shown at 37.
    const int frame = i < 40 ? static_cast<int>(i) : 37;
    Update(frame * 0.04, static_cast<uint8_t>(i));
  });
  const std::vector<bool> follows = Follows();
  EXPECT_TRUE(follows[39]);
  EXPECT_FALSE(follows[40]);
}

TEST_F(InstanceTest, WarnsOnceOfFfmpegsPaddedRowsForWidthsNotAMultipleOf16) {
  struct Case {
    unsigned width;
    std::vector<double> times;
    bool warns;
  };
  // -3.7e20 is about -2^63 times 40, the unset timestamp scaled to milliseconds at 25 fps.
  const std::vector<Case> cases = {
      {20, {-3.7e20, -3.7e20, -3.7e20}, true},  // ffmpeg without time
      {20, {0, 40, 80}, true},                  // ffmpeg's milliseconds
      {20, {0, 0.04, 0.08}, false},             // MLT's seconds: rows are not padded
      {32, {-3.7e20, -3.7e20, -3.7e20}, false},
  };
  for (const Case& c : cases) {
    auto one = Instance::Create(StandInModule(), c.width, kH);
    ASSERT_NE(one, nullptr);
    const std::string said = CaptureStderr([&] {
      for (size_t i = 0; i < c.times.size(); ++i) {
        // Each picture is filled with its own number; equal ones without a usable time would be
        // repeats.
        std::vector<uint32_t> in(c.width * kH, static_cast<uint32_t>(i)), out(in.size());
        one->Update(c.times[i], in.data(), out.data());
      }
    });
    // Newlines stand for messages: three updates may give one line at most.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.warns ? 1 : 0) << c.width << ": " << said;
    if (c.warns) {
      // For a width of 20 the advice is to scale to 16; the -2 has ffmpeg work out an even height.
      EXPECT_NE(said.find("scale=16:-2"), std::string::npos) << said;
    }
  }
}

TEST_F(InstanceTest, AnimatedValuesReachThePluginWithoutRestarting) {
  const std::vector<double> sizes = {0.0, 0.25, 0.5, 1.0};
  const std::vector<double> styles = {0.0, 0.5, 1.0, 0.0};
  for (size_t i = 0; i < sizes.size(); ++i) {
    instance->SetParam(kBrushSize, sizes[i]);
    instance->SetParam(kStyle, styles[i]);
    Update(static_cast<double>(i) * 40);
  }
  const std::vector<Call> renders = recorder.Renders();
  ASSERT_EQ(renders.size(), 4u);
  // Sizes are the frei0r value times 65536, so 0.25 arrives as 16384. Styles count from 1, so 0,
  // 0.5 and 1 arrive as 1, 2 and 3.
  const std::vector<int32_t> size = {0, 16384, 32768, 65536}, style = {1, 2, 3, 1};
  for (size_t i = 0; i < renders.size(); ++i) {
    EXPECT_EQ(renders[i].values[1], size[i]);
    EXPECT_EQ(renders[i].values[0], style[i]);
  }
  EXPECT_EQ(Follows(), (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(recorder.Count(kCmdUserChangedParam), 0);
}

TEST_F(InstanceTest, EveryParameterArrivesMapped) {
  const std::vector<double> frei0r = {0.5, 0.5, 0.25, 1.0, 2.0 / 3, 1, 0, 0, 1};
  for (int i = 0; i < kParamCount; ++i) instance->SetParam(i, frei0r[static_cast<size_t>(i)]);
  Update(0);
  const Call render = recorder.Renders().at(0);
  // Seven values for nine parameters: the quality travels in the host's input data, checked below,
  // and the background is not among the plug-in's parameters. The rate of 2/3 is the third of four
  // choices.
  EXPECT_EQ(render.values, (std::vector<int32_t>{2, 32768, 16384, 65536, 3, 1, 0}));
  EXPECT_EQ(render.quality, 0);
  instance->SetParam(kHighQuality, 1);
  Update(40);
  EXPECT_EQ(recorder.Renders().at(1).quality, 1);
}

TEST_F(InstanceTest, ForceRerenderActsOnItsRisingEdgeOnly) {
  const std::vector<double> force = {0, 1, 1, 1, 0, 1};
  std::vector<int> pressedAt;
  for (size_t i = 0; i < force.size(); ++i) {
    instance->SetParam(kForceRerender, force[i]);
    // Marks where this update's commands begin, so that a press is credited to the update that
    // caused it.
    const size_t before = recorder.calls.size();
    Update(static_cast<double>(i) * 40);
    for (size_t k = before; k < recorder.calls.size(); ++k)
      if (recorder.calls[k].command == kCmdUserChangedParam)
        pressedAt.push_back(static_cast<int>(i));
  }
  EXPECT_EQ(pressedAt, (std::vector<int>{1, 5}));
  for (const Call& c : recorder.Renders()) EXPECT_EQ(c.values[6], 0);
  // A press also breaks a repeat: the frame is painted again.
  instance->SetParam(kForceRerender, 0);
  // 200 is the time of the loop's last update and the picture is unchanged, so without the press
  // the next update at 200 would be a repeat.
  Update(200);
  instance->SetParam(kForceRerender, 1);
  Update(200);
  EXPECT_EQ(instance->lastOutcome(), Instance::Outcome::kPainted);
}

// Unpainted: the input over the input frame, transparent over nothing.
TEST_F(InstanceTest, FramesThatCannotBePaintedPassUnpaintedWithOneMessage) {
  for (auto [w, h] : {std::pair{4u, 4u}, std::pair{7u, 100u}, std::pair{8192u, 8u}}) {
    for (double background : {0.0, 1.0}) {
      recorder.calls.clear();
      auto small = Instance::Create(StandInModule(), w, h);
      // A size that cannot be painted is no reason to refuse an instance; it shows only as a
      // message during the updates.
      ASSERT_NE(small, nullptr);
      small->SetParam(kBackground, background);
      std::vector<uint32_t> in(static_cast<size_t>(w) * h, 0x80402010);
      // The filler differs from the input and from zero, so an output left untouched fails with
      // either background.
      std::vector<uint32_t> out(in.size(), 0x12345678), inPlace = in;
      const std::string said = CaptureStderr([&] {
        small->Update(0, in.data(), out.data());
        small->Update(40, inPlace.data(), inPlace.data());
      });
      const std::vector<uint32_t> expected = background == 0 ? in : std::vector<uint32_t>(in.size(), 0u);
      EXPECT_EQ(out, expected) << w << " x " << h << ", background " << background;
      EXPECT_EQ(inPlace, expected) << w << " x " << h << ", background " << background;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_NE(said.find("cannot be painted"), std::string::npos) << said;
      EXPECT_TRUE(recorder.calls.empty());  // the plug-in is never set up
    }
  }
}

TEST_F(InstanceTest, AFailedRenderGivesTheFrameUnpaintedWithOneMessage) {
  recorder.failRenders = true;
  std::vector<uint32_t> out, alone, inPlace = Frame(7);
  const std::string said = CaptureStderr([&] {
    out = Update(0);
    out = Update(0);  // not a repeat of anything: nothing was painted
    instance->Update(40, inPlace.data(), inPlace.data());
    instance->SetParam(kBackground, 1);
    alone = Update(80);
  });
  EXPECT_EQ(out, Frame(1));
  EXPECT_EQ(inPlace, Frame(7));
  EXPECT_EQ(alone, std::vector<uint32_t>(kW * kH, 0u));
  // The second update at time 0 renders again because the first left nothing to repeat: two
  // renders there, one at 40 and one at 80. All four fail, yet only one message appears.
  EXPECT_EQ(recorder.Renders().size(), 4u);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("could not be painted"), std::string::npos) << said;
}

TEST_F(InstanceTest, ValuesReadBackSanitised) {
  instance->SetParam(kOpacity, 7);
  EXPECT_EQ(instance->GetParam(kOpacity), 1.0);
  instance->SetParam(kBrushSize, std::nan(""));
  // NaN cannot be clamped, so the parameter's default takes its place.
  EXPECT_EQ(instance->GetParam(kBrushSize), 13000.0 / 65536.0);
  instance->SetParam(-1, 0.5);  // out of range: ignored
  instance->SetParam(kParamCount, 0.5);
  EXPECT_EQ(instance->GetParam(kParamCount), 0.0);
}

}  // namespace
}  // namespace vellicor::frei0r
