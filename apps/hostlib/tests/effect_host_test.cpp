// The effect driven through our host: the real module loaded through its property
// list, and the same entry point linked in where a test looks inside the sequence state.
#include "apps/hostlib/EffectHost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/Effect.h"
#include "host/Parameters.h"
#include "host/PropertyList.h"
#include "host/SequenceState.h"
#include "image/KyImage.h"
#include "painter/Painter.h"
#include "tests/support/TestSupport.h"

namespace vellicor::hostlib {
namespace {

// A host-owned ARGB frame, optionally with padding at the end of each row.
struct Frame {
  // The buffer starts as transparent black and has padding after the last row too, so its size is
  // a whole number of rows: 40 x 30 with 12 bytes of padding gives 30 rows of 172 bytes.
  Frame(int w, int h, int padding = 0)
      : pixels(static_cast<size_t>((w * 4 + padding) * h), 0) {
    frame = {pixels.data(), w, h, w * 4 + padding};
  }
  uint8_t* At(int x, int y) { return pixels.data() + y * frame.rowBytes + x * 4; }
  // Exactly four bytes are copied, alpha first, so p must hold at least four. Neither Set nor Get
  // checks the coordinates.
  void Set(int x, int y, std::vector<uint8_t> p) { std::memcpy(At(x, y), p.data(), 4); }
  std::vector<uint8_t> Get(int x, int y) { return std::vector<uint8_t>(At(x, y), At(x, y) + 4); }
  void FillWith(uint8_t value) { std::fill(pixels.begin(), pixels.end(), value); }
  KyImage Image() { return KyImage(frame.pixels, frame.width, frame.height, frame.rowBytes, 4,
                                   UChar, 0); }
  std::vector<uint8_t> pixels;
  // Its pixel pointer leads into the vector above. Moving a Frame keeps that true, because the
  // vector hands its buffer over, but a copied Frame would still point at the buffer of the
  // original.
  HostFrame frame;
};

// A picture with something to paint: a colour gradient with a bright disc whose
// position moves with `shift`.
Frame Picture(int w, int h, int shift = 0) {
  Frame f(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The disc is centred at (w/3 + shift, h/2) with a radius of h/4. For 48 x 32 and shift 2
      // that is (18, 16) and 8, so the pixel there is 250, 220, 40 after its alpha.
      const int dx = x - w / 3 - shift, dy = y - h / 2;
      const bool disc = dx * dx + dy * dy < (h / 4) * (h / 4);
      f.Set(x, y, {255, static_cast<uint8_t>(disc ? 250 : x * 255 / w),
                   static_cast<uint8_t>(disc ? 220 : 90),
                   static_cast<uint8_t>(disc ? 40 : y * 255 / h)});
    }
  }
  return f;
}

const EffectModule& RealModule() {
  // Loaded at the first call and shared by the tests after it. If loading throws, the static stays
  // uninitialised and the next caller tries again.
  static EffectModule module(EffectModule::DefaultPath());
  return module;
}

const EffectModule& LinkedModule() {
  static EffectModule module(&EffectMain, EffectPropertyList.bytes, kPropertyListSize);
  return module;
}

// --- loading ---------------------------------------------------------------------

TEST(EffectModuleLoad, FindsTheEntryPointThroughThePropertyList) {
  const EffectModule& m = RealModule();
  EXPECT_EQ(m.properties().kind, kEffectKind);
  EXPECT_EQ(m.properties().entryName, "main");
  EXPECT_EQ(m.properties().version, 0x108000u);
  EXPECT_EQ(m.properties().globalFlags, 0x12u);
  ASSERT_EQ(m.propertyListBytes().size(), kPropertyListSize);
  // The size is asserted first because memcmp reads kPropertyListSize bytes from both sides.
  EXPECT_EQ(std::memcmp(m.propertyListBytes().data(), EffectPropertyList.bytes,
                        kPropertyListSize), 0);
  ASSERT_NE(m.entry(), nullptr);
  EXPECT_NE(m.entry(), &EffectMain);  // the module's own copy, not ours
}

TEST(EffectModuleLoad, TheListCutFromTheModuleIsTheSameBytes) {
  std::string path = EffectModule::DefaultPath();
  // The file is looked for beside the module. Without a slash in the path, rfind gives npos, npos
  // + 1 wraps to 0, and the bare file name is opened in the working directory.
  path = path.substr(0, path.rfind('/') + 1) + "vellicor.plist";
  FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr) << path;
  std::vector<uint8_t> bytes(400);
  // The vector shrinks to what was really read, so a short file fails the size check before memcmp
  // could run past its end.
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  ASSERT_EQ(bytes.size(), kPropertyListSize);
  EXPECT_EQ(std::memcmp(bytes.data(), EffectPropertyList.bytes, kPropertyListSize), 0);
}

TEST(EffectModuleLoad, ExplainsWhatIsWrongWithAFile) {
  try {
    EffectModule m("/nonexistent/effect.so");
    // Reached only when loading succeeds. It records a failure without throwing, so the handler
    // below does not swallow it.
    ADD_FAILURE();
  } catch (const EffectHostError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot load the effect module /nonexistent/effect.so"),
              std::string::npos);
  }
  try {
    // A library every machine has, without a property list.
#ifdef _WIN32
    EffectModule m("kernel32.dll");
#else
    EffectModule m("libm.so.6");
#endif
    ADD_FAILURE();
  } catch (const EffectHostError& e) {
    // This file does load, so the refusal comes from the later step, the search for the property
    // list, and not from the loader as in the first case.
    EXPECT_NE(std::string(e.what()).find("carries no property list"), std::string::npos)
        << e.what();
  }
}

