#include <algorithm>

#include "host/Effect.h"
#include "host/EffectInfo.h"
#include "host/Parameters.h"
#include "host/RenderSupport.h"
#include "host/SequenceState.h"
#include "image/KyImage.h"
#include "image/Owned.h"
#include "image/Progress.h"
#include "painter/Painter.h"

namespace vellicor {
namespace {

void ClearHooks() {
  SetProgressReporter(nullptr);
  SetAbortCallback(nullptr);
}

// A slider's 16.16 value as 0..1. Hosts only send values inside the declared range; a
// value outside is taken as the nearest end rather than painting negative or
// frame-sized brushes.
float SliderValue(const HostParamDef* p) {
  return std::clamp(static_cast<float>(p->u.slider.value) / 65536.0f, 0.0f, 1.0f);
}

// A frame we can wrap: pixels, a positive size and rows holding a whole row of pixels.
bool UsableFrame(const HostFrame& f) {
  return f.pixels != nullptr && f.width > 0 && f.height > 0 && f.rowBytes / 4 >= f.width;
}

// A 1-based popup value as a 0-based index, below 1 taken as the first; compared before
// subtracting so that the lowest values cannot overflow.
int PopupIndex(int32_t value) { return value < 1 ? 0 : value - 1; }

// Host times wrap around rather than overflow.
int32_t AddTime(int32_t time, int32_t step) {
  return static_cast<int32_t>(static_cast<uint32_t>(time) + static_cast<uint32_t>(step));
}

// A call we can serve: the host's callbacks, our sequence data, every parameter, and
// frames that cannot be what a host means refused. The input is wrapped with the
// output's size, so it must be at least that large.
bool AcceptableCall(const HostInData* in, HostParamDef** params, const HostFrame* output) {
  if (in == nullptr || in->sequenceData == nullptr || in->callbacks == nullptr ||
      in->callbacks->lockHandle == nullptr || in->callbacks->unlockHandle == nullptr) {
    return false;
  }
  if (output == nullptr || !UsableFrame(*output) || !HasParams(params)) return false;
  const HostFrame& input = params[kParamInput]->u.layer;
  return UsableFrame(input) && input.width >= output->width &&
         input.height >= output->height && input.rowBytes / 4 >= output->width;
}

// The parameters of one frame, as the painter and the steps below take them.
struct FrameRequest {
  bool overLast;
  bool oldHost;  // an interface from before straight alpha: the input comes premultiplied
  int highQuality;
  int32_t style;
  int styleIndex;
  float maxBrushSize;
  int rateIndex;
  float opacity;
  float extraDistance;
};

FrameRequest ReadRequest(const HostInData& in, HostParamDef** params) {
  const int32_t style = params[kParamStyle]->u.popup.value;
  return {params[kParamOverLast]->u.checkbox.value != 0,
          in.interfaceMajor < kStraightAlphaInterface,
          in.quality == 1 ? 1 : 0,
          style,
          PopupIndex(style),
          SliderValue(params[kParamMaxBrushSize]),
          PopupIndex(params[kParamRate]->u.popup.value),
          SliderValue(params[kParamOpacity]),
          SliderValue(params[kParamExtraDistance])};
}

// A new style needs its brushes; a frame that does not follow the last one starts a new
// painting.
void StartOverWhereAsked(SequenceState& state, Painter& painter, int32_t style,
                         int32_t time) {
  if (style != state.lastStyle) {
    state.lastStyle = style;
    painter.ResetBrushes();
  }
  if (state.nextTime != time) {
    painter.ResetBrushes();
    painter.FreeStrokes();
    if (state.overLastImage != nullptr) ClearFrame(*state.overLastImage);
  }
}

// The output before painting: the painting kept from the last frame under over-last,
// transparent otherwise. False, the output left alone, when the kept image cannot be
// made.
bool PrepareCanvas(SequenceState& state, KyImage& outImage, bool overLast) {
  if (!overLast) {
    ClearFrame(outImage);
    return true;
  }
  KyImage*& kept = state.overLastImage;
  if (kept == nullptr || kept->width != outImage.width || kept->height != outImage.height) {
    DeleteOwned(kept);
    try {
      kept = MakeOwned<KyImage>(outImage.width, outImage.height, 4, UChar, 0);
      ClearFrame(*kept);
    } catch (...) {
      DeleteOwned(kept);
      return false;
    }
  }
  outImage.ConvertPartFrom(0, 0, *kept, 0, 0, outImage.width, outImage.height);
  return true;
}

// Paints the frame onto the output; false when the painter failed. The hooks are
// cleared either way (the painter leaves `painting` installed).
bool PaintOnto(HostInData* in, Painter& painter, KyImage& outImage, const KyImage& inImage,
               const PainterSettings& settings) {
  PhaseReporter analysis(in, 0);
  PhaseReporter painting(in, 1);
  bool painted = true;
  try {
    painter.SetCanvas(&outImage, 1);
    painter.PaintFrame(&inImage, settings, &analysis, &painting);
  } catch (...) {
    painted = false;
  }
  ClearHooks();
  return painted;
}

// Paints one frame: false when any step failed.
bool PaintFrameFor(HostInData* in, SequenceState& state, const FrameRequest& request,
                   KyImage& outImage, const KyImage& inImage) {
  Painter& painter = *state.painter;
  StartOverWhereAsked(state, painter, request.style, in->currentTime);
  const PainterSettings settings =
      BuildSettings(outImage.width, outImage.height, request.styleIndex, request.maxBrushSize,
                    request.rateIndex, request.opacity, request.extraDistance,
                    request.highQuality);
  if (!PrepareCanvas(state, outImage, request.overLast)) return false;
  if (!PaintOnto(in, painter, outImage, inImage, settings)) return false;
  if (request.overLast) {
    state.overLastImage->ConvertPartFrom(0, 0, outImage, 0, 0, outImage.width,
                                         outImage.height);
  }
  if (!request.oldHost) UnpremultiplyFrame(outImage);
  return true;
}

}  // namespace

HostErr Render(HostInData* in, HostOutData*, HostParamDef** params, HostFrame* output) {
  // Calls that cannot be what a host means leave everything as it was.
  if (!AcceptableCall(in, params, output)) return kHostErrFailed;
  const HostCallbacks& cb = *in->callbacks;
  auto* state = static_cast<SequenceState*>(cb.lockHandle(in->effectRef, in->sequenceData));
  if (state == nullptr || state->painter == nullptr) {
    if (state != nullptr) cb.unlockHandle(in->effectRef, in->sequenceData);
    return kHostErrFailed;
  }

  const FrameRequest request = ReadRequest(*in, params);
  const HostFrame& input = params[kParamInput]->u.layer;
  KyImage outImage(output->pixels, output->width, output->height, output->rowBytes, 4, UChar,
                   0);
  KyImage inImage(input.pixels, output->width, output->height, input.rowBytes, 4, UChar, 0);

  ClearHooks();
  if (request.oldHost) PremultiplyFrame(inImage);

  HostErr result = kHostOk;
  try {
    if (!PaintFrameFor(in, *state, request, outImage, inImage)) result = kHostErrFailed;
  } catch (...) {
    result = kHostErrFailed;
  }

  // Whatever happened above: the frame's time is recorded, the button is off again and
  // the input's premultiplication is undone.
  state->lastTime = in->currentTime;
  state->nextTime = AddTime(in->currentTime, in->timeStep);
  params[kParamForceRerender]->u.checkbox.value = 0;
  if (request.oldHost) UnpremultiplyFrame(inImage);
  ClearHooks();
  cb.unlockHandle(in->effectRef, in->sequenceData);
  return result;
}

}  // namespace vellicor
