// The frei0r entry points of vellicor.so. Only these are exported (vellicor.map); the
// plug-in is linked in, so the module is one file a host can load from a flat folder.
//
// Every entry point is an exception barrier, and every call that reaches the plug-in
// holds one process-wide lock. MLT renders on several threads, with an instance per
// thread (or, for a module its list names as not thread safe, as the install names
// ours, one instance its threads take in turns), and each instance drives the plug-in
// as a host of its own, whose stop sends the global set-down: that empties the
// process-wide scratch pool (FreeAllScratch), buffers another instance is painting with
// included. Without the lock, ThreadSanitizer sees one instance's destruction free what
// another's frame still reads.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include <oneapi/tbb/global_control.h>

#pragma GCC visibility push(default)
extern "C" {
#include <frei0r.h>
}
#pragma GCC visibility pop

#include "apps/frei0r/Frei0rInstance.h"
#include "apps/frei0r/Frei0rParams.h"
#include "apps/frei0r/LinkedEffect.h"

namespace {

using vellicor::frei0r::Instance;

std::mutex& PluginLock() {
  static std::mutex lock;
  return lock;
}

// VELLICOR_THREADS=N caps the threads the painting uses. The painting runs on the
// process's one oneTBB pool, so the cap holds for the whole host process while the
// module is initialised; unset, or anything but a positive number: every core.
std::optional<oneapi::tbb::global_control>& ThreadLimit() {
  static std::optional<oneapi::tbb::global_control> limit;
  return limit;
}

void Complain(const char* where, const char* what) {
  std::fprintf(stderr, "vellicor: %s failed: %s\n", where, what);
}

}  // namespace

extern "C" {

int f0r_init(void) {
  try {
    const char* text = std::getenv("VELLICOR_THREADS");
    char* end = nullptr;
    const long threads = text != nullptr ? std::strtol(text, &end, 10) : 0;
    if (threads >= 1 && threads <= 1024 && end != text && *end == '\0') {
      ThreadLimit().emplace(oneapi::tbb::global_control::max_allowed_parallelism,
                            static_cast<size_t>(threads));
    }
  } catch (...) {
    Complain("setting the thread count", "unknown error");
  }
  return 1;
}

void f0r_deinit(void) { ThreadLimit().reset(); }

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (info == nullptr) return;
  info->name = "Vellicor";
  info->author = "Quorvane";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 2;
  info->minor_version = 2;
  info->num_params = vellicor::frei0r::kParamCount;
  info->explanation =
      "Repaints every frame as brush strokes that persist from frame to frame and move "
      "with the picture, over the input frame or over transparent";
}

void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
  if (info == nullptr || param_index < 0 || param_index >= vellicor::frei0r::kParamCount) return;
  const auto& param = vellicor::frei0r::Params()[static_cast<size_t>(param_index)];
  info->name = param.name;
  info->explanation = param.explanation;
  const bool isBool = param.kind == vellicor::frei0r::ParamKind::kCheckbox ||
                      param.kind == vellicor::frei0r::ParamKind::kQuality;
  info->type = isBool ? F0R_PARAM_BOOL : F0R_PARAM_DOUBLE;
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  try {
    std::lock_guard<std::mutex> hold(PluginLock());
    return Instance::Create(vellicor::frei0r::LinkedEffect(), width, height).release();
  } catch (const std::exception& e) {
    Complain("setting up an instance", e.what());
  } catch (...) {
    Complain("setting up an instance", "unknown error");
  }
  return nullptr;
}

void f0r_destruct(f0r_instance_t instance) {
  try {
    std::lock_guard<std::mutex> hold(PluginLock());
    delete static_cast<Instance*>(instance);
  } catch (...) {
    Complain("releasing an instance", "unknown error");
  }
}

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
  if (instance == nullptr || param == nullptr) return;
  // Booleans and doubles are both passed as a double.
  static_cast<Instance*>(instance)->SetParam(param_index, *static_cast<const double*>(param));
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
  if (instance == nullptr || param == nullptr) return;
  *static_cast<double*>(param) = static_cast<Instance*>(instance)->GetParam(param_index);
}

void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe, uint32_t* outframe) {
  if (instance == nullptr) return;
  try {
    std::lock_guard<std::mutex> hold(PluginLock());
    static_cast<Instance*>(instance)->Update(time, inframe, outframe);
  } catch (const std::exception& e) {
    Complain("painting a frame", e.what());
  } catch (...) {
    Complain("painting a frame", "unknown error");
  }
}

}  // extern "C"
