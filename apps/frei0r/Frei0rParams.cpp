/*
 * Turns loosely typed host numbers into bounded plug-in integers, driven by one constant table.
 * Conversion first sanitizes the value, then scales it according to the kind in the parameter's
 * row.
 */
#include "apps/frei0r/Frei0rParams.h"

#include <cmath>

namespace vellicor::frei0r {

const std::array<ParamSpec, kParamCount>& Params() {
  // Rows are found by position, so their order must match ParamIndex. The brush size default is
  // written as a fraction so that it converts back to exactly 13000.
  static const std::array<ParamSpec, kParamCount> table = {{
      {"style", ParamKind::kPopup,
       "Brush style: 0 = Oily, 0.5 = Watercolor, 1 = Chalk (nearest choice)", "Style", 3, 0.0},
      {"brush_size", ParamKind::kSlider,
       "Maximum brush size, 0..1: 0 is 0.15% of the frame's larger side, 1 is 20%",
       "Max Brush Size", 0, 13000.0 / 65536.0},
      {"opacity", ParamKind::kSlider, "Opacity of the paint, 0..1", "Opacity", 0, 1.0},
      {"spacing", ParamKind::kSlider, "Extra distance between brushes, 0..1",
       "Extra Distance Between Brushes", 0, 0.0},
      {"rate", ParamKind::kPopup,
       "Rate of color/angle update: 0 = slow (dissolve-like), 0.333 = medium, "
       "0.667 = fast, 1 = instantaneous (livelier) (nearest choice)",
       "Rate of color/angle update", 4, 0.0},
      {"over_last", ParamKind::kCheckbox,
       "Render the current frame over the last result, for multiple exposure",
       "Render Current Over Last", 0, 0.0},
      {"force_rerender", ParamKind::kCheckbox,
       "Drop the painting and start anew; acts when it turns on", "Force Rerender", 0, 0.0},
      {"high_quality", ParamKind::kQuality,
       "High render quality (smoother brush sampling); off for faster drafts", nullptr, 0, 1.0},
      {"background", ParamKind::kPopup,
       "Under the paint: 0 = the input frame, 1 = nothing, transparent (the paint alone, for "
       "a track of its own over another) (nearest choice)",
       nullptr, 2, 0.0},
  }};
  return table;
}

double SanitizeValue(int index, double value) {
  // Must come before the clamp: fmax ignores a NaN operand, so opacity would become 0 instead of
  // its default 1. The index is not range-checked.
  if (std::isnan(value)) return Params()[static_cast<size_t>(index)].defaultValue;
  return std::fmin(1.0, std::fmax(0.0, value));
}

int32_t PluginValue(int index, double value) {
  const ParamSpec& param = Params()[static_cast<size_t>(index)];
  const double v = SanitizeValue(index, value);
  switch (param.kind) {
    case ParamKind::kPopup:
      // With four choices, 0.333 gives 0.999, rounds to 1 and selects choice 2. Halfway values
      // round up.
      return 1 + static_cast<int32_t>(std::lround(v * (param.choices - 1)));
    case ParamKind::kSlider:
      return static_cast<int32_t>(std::lround(v * 65536.0));
    case ParamKind::kCheckbox:
    case ParamKind::kQuality:
      return v >= 0.5 ? 1 : 0;
  }
  return 0;
}

// Inverse of the popup case in PluginValue: choice 2 of 4 gives 1/3, which converts back to 2. A
// single choice yields 0, avoiding division by zero.
double PopupValue(int choices, int choice) {
  return choices > 1 ? static_cast<double>(choice - 1) / (choices - 1) : 0.0;
}

}  // namespace vellicor::frei0r
