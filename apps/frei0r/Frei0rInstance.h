// One frei0r instance: drives the plug-in's own entry point through our host library
// the way a compositing host would. Global, parameter and sequence set-up when it is
// made, a render per update, set-down when it goes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/frei0r/FrameClock.h"
#include "apps/frei0r/Frei0rParams.h"
#include "host/HostInterface.h"

namespace vellicor::hostlib {
class EffectModule;
class EffectHost;
}  // namespace vellicor::hostlib

namespace vellicor::frei0r {

class Instance {
 public:
  // Null when the plug-in cannot be set up (a message on stderr says why). Frames too
  // small or too large to paint still get an instance, whose updates pass them on
  // unpainted.
  static std::unique_ptr<Instance> Create(const hostlib::EffectModule& module, unsigned width,
                                          unsigned height);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  void SetParam(int index, double value);
  double GetParam(int index) const;

  // Paints `in` into `out` (width x height RGBA8888 pixels each; they may be the same
  // buffer), over `in` or over transparent as the background says. A frame that gets no
  // paint goes out as it would with no stroke on it. Not re-entrant: the caller serialises all instances, because the
  // plug-in's process-wide state (scratch pool, random generator, scan converter)
  // has no locks.
  void Update(double time, const uint32_t* in, uint32_t* out);

  // What the last update did, for tests.
  enum class Outcome { kNone, kPainted, kRepeated, kPassedThrough, kFailed };
  Outcome lastOutcome() const { return lastOutcome_; }

 private:
  Instance(unsigned width, unsigned height);
  void UpdateOrThrow(double time, const uint32_t* in, uint32_t* out);
  void Unpainted(const uint32_t* in, uint32_t* out) const;
  void LayOverInput(uint8_t* out) const;
  void Warn(const std::string& message);
  void WarnOfPaddedRows();

  int width_;
  int height_;
  size_t pixels_;
  bool paintable_;
  std::unique_ptr<hostlib::EffectHost> host_;
  std::array<int, kParamCount> pluginIndex_{};  // host parameter index, -1 for none
  std::array<double, kParamCount> values_{};    // sanitised frei0r values

  FrameClock clock_;
  // The threads of the last updates. MLT renders a module it lists as not thread safe
  // with one instance whose updates its threads take in turns, frames out of order.
  static constexpr size_t kRecentCalls = 32;
  std::array<std::thread::id, kRecentCalls> recentCallers_{};
  size_t calls_ = 0;
  int Shuffle();
  PluginTimeline timeline_;
  bool forceWasOn_ = false;

  std::vector<uint8_t> argbInput_;  // the input in the plug-in's pixel order
  bool haveLast_ = false;           // the last update painted successfully
  std::vector<uint8_t> lastInput_;  // its input as the host gave it, and its paint alone
  std::vector<uint8_t> lastOutput_;
  bool overInput_ = false;  // this update lays the paint over its input
  bool inputKept_ = false;  // this update's input is in lastInput_
  std::array<int32_t, kParamCount> lastValues_{};  // its plug-in values

  bool warned_ = false;  // one message per instance, not one per frame
  bool rowsWarned_ = false;
  Outcome lastOutcome_ = Outcome::kNone;
};

}  // namespace vellicor::frei0r
