// vellicor.so as a frei0r host sees it: loaded with dlopen, found by its f0r_ symbols
// and nothing else, driven through them from several threads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <oneapi/tbb/global_control.h>

extern "C" {
#include <frei0r.h>
}

#include "tests/support/TestSupport.h"

namespace {

using vellicor::test::CaptureStderr;

// The loaded library and its entry points. The pointer types are taken from the declarations in
// frei0r.h, so the calls below are checked against the real signatures.
struct Module {
  void* handle = nullptr;
  decltype(&f0r_init) init = nullptr;
  decltype(&f0r_deinit) deinit = nullptr;
  decltype(&f0r_get_plugin_info) pluginInfo = nullptr;
  decltype(&f0r_get_param_info) paramInfo = nullptr;
  decltype(&f0r_construct) construct = nullptr;
  decltype(&f0r_destruct) destruct = nullptr;
  decltype(&f0r_set_param_value) setParam = nullptr;
  decltype(&f0r_get_param_value) getParam = nullptr;
  decltype(&f0r_update) update = nullptr;

  // If loading fails, all pointers stay null and SetUp reports it. RTLD_NOW makes an unresolved
  // symbol fail here and not in the middle of a test; RTLD_LOCAL keeps the module's symbols out of
  // the program's global scope.
  Module() {
    handle = dlopen(VELLICOR_FREI0R_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    Find(init, "f0r_init");
    Find(deinit, "f0r_deinit");
    Find(pluginInfo, "f0r_get_plugin_info");
    Find(paramInfo, "f0r_get_param_info");
    Find(construct, "f0r_construct");
    Find(destruct, "f0r_destruct");
    Find(setParam, "f0r_set_param_value");
    Find(getParam, "f0r_get_param_value");
    Find(update, "f0r_update");
  }
  ~Module() {
    if (handle != nullptr) dlclose(handle);
  }
  template <typename F>
  void Find(F& f, const char* name) {
    // A missing symbol leaves a null pointer, which SetUp checks for before anything is called.
    f = reinterpret_cast<F>(dlsym(handle, name));
  }
};

// Loaded on first use and closed when the program ends, so all tests share one copy of the module
// and its global state.
Module& TheModule() {
  static Module module;
  return module;
}

class ModuleTest : public ::testing::Test {
 protected:
  // The handle is checked first because the pointers mean nothing without it. Each test then runs
  // between one f0r_init and the matching f0r_deinit.
  void SetUp() override {
    ASSERT_NE(m.handle, nullptr) << dlerror();
    ASSERT_TRUE(m.init && m.deinit && m.pluginInfo && m.paramInfo && m.construct && m.destruct &&
                m.setParam && m.getParam && m.update);
    ASSERT_EQ(m.init(), 1);
  }
  void TearDown() override { m.deinit(); }
  Module& m = TheModule();
};

TEST_F(ModuleTest, ExportsTheFrei0rEntryPointsOnly) {
  // In particular not the plug-in's `main`, which a host program's own main would
  // otherwise be confused with.
  for (const char* name : {"main", "EffectPropertyList"})
    EXPECT_EQ(dlsym(m.handle, name), nullptr) << name;
}

TEST_F(ModuleTest, DescribesAnRgbaFilterWithNineParameters) {
  f0r_plugin_info_t info{};
  m.pluginInfo(&info);
  EXPECT_STREQ(info.name, "Vellicor");
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  EXPECT_EQ(info.num_params, 9);
  // ffmpeg passes them by position: the one added since the first release comes last.
  const std::vector<std::pair<std::string, int>> params = {
      {"style", F0R_PARAM_DOUBLE},        {"brush_size", F0R_PARAM_DOUBLE},
      {"opacity", F0R_PARAM_DOUBLE},      {"spacing", F0R_PARAM_DOUBLE},
      {"rate", F0R_PARAM_DOUBLE},         {"over_last", F0R_PARAM_BOOL},
      {"force_rerender", F0R_PARAM_BOOL}, {"high_quality", F0R_PARAM_BOOL},
      {"background", F0R_PARAM_DOUBLE}};
  for (int i = 0; i < info.num_params; ++i) {
    f0r_param_info_t p{};
    m.paramInfo(&p, i);
    EXPECT_EQ(p.name, params[static_cast<size_t>(i)].first);
    EXPECT_EQ(p.type, params[static_cast<size_t>(i)].second) << p.name;
    EXPECT_NE(p.explanation, nullptr);
  }
  f0r_param_info_t untouched{"x", 7, "y"};
  m.paramInfo(&untouched, 9);
  m.paramInfo(&untouched, -1);
  EXPECT_EQ(untouched.type, 7);
}

// Apart from the construction there is nothing to compare here; the test passes by getting through
// all the calls without a crash.
TEST_F(ModuleTest, NullArgumentsDoNothing) {
  m.pluginInfo(nullptr);
  m.paramInfo(nullptr, 0);
  double value = 0.5;
  m.setParam(nullptr, &value, 0);
  m.getParam(nullptr, &value, 0);
  m.update(nullptr, 0, nullptr, nullptr);
  m.destruct(nullptr);
  f0r_instance_t instance = m.construct(32, 24);
  ASSERT_NE(instance, nullptr);
  m.setParam(instance, nullptr, 0);
  m.getParam(instance, nullptr, 0);
  m.update(instance, 0, nullptr, nullptr);
  m.destruct(instance);
}

TEST_F(ModuleTest, ParametersReadBackClampedAndUnknownOnesAreIgnored) {
  f0r_instance_t instance = m.construct(32, 24);
  ASSERT_NE(instance, nullptr);
  double value = 5;
  m.setParam(instance, &value, 0);
  m.getParam(instance, &value, 0);
  EXPECT_EQ(value, 1.0);
  // Set to something other than 0 so that the final 0.0 proves that reading an unknown index does
  // write a value.
  value = 0.25;
  m.setParam(instance, &value, 99);
  m.getParam(instance, &value, 99);
  EXPECT_EQ(value, 0.0);
  m.destruct(instance);
}

// Over the input frame they come out as they came in; over nothing, transparent.
TEST_F(ModuleTest, TinyFramesComeOutUnpaintedWithOneMessage) {
  f0r_instance_t instance = m.construct(4, 3);
  ASSERT_NE(instance, nullptr);
  std::vector<uint32_t> in(12, 0xff102030), out(12, 0x12345678), alone(12, 0x12345678);
  const std::string said = CaptureStderr([&] {
    m.update(instance, 0, in.data(), out.data());
    double transparent = 1;
    m.setParam(instance, &transparent, 8);
    m.update(instance, 40, in.data(), alone.data());
  });
  EXPECT_EQ(out, in);
  EXPECT_EQ(alone, std::vector<uint32_t>(12, 0u));
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  m.destruct(instance);
}

// Every word that follows `marker` in a metadata file, up to the next `stop`.
std::vector<std::string> After(const std::string& file, const std::string& marker, char stop) {
  // A file that cannot be opened reads as empty text and gives an empty list, which then fails the
  // comparison with the names.
  std::ifstream in(std::string(VELLICOR_FREI0R_METADATA) + "/" + file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  std::vector<std::string> out;
  // Each search resumes behind the marker found last, so the loop moves forward and ends when no
  // marker is left.
  for (size_t at = s.find(marker); at != std::string::npos; at = s.find(marker, at)) {
    at += marker.size();
    // With the marker "- identifier: " and a newline as stop, the line "- identifier: style" gives
    // "style".
    out.push_back(s.substr(at, s.find(stop, at) - at));
  }
  return out;
}

// The MLT and Kdenlive descriptions name the module's parameters, in its order.
TEST_F(ModuleTest, MetadataNamesTheModulesParameters) {
  f0r_plugin_info_t info{};
  m.pluginInfo(&info);
  std::vector<std::string> names;
  for (int i = 0; i < info.num_params; ++i) {
    f0r_param_info_t p{};
    m.paramInfo(&p, i);
    names.push_back(p.name);
  }
  EXPECT_EQ(After("filter_frei0r.vellicor.yml", "- identifier: ", '\n'), names);
  EXPECT_EQ(After("frei0r_vellicor.xml", "\" name=\"", '"'), names);
}

// MLT renders on several threads, each with an instance of its own.
TEST_F(ModuleTest, InstancesOnSeveralThreadsAtOnce) {
  constexpr unsigned w = 48, h = 36;
  std::vector<std::thread> threads;
  // One slot for each thread, allocated before any of them starts. No thread touches another's
  // slot, so no lock is needed.
  std::vector<std::vector<uint32_t>> outputs(4);
  for (size_t t = 0; t < outputs.size(); ++t) {
    // `t` is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      f0r_instance_t instance = m.construct(w, h);
      if (instance == nullptr) return;
      std::vector<uint32_t> in(w * h);
      for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint32_t>(0xff000000u | (i * 2654435761u >> 8));
      // Every thread paints the same pictures at the same times, so state shared between instances
      // would show as a difference between the outputs.
      std::vector<uint32_t>& out = outputs[t];
      out.assign(in.size(), 0);
      for (int frame = 0; frame < 6; ++frame)
        m.update(instance, frame * 40.0, in.data(), out.data());
      m.destruct(instance);
    });
  }
  for (std::thread& t : threads) t.join();
  // The same frames through instances of their own: the same painting.
  for (size_t t = 1; t < outputs.size(); ++t) EXPECT_EQ(outputs[t], outputs[0]) << "thread " << t;
}

// VELLICOR_THREADS caps the pool the painting shares with the host while the module
// is initialised; what is not a positive count leaves it alone.
TEST_F(ModuleTest, ThreadCountFromTheEnvironment) {
  using oneapi::tbb::global_control;
  // Undoes the init of SetUp, so that the baseline is read without a limit from the module and
  // each round starts uninitialised.
  m.deinit();
  const size_t all = global_control::active_value(global_control::max_allowed_parallelism);
  // Only "1" is a positive count. Zero, a negative number, a number with trailing text and an
  // empty string must all leave the limit at its baseline.
  for (const char* text : {"1", "0", "-2", "3x", ""}) {
    // Set before init, because the variable has to be in place when the module is initialised.
    setenv("VELLICOR_THREADS", text, 1);
    ASSERT_EQ(m.init(), 1);
    const size_t expected = std::string(text) == "1" ? 1 : all;
    EXPECT_EQ(global_control::active_value(global_control::max_allowed_parallelism), expected)
        << "'" << text << "'";
    m.deinit();
  }
  unsetenv("VELLICOR_THREADS");
  // Checked after the last deinit: the limit must end with the module's use and not stay behind in
  // the host.
  EXPECT_EQ(global_control::active_value(global_control::max_allowed_parallelism), all);
  ASSERT_EQ(m.init(), 1);  // for TearDown
}

}  // namespace
