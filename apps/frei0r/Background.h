// The module's own background: the paint laid over the input frame, so that an editor
// or ffmpeg's filter gives what `vellicor` gives by default (--background source).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellicor::frei0r {

// `paint` over `input` into `out`, `pixels` RGBA pixels each, straight alpha; `out` may
// be `paint`. Over an opaque input this is the tool's rule to the byte:
// (paint x a + input x (255 - a) + 127) / 255, opaque. Over an input with alpha it is
// the same "over" with the input's coverage kept, rounded, so that the result laid on
// black is the tool's picture of that frame (which flattens the input on black first).
void PaintOverInput(const uint8_t* paint, const uint8_t* input, uint8_t* out, size_t pixels);

}  // namespace vellicor::frei0r
