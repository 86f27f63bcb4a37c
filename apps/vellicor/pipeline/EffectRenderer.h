// The painting stage: the effect module loaded through our host library and driven the
// way a compositing host drives it, one sequence for the whole run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "apps/vellicor/pipeline/Frame.h"

namespace vellicor::hostlib {
class EffectModule;
class EffectHost;
}  // namespace vellicor::hostlib

namespace vellicor::cli {

// The module failed to load or to paint; the message is a complete sentence.
class RenderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The user's choices, in the effect's own terms. Unset sliders keep the defaults the
// effect declares.
struct EffectSettings {
  int style = 1;                     // 1 Oily, 2 Watercolor, 3 Chalk
  std::optional<double> brushSize;   // "Max Brush Size", 0..1
  std::optional<double> opacity;     // "Opacity", 0..1
  std::optional<double> spacing;     // "Extra Distance Between Brushes", 0..1
  int rate = 1;                      // 1 slow .. 4 instantaneous
  bool overLast = false;             // "Render Current Over Last"
  bool highQuality = true;
};

// Where the effect module is: `requested` when given, else $VELLICOR_MODULE, else the
// module installed beside this program (../lib/vellicor/), else the one of the build.
std::string FindModule(const std::string& requested);

class EffectRenderer {
 public:
  // Loads the module and sets up one sequence with `settings`. `timeStep` is the host
  // time from one frame to the next. Throws RenderError.
  EffectRenderer(const std::string& modulePath, const EffectSettings& settings, int32_t timeStep);
  ~EffectRenderer();

  // Paints frame `index` of the sequence (its time is index x time step) into `output`,
  // of the same size. Throws RenderError when the effect reports an error.
  void Render(ArgbFrame& input, ArgbFrame& output, int64_t index);

  // The next frame begins a new painting, as the first frame of a fresh sequence does
  // (a cut between shots). Throws RenderError.
  void StartOver();

  // The effect's own progress within one frame: current out of maximum.
  std::function<void(int32_t current, int32_t maximum)> onProgress;

  // The about text, lines separated by '\n'.
  std::string About();

 private:
  std::unique_ptr<hostlib::EffectModule> module_;
  std::unique_ptr<hostlib::EffectHost> host_;
  int32_t timeStep_;
};

}  // namespace vellicor::cli