// --- commands --------------------------------------------------------------------

TEST(EffectCommands, EveryCommandInOrderThroughTheModule) {
  HostOptions options;
  // The effect has to add its flags to those already present: 0x400 set by the host and 0x12 from
  // the effect make the 0x412 expected below. Plain assignment would lose the 0x400.
  options.presetOutFlags = 0x400;
  EffectHost host(RealModule(), options);

  std::string about;
  ASSERT_EQ(host.About(&about), kHostOk);
  // The about text has several parts separated by carriage returns; only the part before the first
  // one is compared.
  EXPECT_EQ(about.substr(0, about.find('\r')), "Vellicor, v2.1");

  ASSERT_EQ(host.GlobalSetup(), kHostOk);
  EXPECT_EQ(host.versionWord(), 0x108000u);
  EXPECT_EQ(host.outFlags(), 0x412u);

  ASSERT_EQ(host.ParamsSetup(), kHostOk) << host.LastError();
  EXPECT_EQ(host.parameterCount(), 8);

  ASSERT_EQ(host.SequenceSetup(), kHostOk);
  EXPECT_TRUE(host.hasSequence());
  EXPECT_EQ(host.liveHandles(), 1u);
  // The record is as large as it is on this machine, not the 24 bytes of 32-bit builds.
  EXPECT_EQ(host.lastHandleSize(), sizeof(SequenceState));

  Frame out(48, 32);
  for (int t = 0; t < 3; ++t) {
    Frame in = Picture(48, 32, t);
    ASSERT_EQ(host.Render(in.frame, out.frame, t, 1), kHostOk) << host.LastError();
  }
  ASSERT_EQ(host.ChangeParameter(kParamForceRerender, 1), kHostOk);
  // The effect acts on the change and switches the box off again, so it works like a button.
  EXPECT_EQ(host.Value(kParamForceRerender), 0);

  for (const int32_t code : {2, 9, 10, 12, 14}) EXPECT_EQ(host.Command(code), kHostOk) << code;

  const HostHandle before = host.sequenceData();
  ASSERT_EQ(host.SequenceResetup(), kHostOk);
  // With a live state, resetup must leave the handle alone. After the flatten below there is no
  // handle left, and the same call has to create one.
  EXPECT_EQ(host.sequenceData(), before);

  ASSERT_EQ(host.SequenceFlatten(), kHostOk);
  EXPECT_FALSE(host.hasSequence());
  EXPECT_EQ(host.liveHandles(), 0u);
  ASSERT_EQ(host.SequenceResetup(), kHostOk);
  EXPECT_TRUE(host.hasSequence());
  Frame in = Picture(48, 32);
  ASSERT_EQ(host.Render(in.frame, out.frame, 10, 1), kHostOk);

  ASSERT_EQ(host.SequenceSetdown(), kHostOk);
  EXPECT_EQ(host.liveHandles(), 0u);
  EXPECT_EQ(host.SequenceSetdown(), kHostOk);  // nothing left to set down
  // Without a sequence there is no state to paint with, so the host refuses the frame and says why
  // instead of passing it on.
  EXPECT_EQ(host.Render(in.frame, out.frame, 11, 1), kHostErrFailed);
  EXPECT_NE(host.LastError().find("no sequence"), std::string::npos);
  ASSERT_EQ(host.GlobalSetdown(), kHostOk);
}

