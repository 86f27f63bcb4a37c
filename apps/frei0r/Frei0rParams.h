// The frei0r face of the effect's parameters: names a user can type, their kinds and
// explanations, and how a frei0r value (always a double; ffmpeg does not clamp, MLT
// interpolates keyframes) becomes the plug-in's value. Popups travel as numbers spread
// evenly over 0..1 (three styles: 0, 0.5, 1); any value is accepted by clamping to
// 0..1 and taking the nearest choice.
#pragma once

#include <array>
#include <cstdint>

namespace vellicor::frei0r {

enum class ParamKind {
  kPopup,     // frei0r double, choice k of n at k / (n - 1)
  kSlider,    // frei0r double 0..1, the plug-in's 16.16 fixed point
  kCheckbox,  // frei0r bool: on from 0.5
  kQuality,   // frei0r bool: the host's render quality, not a plug-in parameter
};

// The choices of the background, the module's own compositing (not a plug-in parameter).
enum BackgroundChoice : int32_t {
  kOverInput = 1,    // the paint over the input frame
  kTransparent = 2,  // the paint alone
};

struct ParamSpec {
  const char* name;  // the frei0r name (what MLT and Kdenlive pass by)
  ParamKind kind;
  const char* explanation;  // shown by hosts; lists the choices of popups
  const char* pluginName;   // the plug-in parameter it drives, or null for the module's own
  int choices;              // popups: number of choices
  double defaultValue;      // frei0r value
};

// In frei0r order: ffmpeg passes values positionally in this order, so a new parameter
// goes last and an old command line keeps its meaning.
inline constexpr int kParamCount = 9;
enum ParamIndex : int {
  kStyle = 0,
  kBrushSize,
  kOpacity,
  kSpacing,
  kRate,
  kOverLast,
  kForceRerender,
  kHighQuality,
  kBackground,
};
const std::array<ParamSpec, kParamCount>& Params();

// A frei0r value made safe: NaN becomes the parameter's default, everything else is
// clamped to 0..1. What f0r_get_param_value reports back.
double SanitizeValue(int index, double value);

// The plug-in's value for a frei0r value: popups 1..choices, sliders 0..65536,
// checkboxes and the quality 0 or 1.
int32_t PluginValue(int index, double value);

// The frei0r value of a popup's choice (1-based).
double PopupValue(int choices, int choice);

}  // namespace vellicor::frei0r
