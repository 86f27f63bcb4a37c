#include <algorithm>

#include "host/Effect.h"
#include "host/EffectInfo.h"
#include "image/Owned.h"
#include "host/Parameters.h"
#include "host/RenderSupport.h"
#include "host/SequenceState.h"
#include "image/KyImage.h"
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

bool HasParams(HostParamDef** params) {
  if (params == nullptr) return false;
  for (int i = 0; i < kParamCount; ++i) {
    if (params[i] == nullptr) return false;
  }
  return true;
}

// Host times wrap around rather than overflow.
int32_t AddTime(int32_t time, int32_t step) {
  return static_cast<int32_t>(static_cast<uint32_t>(time) + static_cast<uint32_t>(step));
}

}  // namespace

HostErr Render(HostInData* in, HostOutData*, HostParamDef** params, HostFrame* output) {
  if (in == nullptr || in->sequenceData == nullptr || in->callbacks == nullptr ||
      in->callbacks->lockHandle == nullptr || in->callbacks->unlockHandle == nullptr) {
    return kHostErrFailed;
  }
  // Frames and parameters that cannot be what a host means leave everything as it was.
  // The input is wrapped with the output's size, so it must be at least that large.
  if (output == nullptr || !UsableFrame(*output) || !HasParams(params)) return kHostErrFailed;
  const HostFrame& input = params[kParamInput]->u.layer;
  if (!UsableFrame(input) || input.width < output->width || input.height < output->height ||
      input.rowBytes / 4 < output->width) {
    return kHostErrFailed;
  }

  const HostCallbacks& cb = *in->callbacks;
  auto* state = static_cast<SequenceState*>(cb.lockHandle(in->effectRef, in->sequenceData));
  if (state == nullptr || state->painter == nullptr) {
    if (state != nullptr) cb.unlockHandle(in->effectRef, in->sequenceData);
    return kHostErrFailed;
  }
  Painter& painter = *state->painter;

  const bool overLast = params[kParamOverLast]->u.checkbox.value != 0;
  const bool oldHost = in->interfaceMajor < kStraightAlphaInterface;
  const int highQuality = in->quality == 1 ? 1 : 0;
  const int32_t style = params[kParamStyle]->u.popup.value;
  const int styleIndex = PopupIndex(style);
  const float maxBrushSize = SliderValue(params[kParamMaxBrushSize]);
  const int rateIndex = PopupIndex(params[kParamRate]->u.popup.value);
  const float opacity = SliderValue(params[kParamOpacity]);
  const float extraDistance = SliderValue(params[kParamExtraDistance]);

  const int width = output->width;
  const int height = output->height;
  KyImage outImage(output->pixels, width, height, output->rowBytes, 4, UChar, 0);
  KyImage inImage(input.pixels, width, height, input.rowBytes, 4, UChar, 0);

  ClearHooks();
  Premultiply premultiply;
  Unpremultiply unpremultiply;
  if (oldHost) inImage.ForEachPixel(premultiply);

  HostErr result = kHostOk;
  const uint8_t clear[4] = {0, 0, 0, 0};
  try {
    if (style != state->lastStyle) {
      state->lastStyle = style;
      painter.ResetBrushes();
    }
    if (state->nextTime != in->currentTime) {
      painter.ResetBrushes();
      painter.FreeStrokes();
      if (state->overLastImage != nullptr) state->overLastImage->Fill(clear);
    }
    const PainterSettings settings = BuildSettings(width, height, styleIndex, maxBrushSize,
                                                   rateIndex, opacity, extraDistance, highQuality);

    bool canvasReady = true;
    if (overLast) {
      KyImage*& kept = state->overLastImage;
      if (kept == nullptr || kept->width != width || kept->height != height) {
        DeleteOwned(kept);
        try {
          kept = MakeOwned<KyImage>(width, height, 4, UChar, 0);
          kept->Fill(clear);
        } catch (...) {
          DeleteOwned(kept);
          result = kHostErrFailed;
          canvasReady = false;
        }
      }
      if (canvasReady) outImage.ConvertPartFrom(0, 0, *kept, 0, 0, width, height);
    } else {
      outImage.Fill(clear);
    }

    if (canvasReady) {
      bool painted = true;
      // The painter leaves `painting` installed; the hooks are cleared right after.
      PhaseReporter analysis(in, 0);
      PhaseReporter painting(in, 1);
      try {
        painter.SetCanvas(&outImage, 1);
        painter.PaintFrame(&inImage, settings, &analysis, &painting);
      } catch (...) {
        result = kHostErrFailed;
        painted = false;
      }
      ClearHooks();
      if (painted) {
        if (overLast) {
          state->overLastImage->ConvertPartFrom(0, 0, outImage, 0, 0, width, height);
        }
        if (!oldHost) outImage.ForEachPixel(unpremultiply);
      }
    }
  } catch (...) {
    result = kHostErrFailed;
  }

  // Whatever happened above: the frame's time is recorded, the button is off again and
  // the input's premultiplication is undone.
  state->lastTime = in->currentTime;
  state->nextTime = AddTime(in->currentTime, in->timeStep);
  params[kParamForceRerender]->u.checkbox.value = 0;
  if (oldHost) inImage.ForEachPixel(unpremultiply);
  ClearHooks();
  cb.unlockHandle(in->effectRef, in->sequenceData);
  return result;
}

}  // namespace vellicor