TEST(EffectCommands, DeclaresTheSevenParameters) {
  EffectHost host(RealModule());
  ASSERT_EQ(host.GlobalSetup(), kHostOk);
  ASSERT_EQ(host.ParamsSetup(), kHostOk);
  const auto& p = host.parameters();
  // Slot 0 is the input layer, so the seven controls occupy 1 to 7 and index i is described by
  // expected[i - 1].
  ASSERT_EQ(p.size(), 8u);
  EXPECT_EQ(p[0].def.type, kParamLayer);

  struct Expected {
    const char* name;
    int32_t type;
    int32_t value;
  };
  const Expected expected[] = {
      {"Style", kParamPopup, 1},
      {"Max Brush Size", kParamSlider, 13000},
      {"Opacity", kParamSlider, 65536},
      {"Extra Distance Between Brushes", kParamSlider, 0},
      {"Rate of color/angle update", kParamPopup, 1},
      {"Render Current Over Last", kParamCheckbox, 0},
      {"Force Rerender", kParamCheckbox, 0},
  };
  for (int i = 1; i <= 7; ++i) {
    const Expected& e = expected[i - 1];
    const HostParamDef& d = p[i].def;
    SCOPED_TRACE(e.name);
    EXPECT_STREQ(d.name, e.name);
    EXPECT_EQ(d.type, e.type);
    EXPECT_EQ(d.flags, 0x40);
    EXPECT_EQ(d.changeFlags, 0);
    EXPECT_EQ(host.Value(i), e.value);
    EXPECT_EQ(host.FindParameter(e.name), i);
    // Which part of u holds the declaration depends on the type, so each branch reads only the
    // part that belongs to its own type.
    if (e.type == kParamSlider) {
      const HostSliderParam& s = d.u.slider;
      EXPECT_EQ(s.defaultValue, e.value);
      EXPECT_EQ(s.validMin, 0);
      EXPECT_EQ(s.sliderMin, 0);
      EXPECT_EQ(s.validMax, 65536);
      EXPECT_EQ(s.sliderMax, 65536);
      EXPECT_EQ(s.precision, 2);
      EXPECT_EQ(s.displayFlags, 0);
      EXPECT_STREQ(s.valueText, "");
      EXPECT_STREQ(s.description, "");
    } else if (e.type == kParamPopup) {
      // Popup entries count from 1, not 0, so a default of 1 is the first choice.
      EXPECT_EQ(d.u.popup.defaultValue, 1);
    } else {
      EXPECT_EQ(d.u.checkbox.defaultValue, 0);
    }
  }
  EXPECT_EQ(p[1].def.u.popup.count, 3);
  EXPECT_EQ(p[1].choices, "Oily|Watercolor|Chalk");
  EXPECT_EQ(p[5].def.u.popup.count, 4);
  EXPECT_EQ(p[5].choices,
            "Slow, for a dissolve-like effect|Medium|Fast|Instantaneous, for a livelier effect");
  // Entries are separated by the bar alone: two of these four contain a comma, and the split must
  // still agree with the count of 4 declared above.
  EXPECT_EQ(p[5].ChoiceList().size(), 4u);
  EXPECT_EQ(p[6].label, "For multiple exposure");
  EXPECT_EQ(p[7].label, "Clear Vellicor images cached");
}

TEST(EffectCommands, AHostThatRefusesADeclarationPartWayGetsItsCodeBack) {
  HostOptions options;
  options.refuseParameterAt = 3;
  // The effect has to hand this very code back from its parameter set-up, not replace it with one
  // of its own.
  options.refuseCode = 7;
  EffectHost host(RealModule(), options);
  ASSERT_EQ(host.GlobalSetup(), kHostOk);
  EXPECT_EQ(host.ParamsSetup(), 7);
  EXPECT_EQ(host.parameters().size(), 4u);  // the layer and the first three
  // The refused declaration is still recorded, which gives the 4 above, but the count is not taken
  // over from a set-up that failed.
  EXPECT_EQ(host.parameterCount(), 0);
  EXPECT_NE(host.LastError().find("parameter set-up failed"), std::string::npos);
}

// After a failed parameter set-up the array the host hands over is shorter than the
// effect's parameters: no sequence may be set up to receive it, by any call.
TEST(EffectCommands, NoSequenceWithoutTheParameters) {
  HostOptions options;
  options.refuseParameterAt = 3;
  // The first pass uses the host's named calls and the second the bare command codes. Both routes
  // must be closed, since a check in only one of them would leave the other able to create a
  // sequence.
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw commands" : "calls");
    EffectHost host(LinkedModule(), options);
    ASSERT_EQ(host.GlobalSetup(), kHostOk);
    EXPECT_EQ(host.SequenceSetup(), kHostErrFailed);  // not even tried yet
    ASSERT_NE(host.ParamsSetup(), kHostOk);
    EXPECT_EQ(raw ? host.Command(kCmdSequenceSetup) : host.SequenceSetup(), kHostErrFailed);
    EXPECT_NE(host.LastError().find("parameters were never set up"), std::string::npos);
    EXPECT_EQ(raw ? host.Command(kCmdSequenceResetup) : host.SequenceResetup(), kHostErrFailed);
    EXPECT_FALSE(host.hasSequence());
    EXPECT_EQ(host.liveHandles(), 0u);
    EXPECT_EQ(host.ChangeParameter(1, 2), kHostOk);  // no sequence: nothing is read
  }
}

// A host that sets the sequence up twice without setting it down: the first state and
// its painter go, they are not orphaned.
TEST(EffectCommands, ASecondSequenceSetupReplacesTheFirst) {
  EffectHost host(LinkedModule());
  ASSERT_EQ(host.Start(), kHostOk);
  Frame in = Picture(40, 30), out(40, 30);
  ASSERT_EQ(host.Render(in.frame, out.frame, 0, 1), kHostOk);
  ASSERT_EQ(host.Command(kCmdSequenceSetup), kHostOk);
  // The old handle is given back before the new one is asked for, so the allocator may
  // well hand out the same memory: a fresh painter in one handle is what tells.
  EXPECT_EQ(host.liveHandles(), 1u);
  const auto* state = static_cast<SequenceState*>(host.HandleMemory(host.sequenceData()));
  ASSERT_NE(state, nullptr);
  // The render above was made by the first painter; a painter still waiting for its first frame
  // must therefore be the second one.
  EXPECT_EQ(state->painter->firstFrame, 1);
  EXPECT_EQ(host.Render(in.frame, out.frame, 1, 1), kHostOk);
}

// The input frame is lent for one Render: afterwards the records no longer point at it,
// and a render sent as a raw command (which would carry no fresh frame) is refused.
TEST(EffectCommands, TheInputFrameIsLentForOneRenderOnly) {
  EffectHost host(LinkedModule());
  ASSERT_EQ(host.Start(), kHostOk);
  Frame out(40, 30);
  {
    // This frame is destroyed at the closing brace, before the checks. A pointer left in the layer
    // record would then lead into freed memory.
    Frame in = Picture(40, 30);
    ASSERT_EQ(host.Render(in.frame, out.frame, 0, 1), kHostOk);
  }
  EXPECT_EQ(host.parameters()[0].def.u.layer.pixels, nullptr);
  EXPECT_EQ(host.Command(kCmdRender, &out.frame), kHostErrFailed);
  EXPECT_NE(host.LastError().find("goes through Render"), std::string::npos);
}

TEST(EffectCommands, SequenceSetupWithoutAHandleIsOutOfMemory) {
  HostOptions options;
  options.refuseHandles = true;
  EffectHost host(RealModule(), options);
  ASSERT_EQ(host.GlobalSetup(), kHostOk);
  ASSERT_EQ(host.ParamsSetup(), kHostOk);
  EXPECT_EQ(host.SequenceSetup(), kHostErrNoMemory);
  EXPECT_FALSE(host.hasSequence());
  EXPECT_NE(host.LastError().find("not enough memory"), std::string::npos);
  // With no state to keep, resetup attempts a new one and meets the same refusal, while setdown
  // with nothing to release is no error.
  EXPECT_EQ(host.SequenceResetup(), kHostErrNoMemory);
  EXPECT_EQ(host.SequenceSetdown(), kHostOk);
}

// --- inside the sequence state (entry point linked in) ---------------------------

class EffectState : public ::testing::Test {
 protected:
  void SetUp() override { Start(HostOptions{}); }

  // Replaces the current host, so a test can begin again with other options. A fatal assertion
  // only leaves this function: gtest skips the test body when that happens in SetUp, but a test
  // that calls Start itself carries on.
  void Start(HostOptions options) {
    host = std::make_unique<EffectHost>(LinkedModule(), options);
    ASSERT_EQ(host->Start(), kHostOk) << host->LastError();
  }

  // The reference leads into the handle's own memory, so it is good only while that handle lives:
  // fetch it again after a flatten, a setdown or a second set-up. EXPECT is used because ASSERT
  // needs a function that returns void.
  SequenceState& State() {
    void* memory = host->HandleMemory(host->sequenceData());
    EXPECT_NE(memory, nullptr);
    return *static_cast<SequenceState*>(memory);
  }
  Painter& ThePainter() { return *State().painter; }

  // Leaves an empty stroke array of a recognisable capacity in the painter: continuing
  // frames fill it, a reset frees it (and a new array may come back at the same address,
  // but not with this capacity).
  void PlantStrokes() {
    Painter& p = ThePainter();
    // The painter's own array is released first, as its pointer is overwritten below and the
    // memory would be lost.
    p.FreeStrokes();
    // For 40 x 30 this is 2407 strokes, the number StrokesKept looks for.
    const size_t capacity = 2 * W * H + 7;
    p.strokes = static_cast<Stroke*>(AllocOrThrow(sizeof(Stroke) * capacity));
    std::memset(static_cast<void*>(p.strokes), 0, sizeof(Stroke) * capacity);
    p.strokeCapacity = static_cast<int32_t>(capacity);
    // Kept only for comparison. The painter owns the array and frees it on a reset, so this
    // pointer must not be dereferenced or freed here.
    planted = p.strokes;
  }
  bool StrokesKept() {
    return ThePainter().strokes == planted && ThePainter().strokeCapacity == 2 * W * H + 7;
  }

  // The time also shifts the disc, so frames at different times show different pictures. The
  // output is the fixture's own frame and keeps its contents from one call to the next.
  HostErr RenderAt(int32_t time, int32_t step = 1) {
    Frame in = Picture(W, H, time);
    return host->Render(in.frame, out.frame, time, step);
  }

  static constexpr int W = 40, H = 30;
  std::unique_ptr<EffectHost> host;
  Frame out{W, H};
  Stroke* planted = nullptr;
};

TEST_F(EffectState, SetupClearsTheRecordAndMakesAPainterOnItsFirstFrame) {
  const SequenceState& s = State();
  // Popup values start at 1, so 0 matches no style and marks a state that has not rendered yet.
  EXPECT_EQ(s.lastStyle, 0);
  EXPECT_EQ(s.overLastImage, nullptr);
  EXPECT_EQ(s.alternateImage, nullptr);
  ASSERT_NE(s.painter, nullptr);
  EXPECT_EQ(s.painter->firstFrame, 1);
  EXPECT_EQ(s.lastTime, 0);
  EXPECT_EQ(s.nextTime, 0);
}

TEST_F(EffectState, ResetupKeepsAnExistingState) {
  ASSERT_EQ(RenderAt(5), kHostOk);
  const HostHandle handle = host->sequenceData();
  std::vector<uint8_t> before(sizeof(SequenceState));
  // The raw bytes of the record are compared, pointers included. That shows nothing was replaced,
  // though not that the painter behind its pointer is unchanged.
  std::memcpy(before.data(), &State(), before.size());
  ASSERT_EQ(host->SequenceResetup(), kHostOk);
  EXPECT_EQ(host->sequenceData(), handle);
  EXPECT_EQ(std::memcmp(before.data(), &State(), before.size()), 0);
}

