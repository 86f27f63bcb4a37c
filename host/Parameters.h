// The effect's parameters as the host numbers them; 0 is the input layer.
#pragma once

namespace vellicor {

enum EffectParam : int {
  kParamInput = 0,
  kParamStyle = 1,           // popup 1..3: Oily, Watercolor, Chalk
  kParamMaxBrushSize = 2,    // slider 0..1
  kParamOpacity = 3,         // slider 0..1
  kParamExtraDistance = 4,   // slider 0..1
  kParamRate = 5,            // popup 1..4: slow .. instantaneous
  kParamOverLast = 6,        // checkbox: paint over the last result
  kParamForceRerender = 7,   // checkbox used as a button: start a new painting
  kParamCount = 8,
};

}  // namespace vellicor
