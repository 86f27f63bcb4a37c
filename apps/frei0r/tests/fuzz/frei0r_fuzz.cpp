// The frei0r entry points called as any host might: instances of 0 x 0 to 64 x 64
// pixels, any parameter index and value (NaN, infinities, huge), updates at any time
// (NaN, infinities, negative, huge, repeated, going backwards), the output the same
// buffer as the input or no input at all. Nothing is written outside the output frame
// and every instance goes down cleanly.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#pragma GCC visibility push(default)
extern "C" {
#include <frei0r.h>
}
#pragma GCC visibility pop

#include "tests/fuzz/FuzzSupport.h"

namespace {

using vellicor::fuzz::GuardedFrame;
using vellicor::fuzz::Input;

// A value a host could send, from the ordinary to the strange.
double Value(Input& in) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  static const double kValues[] = {0.0, 1.0, 0.5, -0.0, -1.0, 2.0, 1e300, -1e300,
                                   std::nan(""), kInf, -kInf, 0.25, 0.75, 1e-300};
  const uint8_t pick = in.U8();
  if (pick < 128) return kValues[pick % (sizeof kValues / sizeof kValues[0])];
  if (pick < 192) return static_cast<double>(in.U8()) / 255.0;
  return in.AnyDouble();
}

}  // namespace

// One painting thread: the fuzzer runs several processes side by side, and an input
// then always runs the same way.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VELLICOR_THREADS", "1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = f0r_init() == 1;
  if (!initialised) std::abort();
  Input in(data, size);
  f0r_plugin_info_t info;
  f0r_get_plugin_info(&info);
  // Tiny frames, which keep an execution fast (painting is most of its time); now and
  // then up to 64.
  auto side = [&in]() -> unsigned {
    const uint8_t pick = in.U8();
    return pick < 240 ? pick % 17 : pick % 65;
  };
  const unsigned width = side(), height = side();
  f0r_instance_t instance = f0r_construct(width, height);
  GuardedFrame input(static_cast<int>(width), static_cast<int>(height), 4, 0);
  GuardedFrame output(static_cast<int>(width), static_cast<int>(height), 4, 0);
  double time = 0;
  int updates = 0;
  for (int op = 0; op < 24 && !in.empty(); ++op) {
    switch (in.U8() % 6) {
      case 0: {
        double value = Value(in);
        f0r_set_param_value(instance, &value, static_cast<int>(in.U8() % 12) - 2);
        break;
      }
      case 1: {
        double value = 0;
        const int index = static_cast<int>(in.U8() % 12) - 2;
        f0r_get_param_value(instance, &value, index);
        // What is reported back is always a value in range.
        if (!(value >= 0.0 && value <= 1.0)) std::abort();
        break;
      }
      case 2:
      case 3: {
        if (updates++ >= 3) break;
        const uint8_t how = in.U8();
        // Times: one frame on, the same again, back, or anything at all.
        if (how < 64) {
          time += 0.04;
        } else if (how < 96) {
        } else if (how < 128) {
          time -= 0.04;
        } else {
          time = Value(in);
        }
        input.Fill(in.U8());
        const bool inPlace = (how & 3) == 1;
        const bool noInput = (how & 7) == 6;
        const auto* source = reinterpret_cast<const uint32_t*>(inPlace ? output.pixels()
                                                                        : input.pixels());
        if (inPlace) output.Fill(in.U8());
        f0r_update(instance, time, noInput ? nullptr : source,
                   reinterpret_cast<uint32_t*>(output.pixels()));
        input.CheckGuards("f0r_update (input)");
        output.CheckGuards("f0r_update (output)");
        break;
      }
      case 4: {
        f0r_param_info_t param;
        f0r_get_param_info(&param, static_cast<int>(in.I32() % 16));
        break;
      }
      case 5:
        f0r_get_plugin_info(&info);
        break;
    }
  }
  f0r_destruct(instance);
  return 0;
}