TEST_F(EffectState, FlattenAndResetupStartAFreshPainting) {
  ASSERT_EQ(RenderAt(5), kHostOk);
  ASSERT_EQ(host->SequenceFlatten(), kHostOk);
  EXPECT_FALSE(host->hasSequence());
  ASSERT_EQ(host->SequenceResetup(), kHostOk);
  EXPECT_EQ(ThePainter().firstFrame, 1);
  EXPECT_EQ(ThePainter().strokes, nullptr);
  // The first render had left its style here, so the 0 shows a new record and not the old one
  // brought back.
  EXPECT_EQ(State().lastStyle, 0);
}

TEST_F(EffectState, ConsecutiveFramesKeepTheStrokesAndGapsDropThem) {
  struct Case {
    const char* what;
    int32_t first, second, step;
    bool kept;
  };
  // A frame continues the painting only when its time equals the previous time plus the previous
  // step. After 10 with step 1 the state expects 11, so 12 and a repeated 10 both start over; with
  // step 2 it expects 12, and from 12 with step -1 it expects 11.
  const Case cases[] = {
      {"10 then 11", 10, 11, 1, true},
      {"12 then 11", 12, 11, 1, false},
      {"10 then 12", 10, 12, 1, false},
      {"the same frame again", 10, 10, 1, false},
      {"steps of 2", 10, 12, 2, true},
      {"backwards with a negative step", 12, 11, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host for each case, so that no time or stroke array carries over from the row before.
    Start(HostOptions{});
    ASSERT_EQ(RenderAt(c.first, c.step), kHostOk);
    // Planted after the first render, so only the second one can decide whether the array stays.
    PlantStrokes();
    ASSERT_EQ(RenderAt(c.second, c.step), kHostOk);
    EXPECT_EQ(StrokesKept(), c.kept);
    EXPECT_EQ(State().lastTime, c.second);
    EXPECT_EQ(State().nextTime, c.second + c.step);
  }
}

TEST_F(EffectState, ThreeFramesInOrderKeepTheField) {
  ASSERT_EQ(RenderAt(10), kHostOk);
  PlantStrokes();
  ASSERT_EQ(RenderAt(11), kHostOk);
  // Frame 11 filled the empty planted array; 12 is the first to continue from strokes the painter
  // made itself, and it must not reallocate them either.
  ASSERT_EQ(RenderAt(12), kHostOk);
  EXPECT_TRUE(StrokesKept());
  EXPECT_EQ(State().nextTime, 13);
}

TEST_F(EffectState, AnAnimatedStyleKeepsTheStrokesAndSwitchesTheBrushes) {
  ASSERT_EQ(RenderAt(0), kHostOk);
  EXPECT_EQ(State().lastStyle, 1);
  PlantStrokes();
  host->SetValue(kParamStyle, 3);  // animated: no command 13
  ASSERT_EQ(RenderAt(1), kHostOk);
  EXPECT_TRUE(StrokesKept());
  // The state remembers the popup value as sent, 3, while the painter's own style index counts
  // from 0 and is 2.
  EXPECT_EQ(State().lastStyle, 3);
  EXPECT_EQ(ThePainter().settings.style, 2);
  EXPECT_STREQ(ThePainter().settings.familyName, "chalk");
}

TEST_F(EffectState, ForceRerenderComesBackOffAndDropsThePainting) {
  ASSERT_EQ(host->ChangeParameter(kParamOverLast, 1), kHostOk);
  ASSERT_EQ(RenderAt(0), kHostOk);
  ASSERT_NE(State().overLastImage, nullptr);
  // A mark in the cached image. It must be gone after the change, which shows that the image was
  // cleared even though it still exists.
  State().overLastImage->PixelAddress(3, 4)[0] = 200;
  PlantStrokes();
  // Set to 0 by hand, so the 1 found below can only come from the change and not from the render
  // before it.
  ThePainter().SetFirstFrame(0);

  ASSERT_EQ(host->ChangeParameter(kParamForceRerender, 1), kHostOk);
  EXPECT_EQ(host->Value(kParamForceRerender), 0);
  EXPECT_EQ(host->changedByEffect(), std::vector<int>{kParamForceRerender});
  EXPECT_FALSE(StrokesKept());
  EXPECT_EQ(ThePainter().strokes, nullptr);
  EXPECT_EQ(ThePainter().firstFrame, 1);
  ASSERT_NE(State().overLastImage, nullptr);
  EXPECT_EQ(State().overLastImage->PixelAddress(3, 4)[0], 0);

  // Any other change resets the painting too, and reports no value back.
  PlantStrokes();
  ASSERT_EQ(host->ChangeParameter(kParamOpacity, 30000), kHostOk);
  // The list covers the latest change only: the entry left by the forced rerender above must be
  // gone.
  EXPECT_TRUE(host->changedByEffect().empty());
  EXPECT_FALSE(StrokesKept());
}

TEST_F(EffectState, RenderLeavesForceRerenderOff) {
  // SetValue stores the value without telling the effect, so here it is the render itself that has
  // to switch the box off.
  host->SetValue(kParamForceRerender, 1);
  ASSERT_EQ(RenderAt(0), kHostOk);
  EXPECT_EQ(host->Value(kParamForceRerender), 0);
}

TEST_F(EffectState, RenderCurrentOverLastOffDeletesTheImageOnKeepsItCleared) {
  ASSERT_EQ(host->ChangeParameter(kParamOverLast, 1), kHostOk);
  ASSERT_EQ(RenderAt(0), kHostOk);
  KyImage* image = State().overLastImage;
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, W);
  EXPECT_EQ(image->height, H);

  image->PixelAddress(1, 1)[2] = 77;
  ASSERT_EQ(host->ChangeParameter(kParamOverLast, 1), kHostOk);  // on again: kept, cleared
  // The same pointer and a zero where 77 was written: the image is wiped in place, not deleted and
  // rebuilt.
  EXPECT_EQ(State().overLastImage, image);
  EXPECT_EQ(image->PixelAddress(1, 1)[2], 0);

  ASSERT_EQ(host->ChangeParameter(kParamOverLast, 0), kHostOk);
  // From here on the local pointer leads to a deleted image and must not be used.
  EXPECT_EQ(State().overLastImage, nullptr);
}

