// An effect module that is the real one except that its third render fails with the
// effect's error code: what a painter failure looks like to the program.
#include "host/Effect.h"

extern "C" __attribute__((visibility("default"))) vellicor::HostErr FailingModuleEntry(
    int32_t command, vellicor::HostInData* inData, vellicor::HostOutData* outData,
    vellicor::HostParamDef** params, vellicor::HostFrame* output) __asm__("main");

extern "C" vellicor::HostErr FailingModuleEntry(int32_t command, vellicor::HostInData* inData,
                                                vellicor::HostOutData* outData,
                                                vellicor::HostParamDef** params,
                                                vellicor::HostFrame* output) {
  static int renders = 0;
  if (command == vellicor::kCmdRender && ++renders == 3) return vellicor::kHostErrFailed;
  return vellicor::EffectMain(command, inData, outData, params, output);
}
