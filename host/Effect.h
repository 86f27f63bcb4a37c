// The effect's entry point and its command handlers. The module exports EffectMain as
// `main`; tests call it directly.
#pragma once

#include <cstdint>

#include "host/HostInterface.h"

namespace vellicor {

// Dispatches one command. Never lets an exception out.
HostErr EffectMain(int32_t command, HostInData* inData, HostOutData* outData,
                   HostParamDef** params, HostFrame* output);

// Renders one frame (command 11): 0, or 4 when the frame could not be painted.
HostErr Render(HostInData* inData, HostOutData* outData, HostParamDef** params,
               HostFrame* output);

// Whether the host's array holds every parameter the effect declares: the input layer
// and the seven. Only then are they read.
bool HasParams(HostParamDef** params);

}  // namespace vellicor