TEST_F(EffectState, TheMultipleExposureImageIsTheOutputBeforeUnpremultiplying) {
  host->SetValue(kParamOpacity, 0);  // strokes leave the test pixel alone
  ASSERT_EQ(host->ChangeParameter(kParamOverLast, 1), kHostOk);
  ASSERT_EQ(RenderAt(0), kHostOk);
  uint8_t* cached = State().overLastImage->PixelAddress(5, 6);
  // Colours here are already multiplied by the alpha of 128. The output divides them out again: 32
  // * 255 / 128 = 63.75 gives 64, 100 * 255 / 128 = 199.2 gives 199, and 128 gives 255. The cache
  // has to stay multiplied, or the next frame would start from the wrong colours.
  const uint8_t premultiplied[4] = {128, 32, 100, 128};
  std::memcpy(cached, premultiplied, 4);

  ASSERT_EQ(RenderAt(1), kHostOk);  // continuing: the cache is painted over
  EXPECT_EQ(out.Get(5, 6), (std::vector<uint8_t>{128, 64, 199, 255}));
  EXPECT_EQ(std::vector<uint8_t>(cached, cached + 4),
            (std::vector<uint8_t>{128, 32, 100, 128}));

  // A gap in time starts over on transparent black.
  ASSERT_EQ(RenderAt(7), kHostOk);
  EXPECT_EQ(out.Get(5, 6), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(EffectState, OldHostsGetTheirInputPremultipliedAndBack) {
  HostOptions old;
  old.interfaceMajor = 11;
  Start(old);
  Frame in(W, H);
  in.FillWith(255);
  // At alpha 128 the colours become 32, 100 and 128, and going back gives 64, 199 and 255: the 200
  // loses one to rounding. With alpha 0, as in the next pixel, the product is 0 and the colours
  // cannot be recovered.
  in.Set(2, 3, {128, 64, 200, 255});
  in.Set(4, 3, {0, 10, 20, 30});
  out.FillWith(99);
  ASSERT_EQ(host->Render(in.frame, out.frame, 0, 1), kHostOk);
  // Premultiplied and straightened again in place: what rounding leaves of it.
  EXPECT_EQ(in.Get(2, 3), (std::vector<uint8_t>{128, 64, 199, 255}));
  EXPECT_EQ(in.Get(4, 3), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(in.Get(0, 0), (std::vector<uint8_t>{255, 255, 255, 255}));
}

TEST_F(EffectState, TheOutputHoldsOnlyPaint) {
  host->SetValue(kParamOpacity, 0);
  // Leftovers of 99 would show if the effect did not clear the output. Strokes of zero opacity add
  // nothing, so each alpha must be 0 and the input must not show through either.
  out.FillWith(99);
  ASSERT_EQ(RenderAt(0), kHostOk);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      ASSERT_EQ(out.Get(x, y)[0], 0) << x << "," << y;
    }
  }
}

TEST_F(EffectState, ProgressRunsThroughTheFirstHalfThenTheSecond) {
  Frame big(96, 64);
  for (int t = 0; t < 2; ++t) {  // a first and a continuing frame
    SCOPED_TRACE(t);
    Frame in = Picture(96, 64, 2 * t);
    ASSERT_EQ(host->Render(in.frame, big.frame, t, 1), kHostOk);
    const auto& reports = host->progress();
    ASSERT_FALSE(reports.empty());
    for (const ProgressReport& r : reports) EXPECT_EQ(r.maximum, 1000);
    // Analysis and stroke update: from near 0 up to about 500 (the update's range
    // ends a little past it).
    size_t i = 1;
    // Walks to the end of the first half, which is the first report that falls back or passes 525.
    // If painting starts at 500 without a drop, its early reports are counted here as well; the
    // bounds below allow for that, since the two ranges overlap from 500 to 525.
    while (i < reports.size() && reports[i].current >= reports[i - 1].current &&
           reports[i].current <= 525) {
      ++i;
    }
    EXPECT_LE(reports[0].current, 25);
    EXPECT_GE(reports[i - 1].current, 490);
    EXPECT_LE(reports[i - 1].current, 525);
    // Painting: 500 to 1000.
    ASSERT_LT(i, reports.size());
    for (size_t k = i; k < reports.size(); ++k) {
      EXPECT_GE(reports[k].current, 500);
      EXPECT_LE(reports[k].current, 1000);
      // The first painting report has no such check, because it may lie below the last one of the
      // first half.
      if (k > i) {
        EXPECT_GE(reports[k].current, reports[k - 1].current);
      }
    }
    EXPECT_EQ(reports.back().current, 1000);
  }
}

TEST_F(EffectState, ValuesARealHostWouldNeverSendAreTakenAsTheNearestValidOne) {
  host->SetValue(kParamStyle, 9);
  host->SetValue(kParamRate, 0);
  host->SetValue(kParamMaxBrushSize, 3 * 65536);
  host->SetValue(kParamOpacity, -65536);
  host->SetValue(kParamExtraDistance, 70000);
  ASSERT_EQ(RenderAt(0), kHostOk);
  const PainterSettings& s = ThePainter().settings;
  // Style 9 is taken as 3, the last entry, which is index 2. Likewise rate 0 counts as 1, and the
  // sliders are held to 0 to 65536, so 70000 becomes 1.0 and three times the maximum brush size
  // gives 0.2 * 40 = 8.
  EXPECT_EQ(s.style, 2);
  EXPECT_EQ(s.colourRate, 0.3f);
  EXPECT_EQ(s.brushSize, 0.2f * W);
  EXPECT_EQ(s.opacity, 0.0f);
  EXPECT_EQ(s.extraDistance, 1.0f);
  // The record keeps the value as it was sent, not the corrected one.
  EXPECT_EQ(State().lastStyle, 9);

  // The lowest popup values are below 1 too: the first entry, with no overflow on the way.
  host->SetValue(kParamStyle, INT32_MIN);
  host->SetValue(kParamRate, INT32_MIN);
  ASSERT_EQ(RenderAt(1), kHostOk);
  EXPECT_EQ(ThePainter().settings.style, 0);
  EXPECT_STREQ(ThePainter().settings.familyName, "oily");
  EXPECT_EQ(ThePainter().settings.colourRate, 0.3f);
  EXPECT_EQ(State().lastStyle, INT32_MIN);
}

TEST_F(EffectState, FramesItCannotWrapAreRefusedUntouched) {
  ASSERT_EQ(RenderAt(0), kHostOk);
  PlantStrokes();
  Frame small(W - 1, H);
  Frame shortRows(W, H);
  // 156 bytes where a row of 40 pixels needs 160. As in the cases below, only the description is
  // changed; the buffer keeps its full size.
  shortRows.frame.rowBytes = W * 4 - 4;
  Frame none(W, H);
  none.frame.pixels = nullptr;
  Frame empty(W, H);
  empty.frame.height = 0;
  struct Case {
    const char* what;
    HostFrame* input;
    HostFrame* output;
  };
  Frame in = Picture(W, H);
  const Case cases[] = {
      {"input smaller than the output", &small.frame, &out.frame},
      {"input rows shorter than a row", &shortRows.frame, &out.frame},
      {"no input pixels", &none.frame, &out.frame},
      {"no output pixels", &in.frame, &none.frame},
      {"an empty output", &in.frame, &empty.frame},
  };
  out.FillWith(42);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host->Render(*c.input, *c.output, 1, 1), kHostErrFailed);
    EXPECT_TRUE(StrokesKept());
    // The state still describes the render at time 0. Had a refused frame moved these times, the
    // good frame at time 1 after the loop would count as a gap and lose the strokes.
    EXPECT_EQ(State().lastTime, 0);
    EXPECT_EQ(State().nextTime, 1);
    EXPECT_EQ(out.Get(0, 0), (std::vector<uint8_t>{42, 42, 42, 42}));
  }
  // A larger input is read in its top-left part, with its own row stride.
  Frame large = Picture(W + 8, H + 4);
  EXPECT_EQ(host->Render(large.frame, out.frame, 1, 1), kHostOk);
  EXPECT_TRUE(StrokesKept());
}

