/*
 * Carries out a host's commands for a painting effect. EffectMain passes each command to Dispatch,
 * which picks a handler by its code; rendering goes on to Render. What lasts between commands is a
 * SequenceState record in host-owned handle memory, holding a painter and cached images. Sequence
 * setup builds it, a parameter change resets it, and flatten or setdown destroys it. Handlers lock
 * the handle before touching the record and report handle changes through both the in and out
 * records.
 */
#include "host/Effect.h"

#include <cstring>

#include "host/EffectInfo.h"
#include "image/Owned.h"
#include "host/Parameters.h"
#include "host/SequenceState.h"
#include "image/KyImage.h"
#include "image/Scratch.h"
#include "painter/Painter.h"

namespace vellicor {
namespace {

constexpr const char* kOwnershipNotice = "Copyright Vellicor developers. All rights reserved.";

bool HasCallbacks(const HostInData* in) { return in != nullptr && in->callbacks != nullptr; }

bool HasHandleCallbacks(const HostInData* in) {
  if (!HasCallbacks(in)) return false;
  const HostCallbacks& cb = *in->callbacks;
  return cb.newHandle != nullptr && cb.lockHandle != nullptr && cb.unlockHandle != nullptr &&
         cb.disposeHandle != nullptr;
}

HostErr About(HostInData* in, HostOutData* out) {
  if (!HasCallbacks(in) || out == nullptr || in->callbacks->formatString == nullptr) {
    return kHostErrFailed;
  }
  in->callbacks->formatString(out->message, sizeof out->message, "%s, v%d.%d\r%s",
                              kEffectProductName, kEffectMajor, kEffectMinor, kOwnershipNotice);
  return kHostOk;
}

// The flags are OR-ed in because the host presets outFlags with its defaults, which must survive.
// The version word packs 2 << 19 and 1 << 15 into 0x108000.
HostErr GlobalSetup(HostOutData* out) {
  if (out == nullptr) return kHostErrFailed;
  out->version = kEffectVersionWord;
  out->outFlags |= kEffectOutFlags;
  return kHostOk;
}

// One declaration record: zeroed, appended at the end, with the change notification
// that makes every user change restart the painting.
HostParamDef Declaration(const HostInData* in, int32_t type, const char* name) {
  HostParamDef def;
  // Zeroing also leaves a slider's valueText and description empty, which tells the host to format
  // the value itself and show no unit.
  std::memset(&def, 0, sizeof def);
  def.type = type;
  def.flags = kParamFlagNotifyChange;
  in->callbacks->copyString(def.name, sizeof def.name, name);
  return def;
}

// Values are 16.16 fixed point over 0 to 1.0: a default of 13000 is 13000 / 65536, about 0.198,
// shown as 0.20 with two decimals.
HostParamDef Slider(const HostInData* in, const char* name, int32_t defaultValue) {
  HostParamDef def = Declaration(in, kParamSlider, name);
  HostSliderParam& s = def.u.slider;
  s.value = s.defaultValue = defaultValue;
  s.validMin = s.sliderMin = 0;
  s.validMax = s.sliderMax = 65536;
  s.precision = 2;
  s.displayFlags = 0;
  return def;
}

// Popup values count from 1, so the default picks the first choice. The count must equal the
// number of entries separated by bars in choices.
HostParamDef Popup(const HostInData* in, const char* name, int32_t count, const char* choices) {
  HostParamDef def = Declaration(in, kParamPopup, name);
  def.u.popup.value = def.u.popup.defaultValue = 1;
  def.u.popup.count = count;
  def.u.popup.choices = choices;
  return def;
}

HostParamDef Checkbox(const HostInData* in, const char* name, const char* label) {
  HostParamDef def = Declaration(in, kParamCheckbox, name);
  def.u.checkbox.value = def.u.checkbox.defaultValue = 0;
  def.u.checkbox.label = label;
  return def;
}

HostErr ParamsSetup(HostInData* in, HostOutData* out) {
  if (!HasCallbacks(in) || out == nullptr || in->callbacks->addParameter == nullptr ||
      in->callbacks->copyString == nullptr) {
    return kHostErrFailed;
  }
  // Each entry is appended, so its place here fixes its index in the params array: the input layer
  // is 0, Style 1, Force Rerender 7. Reordering must go along with the kParam indices used to read
  // them.
  const HostParamDef declarations[] = {
      Popup(in, "Style", 3, "Oily|Watercolor|Chalk"),
      Slider(in, "Max Brush Size", 13000),
      Slider(in, "Opacity", 65536),
      Slider(in, "Extra Distance Between Brushes", 0),
      Popup(in, "Rate of color/angle update", 4,
            "Slow, for a dissolve-like effect|Medium|Fast|Instantaneous, for a livelier effect"),
      Checkbox(in, "Render Current Over Last", "For multiple exposure"),
      Checkbox(in, "Force Rerender", "Clear Vellicor images cached"),
  };
  for (const HostParamDef& def : declarations) {
    const HostErr err = in->callbacks->addParameter(in->effectRef, -1, &def);
    if (err != kHostOk) return err;
  }
  out->parameterCount = kParamCount;
  return kHostOk;
}

void DeleteContents(SequenceState& state) {
  DeleteOwned(state.overLastImage);
  DeleteOwned(state.alternateImage);
  DeleteOwned(state.painter);
}

HostErr SequenceSetdown(HostInData* in, HostOutData* out);

HostErr SequenceSetup(HostInData* in, HostOutData* out) {
  if (!HasHandleCallbacks(in) || out == nullptr) return kHostErrFailed;
  const HostCallbacks& cb = *in->callbacks;
  // A host that sets the sequence up again without setting it down would orphan the
  // state it holds and its painter; that state goes first.
  if (in->sequenceData != nullptr) SequenceSetdown(in, out);
  HostHandle handle = cb.newHandle(in->effectRef, sizeof(SequenceState));
  // Published before the null check, so that a failed allocation leaves the host with null and not
  // the handle of a state already set down.
  out->sequenceData = handle;
  if (handle == nullptr) return kHostErrNoMemory;

  auto* state = static_cast<SequenceState*>(cb.lockHandle(in->effectRef, handle));
  in->sequenceData = handle;
  if (state == nullptr) {
    cb.disposeHandle(in->effectRef, handle);
    out->sequenceData = in->sequenceData = nullptr;
    return kHostErrNoMemory;
  }
  // Null pointers mark the images as absent; later handlers test or delete them, so they must not
  // hold leftover bytes.
  std::memset(static_cast<void*>(state), 0, sizeof *state);
  try {
    state->painter = MakeOwned<Painter>();
  } catch (...) {
    // Caught here and not left to EffectMain, because the handle must be released and both records
    // cleared before the error is returned.
    state->painter = nullptr;
    cb.unlockHandle(in->effectRef, handle);
    cb.disposeHandle(in->effectRef, handle);
    out->sequenceData = in->sequenceData = nullptr;
    return kHostErrFailed;
  }
  state->painter->SetFirstFrame(1);
  cb.unlockHandle(in->effectRef, handle);
  return kHostOk;
}

// Having no state counts as success, so a repeated setdown does nothing.
HostErr SequenceSetdown(HostInData* in, HostOutData* out) {
  if (in == nullptr || in->sequenceData == nullptr) return kHostOk;
  if (!HasHandleCallbacks(in)) return kHostErrFailed;
  const HostCallbacks& cb = *in->callbacks;
  auto* state = static_cast<SequenceState*>(cb.lockHandle(in->effectRef, in->sequenceData));
  if (state != nullptr) DeleteContents(*state);
  // The contents go first, since their pointers live in this memory. No unlock is needed:
  // disposeHandle accepts a locked handle.
  cb.disposeHandle(in->effectRef, in->sequenceData);
  if (out != nullptr) out->sequenceData = nullptr;
  in->sequenceData = nullptr;
  return kHostOk;
}

// Any parameter change makes the painting start over, whichever control was moved. Without a
// sequence state there is nothing to restart.
HostErr UserChangedParam(HostInData* in, HostParamDef** params) {
  if (in == nullptr || in->sequenceData == nullptr) return kHostOk;
  if (!HasHandleCallbacks(in)) return kHostErrFailed;
  const HostCallbacks& cb = *in->callbacks;
  auto* state = static_cast<SequenceState*>(cb.lockHandle(in->effectRef, in->sequenceData));
  if (state == nullptr) return kHostErrFailed;

  if (state->overLastImage != nullptr) {
    const uint8_t clear[4] = {0, 0, 0, 0};
    state->overLastImage->Fill(clear);
  }
  // An incomplete array skips only the checkbox handling; the painter below is still reset.
  if (HasParams(params)) {
    HostParamDef* overLast = params[kParamOverLast];
    if (overLast->u.checkbox.value == 0) DeleteOwned(state->overLastImage);
    HostParamDef* rerender = params[kParamForceRerender];
    if (rerender->u.checkbox.value != 0) {
      // The checkbox works like a push button: it unticks itself, and the change flag makes the
      // host show that.
      rerender->u.checkbox.value = 0;
      rerender->changeFlags = kParamChangedValue;
    }
  }
  if (state->painter != nullptr) {
    state->painter->ResetBrushes();
    state->painter->FreeStrokes();
    state->painter->SetFirstFrame(1);
  }
  cb.unlockHandle(in->effectRef, in->sequenceData);
  return kHostOk;
}

HostErr Dispatch(int32_t command, HostInData* in, HostOutData* out, HostParamDef** params,
                 HostFrame* output) {
  switch (command) {
    case kCmdAbout:
      return About(in, out);
    case kCmdGlobalSetup:
      return GlobalSetup(out);
    case kCmdGlobalSetdown:
      FreeAllScratch();
      return kHostOk;
    case kCmdParamsSetup:
      return ParamsSetup(in, out);
    case kCmdSequenceSetup:
      return SequenceSetup(in, out);
    case kCmdSequenceResetup:
      // A live state is kept. After a flatten the handle is null, so a new state is built.
      if (in != nullptr && in->sequenceData != nullptr) return kHostOk;
      return SequenceSetup(in, out);
    // Flattening discards the state altogether, as its record holds pointers to live objects that
    // would mean nothing once stored.
    case kCmdSequenceFlatten:
    case kCmdSequenceSetdown:
      return SequenceSetdown(in, out);
    case kCmdRender:
      return Render(in, out, params, output);
    case kCmdUserChangedParam:
      return UserChangedParam(in, params);
    default:
      return kHostOk;
  }
}

}  // namespace

// Reads kParamCount entries, so a non-null array must be at least that long.
bool HasParams(HostParamDef** params) {
  if (params == nullptr) return false;
  for (int i = 0; i < kParamCount; ++i) {
    if (params[i] == nullptr) return false;
  }
  return true;
}

HostErr EffectMain(int32_t command, HostInData* inData, HostOutData* outData,
                   HostParamDef** params, HostFrame* output) {
  try {
    return Dispatch(command, inData, outData, params, output);
  } catch (...) {
    return kHostErrFailed;
  }
}

}  // namespace vellicor
