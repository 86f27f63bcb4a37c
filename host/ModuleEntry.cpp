// The loadable module's one function: the host looks it up as `main`, the name its
// property list gives. On Linux the asm label keeps the compiler from treating it as a
// program's main; a Windows DLL exports it under that name through vellicor.def, since
// 32-bit Windows gives C functions a leading underscore that a label would bypass.
#include "host/Effect.h"

#ifdef _WIN32
#define VELLICOR_ENTRY_NAME
#else
#define VELLICOR_ENTRY_NAME __asm__("main") __attribute__((visibility("default")))
#endif

extern "C" vellicor::HostErr VellicorModuleEntry(
    int32_t command, vellicor::HostInData* inData, vellicor::HostOutData* outData,
    vellicor::HostParamDef** params, vellicor::HostFrame* output) VELLICOR_ENTRY_NAME;

extern "C" vellicor::HostErr VellicorModuleEntry(int32_t command, vellicor::HostInData* inData,
                                                 vellicor::HostOutData* outData,
                                                 vellicor::HostParamDef** params,
                                                 vellicor::HostFrame* output) {
  return vellicor::EffectMain(command, inData, outData, params, output);
}
