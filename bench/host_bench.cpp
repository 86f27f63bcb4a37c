// The render driver's own full-frame passes, and one whole frame through the entry point.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <oneapi/tbb/global_control.h>

#include "host/Effect.h"
#include "host/Parameters.h"
#include "host/RenderSupport.h"
#include "bench/BenchSupport.h"
#include "image/KyImage.h"

using namespace vellicor;

namespace {

// Times the alpha operators through the image's pixel loop, then the render driver's frame passes
// under a thread cap, and last a whole render command sent to EffectMain by a small host in the
// same process. The pass benchmarks fill their image once and work in place, so each iteration
// takes the previous one's output as its input. The render benchmark keeps one host alive for all
// its iterations, so the effect's sequence data lasts from frame to frame.
constexpr int kW = 1920, kH = 1080;

using bench::FillPattern;

void BM_Premultiply(benchmark::State& state) {
  KyImage a(kW, kH, 4, UChar, 0);
  FillPattern(a);
  Premultiply op;
  for (auto _ : state) {
    a.ForEachPixel(op);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Premultiply);

void BM_Unpremultiply(benchmark::State& state) {
  KyImage a(kW, kH, 4, UChar, 0);
  FillPattern(a);
  Unpremultiply op;
  for (auto _ : state) {
    a.ForEachPixel(op);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Unpremultiply);

// The render driver's passes as it runs them: by rows on the pool, capped at `threads`.
template <void (*Pass)(KyImage&)>
void BM_FramePass(benchmark::State& state) {
  // The argument goes in unchecked, and the cap must be at least 1; 0 does not mean every core
  // here.
  oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism,
                                    static_cast<size_t>(state.range(0)));
  KyImage a(kW, kH, 4, UChar, 0);
  FillPattern(a);
  for (auto _ : state) {
    Pass(a);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
// Name() replaces the templated name in the report, so filters must use the short one.
BENCHMARK_TEMPLATE(BM_FramePass, ClearFrame)->Name("BM_ClearFrame")->Arg(1)->Arg(15)
    ->ArgName("threads");
BENCHMARK_TEMPLATE(BM_FramePass, PremultiplyFrame)->Name("BM_PremultiplyFrame")->Arg(1)->Arg(15)
    ->ArgName("threads");

// The output as the painter leaves it: opaque but for the odd stroke edge.
void BM_UnpremultiplyFrame(benchmark::State& state) {
  oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism,
                                    static_cast<size_t>(state.range(0)));
  KyImage a(kW, kH, 4, UChar, 0);
  FillPattern(a);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Byte 0 is alpha. As 7 and 97 share no factor, one pixel in any 97 neighbours along a row
      // keeps its pattern value: (0, 0) gives 0 and is left alone, (1, 0) gives 7 and becomes
      // opaque.
      if ((x * 7 + y * 13) % 97 != 0) a.PixelAddress(x, y)[0] = 255;
    }
  }
  for (auto _ : state) {
    UnpremultiplyFrame(a);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_UnpremultiplyFrame)->ArgsProduct({{1, 15}})->ArgName("threads");

// A minimal host: one handle, no progress bar.
struct MiniHost {
  // The handle is the zeroed block itself, which is why Lock returns it unchanged and Unlock has
  // nothing to do.
  static HostHandle New(HostEffectRef, uint64_t size) {
    return static_cast<HostHandle>(std::calloc(1, static_cast<size_t>(size)));
  }
  static void* Lock(HostEffectRef, HostHandle h) { return h; }
  static void Unlock(HostEffectRef, HostHandle) {}
  static void Dispose(HostEffectRef, HostHandle h) { std::free(h); }
  static HostErr Add(HostEffectRef ref, int32_t, const HostParamDef* def) {
    // The reference is the MiniHost's own address, set in the constructor. Definitions are stored
    // in the order they arrive and the index argument is ignored.
    static_cast<MiniHost*>(static_cast<void*>(ref))->defs.push_back(*def);
    return kHostOk;
  }
  // Cuts a long string to n - 1 characters and still terminates it.
  static void Copy(char* d, size_t n, const char* s) { std::snprintf(d, n, "%s", s); }
  static HostErr Progress(HostEffectRef, int32_t, int32_t) { return kHostOk; }

  // The callbacks and the reference must be in place before the first command, as the effect calls
  // back during setup. The object then holds pointers into itself (callbacks, effectRef, params),
  // so it must not be copied or moved.
  MiniHost() {
    cb.newHandle = &New;
    cb.lockHandle = &Lock;
    cb.unlockHandle = &Unlock;
    cb.disposeHandle = &Dispose;
    cb.addParameter = &Add;
    cb.copyString = &Copy;
    cb.progress = &Progress;
    in.callbacks = &cb;
    in.effectRef = static_cast<HostEffectRef>(static_cast<void*>(this));
    in.interfaceMajor = 13;
    in.quality = 1;
    HostParamDef layer{};
    // The input layer's entry goes in before parameter setup, so the definitions the effect adds
    // come after it.
    defs.push_back(layer);
    EffectMain(kCmdGlobalSetup, &in, &out, nullptr, nullptr);
    EffectMain(kCmdParamsSetup, &in, &out, nullptr, nullptr);
    EffectMain(kCmdSequenceSetup, &in, &out, nullptr, nullptr);
    // The host carries the sequence data over from the output block to the input block, where
    // later commands look for it.
    in.sequenceData = out.sequenceData;
    // Pointers are taken only once setup is over, because push_back can move the elements. Nothing
    // may be added to defs after this.
    for (auto& d : defs) params.push_back(&d);
  }
  ~MiniHost() {
    // Teardown mirrors setup: the sequence goes before the global state.
    EffectMain(kCmdSequenceSetdown, &in, &out, params.data(), nullptr);
    EffectMain(kCmdGlobalSetdown, &in, &out, nullptr, nullptr);
  }

  HostCallbacks cb{};
  HostInData in{};
  HostOutData out{};
  std::vector<HostParamDef> defs;
  std::vector<HostParamDef*> params;
};

// Frames follow each other, so the stroke field carries over as in playback.
void BM_RenderFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  MiniHost host;
  std::vector<uint8_t> input(static_cast<size_t>(w) * h * 4), output(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // Alpha is 255 and each colour is a horizontal ramp plus 40 times its channel number. At w =
    // 720, x = 360, channel 1 gives 127 + 40 = 167; at x = 719, channel 3 gives 254 + 120 = 374,
    // which wraps to 118.
    input[i] = i % 4 == 0 ? 255 : static_cast<uint8_t>((i / 4 % w) * 255 / w + i % 4 * 40);
  }
  // Written to defs but seen by the effect through params, which points at the same entries. Rows
  // are packed, so the stride is w * 4.
  host.defs[kParamInput].u.layer = {input.data(), w, h, w * 4};
  HostFrame out = {output.data(), w, h, w * 4};
  host.in.timeStep = 1;
  int32_t t = 0;
  for (auto _ : state) {
    // Time moves by one timeStep per iteration, which makes the frames consecutive; the picture
    // itself stays the same.
    host.in.currentTime = t++;
    benchmark::DoNotOptimize(EffectMain(kCmdRender, &host.in, &host.out, host.params.data(), &out));
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_RenderFrame)->Args({720, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace
