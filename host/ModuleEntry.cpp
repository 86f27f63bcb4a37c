// The loadable module's one function: the host looks it up as `main`, the name its
// property list gives. The asm label keeps the compiler from treating it as a
// program's main.
#include "host/Effect.h"

extern "C" __attribute__((visibility("default"))) vellicor::HostErr VellicorModuleEntry(
    int32_t command, vellicor::HostInData* inData, vellicor::HostOutData* outData,
    vellicor::HostParamDef** params, vellicor::HostFrame* output) __asm__("main");

extern "C" vellicor::HostErr VellicorModuleEntry(int32_t command, vellicor::HostInData* inData,
                                                 vellicor::HostOutData* outData,
                                                 vellicor::HostParamDef** params,
                                                 vellicor::HostFrame* output) {
  return vellicor::EffectMain(command, inData, outData, params, output);
}
