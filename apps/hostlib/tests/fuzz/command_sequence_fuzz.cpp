// The plug-in driven through our host library by any sequence of commands: any order,
// any 32-bit parameter values, frames of 1 x 1 to 64 x 64 (input and output of their own
// sizes and row strides), times and time steps of any sign, host versions and qualities,
// refused declarations and handles, and allocations refused part-way. Nothing is written
// outside the frames, nothing leaks, and setting down leaves no handle behind.
#include <oneapi/tbb/global_control.h>

#include <cstdlib>
#include <memory>

#include "apps/hostlib/EffectHost.h"
#include "host/Effect.h"
#include "host/PropertyList.h"
#include "image/FailPoint.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace vellicor;
using namespace vellicor::hostlib;

const EffectModule& LinkedModule() {
  static const EffectModule module(&EffectMain, EffectPropertyList.bytes, kPropertyListSize);
  return module;
}

// Tiny frames, which keep an execution fast (painting is most of its time); now and
// then up to 64.
int FrameSide(fuzz::Input& in) {
  const uint8_t pick = in.U8();
  return pick < 240 ? 1 + pick % 16 : 1 + pick % 64;
}

void RenderOnce(EffectHost& host, fuzz::Input& in) {
  const int iw = FrameSide(in), ih = FrameSide(in);
  const bool sameSize = in.U8() < 160;
  const int ow = sameSize ? iw : FrameSide(in), oh = sameSize ? ih : FrameSide(in);
  fuzz::GuardedFrame input(iw, ih, 4, in.U8() % 12);
  fuzz::GuardedFrame output(ow, oh, 4, in.U8() % 12);
  input.Fill(in.U8());
  output.Fill(in.U8());
  const HostFrame source{input.pixels(), iw, ih, input.rowBytes()};
  const HostFrame target{output.pixels(), ow, oh, output.rowBytes()};
  const int32_t time = in.I32();
  const int32_t step = in.I32();
  host.Render(source, target, time, step);
  input.CheckGuards("render (input)");
  output.CheckGuards("render (output)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One painting thread: the fuzzer runs several processes side by side, and an input
  // then always runs the same way.
  static const oneapi::tbb::global_control oneThread(
      oneapi::tbb::global_control::max_allowed_parallelism, 1);
  fuzz::Input in(data, size);
  HostOptions options;
  const uint8_t version = in.U8();
  options.interfaceMajor = version < 128 ? 13 : version < 192 ? 11 : version;
  options.quality = in.U8() & 1;
  const uint8_t refuse = in.U8();
  options.refuseParameterAt = refuse < 224 ? -1 : refuse % 9;
  options.refuseHandles = in.U8() >= 248;
  {
    EffectHost host(LinkedModule(), options);
    int renders = 0;
    for (int op = 0; op < 32 && !in.empty(); ++op) {
      switch (in.U8() % 15) {
        case 0: host.GlobalSetup(); break;
        case 1: host.ParamsSetup(); break;
        case 2: host.SequenceSetup(); break;
        case 3: host.SequenceResetup(); break;
        case 4: host.SequenceFlatten(); break;
        case 5: host.SequenceSetdown(); break;
        case 6: host.GlobalSetdown(); break;
        case 7:
        case 8:
          if (renders++ < 3) RenderOnce(host, in);
          break;
        case 9: {
          const int index = static_cast<int>(in.U8() % 10) - 1;
          host.SetValue(index, in.I32());
          break;
        }
        case 10: {
          const int index = static_cast<int>(in.U8() % 10) - 1;
          host.ChangeParameter(index, in.I32());
          break;
        }
        case 11: host.Command(in.I32()); break;
        case 12: host.About(nullptr); break;
        case 13:
          host.options().interfaceMajor = static_cast<uint16_t>(in.U8());
          host.options().quality = in.I32();
          break;
        case 14: {
          const long n = 1 + in.U8() % 64;
          FailAllocationsFrom(n, in.U8() & 1);
          break;
        }
      }
    }
    StopFailingAllocations();
    host.Stop();
    if (host.liveHandles() != 0 || host.hasSequence()) std::abort();
  }
  return 0;
}