TEST_F(EffectState, TinyFramesAreRenderedWithoutFault) {
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {7, 5}, {8, 8}, {9, 12}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Frame in = Picture(w, h);
    Frame small(w, h);
    // One host serves the four sizes. Each run ends expecting time 3, so the 0 of the next size
    // starts the painting over instead of continuing at the old size.
    for (int t = 0; t < 3; ++t) EXPECT_EQ(host->Render(in.frame, small.frame, t, 1), kHostOk);
  }
}

TEST_F(EffectState, ANewFrameSizeRebuildsTheMultipleExposureImage) {
  ASSERT_EQ(host->ChangeParameter(kParamOverLast, 1), kHostOk);
  ASSERT_EQ(RenderAt(0), kHostOk);
  Frame in = Picture(60, 44, 1);
  Frame larger(60, 44);
  // Time 1 follows on from 0, so it is the size alone that makes the 40 x 30 image unusable and
  // forces a new one.
  ASSERT_EQ(host->Render(in.frame, larger.frame, 1, 1), kHostOk);
  ASSERT_NE(State().overLastImage, nullptr);
  EXPECT_EQ(State().overLastImage->width, 60);
  EXPECT_EQ(State().overLastImage->height, 44);
  ASSERT_EQ(RenderAt(2), kHostOk);  // and back
  EXPECT_EQ(State().overLastImage->width, W);
}

TEST_F(EffectState, PaddedRowsAreHonoured) {
  Frame in(W, H, 12);
  in.FillWith(255);
  // Input and output strides differ, 172 and 180 bytes, so using one for both would shift the
  // rows. Bytes 160 to 179 of each output row are padding and must keep their 7.
  Frame padded(W, H, 20);
  padded.FillWith(7);
  ASSERT_EQ(host->Render(in.frame, padded.frame, 0, 1), kHostOk);
  for (int y = 0; y < H; ++y) {
    // Padding is the host's: never written.
    for (int b = W * 4; b < padded.frame.rowBytes; ++b) {
      ASSERT_EQ(padded.pixels[y * padded.frame.rowBytes + b], 7) << y;
    }
  }
}

// Red, then blue: over the last result, red shows through the translucent blue strokes.
TEST(EffectEndToEnd, RenderCurrentOverLastKeepsTheStrokesOfBothFrames) {
  const int w = 64, h = 48;
  double meanRed[2];
  // The loop variable is both the parameter's value and the index of the result: 0 paints without
  // the last image, 1 over it.
  for (int overLast = 0; overLast < 2; ++overLast) {
    EffectHost host(RealModule());
    ASSERT_EQ(host.Start(), kHostOk);
    host.SetValue(kParamStyle, 2);  // Watercolor: half opacity
    host.SetValue(kParamRate, 4);   // colours follow at once
    // About a fifth of 65536, low enough for the earlier red to stay visible under the blue
    // strokes.
    host.SetValue(kParamOpacity, 13107);
    ASSERT_EQ(host.ChangeParameter(kParamOverLast, overLast), kHostOk);
    Frame red(w, h), blue(w, h), out(w, h);
    for (int i = 0; i < w * h; ++i) {
      // The literals contain zero bytes, so the length is given and they are copied as memory, not
      // as strings. The order is alpha, red, green, blue.
      std::memcpy(&red.pixels[4 * i], "\xff\xff\x00\x00", 4);
      std::memcpy(&blue.pixels[4 * i], "\xff\x00\x00\xff", 4);
    }
    ASSERT_EQ(host.Render(red.frame, out.frame, 0, 1), kHostOk);
    // Time 1 continues the painting, and the rate set above turns the strokes blue at once. Any
    // red still in this output therefore comes from the cached image, not from strokes that lag
    // behind.
    ASSERT_EQ(host.Render(blue.frame, out.frame, 1, 1), kHostOk);
    double sum = 0;
    for (int i = 0; i < w * h; ++i) sum += out.pixels[4 * i + 1];
    meanRed[overLast] = sum / (w * h);
  }
  EXPECT_LT(meanRed[0], 5.0);
  EXPECT_GT(meanRed[1], 40.0);
}

// --- end to end through the module ------------------------------------------------

// Each style paints a moving picture: the paint covers the frame and keeps its colours.
TEST(EffectEndToEnd, PaintsAShortSequenceInEveryStyle) {
  const int w = 240, h = 180;
  for (int style = 1; style <= 3; ++style) {
    SCOPED_TRACE(style);
    EffectHost host(RealModule());
    ASSERT_EQ(host.Start(), kHostOk) << host.LastError();
    host.SetValue(kParamStyle, style);
    host.SetValue(kParamMaxBrushSize, 9000);
    Frame out(w, h);
    // Declared outside the loop because the last picture is compared with the output afterwards.
    // The assignment in the loop moves the new frame in, which keeps its pixel pointer valid.
    Frame in = Picture(w, h);
    for (int t = 0; t < 5; ++t) {
      in = Picture(w, h, 3 * t);
      ASSERT_EQ(host.Render(in.frame, out.frame, t, 1), kHostOk) << host.LastError();
    }
    long covered = 0;
    double difference = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::vector<uint8_t> o = out.Get(x, y), i = in.Get(x, y);
        if (o[0] > 0) ++covered;
        // The bytes are promoted to int before the subtraction, so a negative difference does not
        // wrap.
        for (int c = 1; c < 4; ++c) difference += std::abs(o[c] - i[c]);
      }
    }
    EXPECT_GT(covered, static_cast<long>(0.95 * w * h));
    // The mean error per colour channel, on a scale of 0 to 255. It is loose on purpose of style:
    // strokes cannot follow the picture exactly, but a wrong channel order or a blank frame should
    // stand out.
    EXPECT_LT(difference / (3.0 * w * h), 40.0);
    // The disc (centred at w/3 + 12, h/2) stays yellow.
    const std::vector<uint8_t> centre = out.Get(w / 3 + 12, h / 2);
    // The disc was drawn as 250, 220, 40. The limits leave room for strokes that mix in some of
    // the background.
    EXPECT_GT(centre[1], 180);
    EXPECT_GT(centre[2], 150);
    EXPECT_LT(centre[3], 140);

    KyImage picture = out.Image();
    const std::string name = "effect_style" + std::to_string(style).append(".png");
    EXPECT_TRUE(test::WritePng(test::OutputPath(name), picture, 0x000000));
    ASSERT_EQ(host.Stop(), kHostOk);
    // Stop has to give back the memory of the sequence; a handle left over here would be a leak in
    // the effect.
    EXPECT_EQ(host.liveHandles(), 0u);
  }
}

}  // namespace
}  // namespace vellicor::hostlib
