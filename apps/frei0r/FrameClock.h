// Tells from the bare times a frei0r host passes whether a frame directly follows the
// last one. Hosts never say "seek" and do not agree on units (ffmpeg passes
// milliseconds, MLT and GStreamer seconds), so the frame period is learned from the
// steps between times, and every step is judged against it. Some hosts cannot tell
// the time at all (ffmpeg 5.1 passes an unset timestamp, scaled, on every frame of most
// real inputs): such a time means "the next frame".
#pragma once

#include <cmath>
#include <cstdint>

namespace vellicor::frei0r {

enum class FrameStep {
  kRestart,  // first frame, a jump back or forward, or a frame out of order
  kFollows,  // the next frame after the last one: the painting carries on
  kRepeat,   // the same time again: the last output stands if the picture is the same
};

class FrameClock {
 public:
  // Judges `time` against the times seen so far and remembers it (a repeat changes
  // nothing). An unusable time follows the last frame, or repeats it when it is the
  // same unusable value again; the next usable time after it follows too and is the
  // new reference.
  //
  // `shuffle`: how many frames out of order a host that renders on several threads may
  // deliver; a step of up to that many frames back or forth then follows too (0: none).
  FrameStep Next(double time, int shuffle = 0);

  // Whether a host time can come from a clock: finite, and no further from zero than
  // some 30 000 years in milliseconds. ffmpeg's unset timestamp arrives as -2^63 times
  // its time base times 1000 (-9.2e18 or -3.7e20, say).
  static bool Usable(double time) { return std::isfinite(time) && std::fabs(time) <= kTimeLimit; }
  static constexpr double kTimeLimit = 1e15;

  // Whether the last time judged was unusable.
  bool timeless() const { return haveUnusable_; }

  // The learned frame period in the host's unit, 0 until two times were seen.
  double period() const { return period_; }

  // Forgets every time seen: the next frame restarts.
  void Reset() { *this = FrameClock(); }

  // A step within this fraction of the period on either side counts as one frame:
  // wide enough for millisecond timestamps rounded to whole numbers (33, 34, 33 ms at
  // 29.97 fps) and variable-rate footage, narrow enough that one dropped frame (twice
  // the period) is a gap.
  static constexpr double kStepTolerance = 0.5;
  // A time this close to the last one, relative to the time itself, is the same frame.
  static constexpr double kRepeatTolerance = 1e-9;
  // Steps larger than the period that repeat this many times in a row are taken as the
  // new period (the stream's rate changed): that frame follows.
  static constexpr int kStepsToAdopt = 3;

  // Before any period is known, a first step is taken as one frame when it lies in the
  // plausible range of a frame period in either unit: 1/250 s to 1/2 s in seconds, or
  // 4 ms to 500 ms in milliseconds. Other first steps restart but still teach the period.
  static bool PlausibleFirstStep(double step);

 private:
  bool haveLast_ = false;
  double last_ = 0;
  double period_ = 0;
  double runStep_ = 0;  // the step of the current run of oversized steps
  int runCount_ = 0;
  double lastShort_ = 0;  // the last step shorter than a frame, 0 when the last was not
  bool haveUnusable_ = false;  // the last time was unusable; it is `lastUnusable_`
  double lastUnusable_ = 0;
};

// Turns the judgement of each frame into the plug-in's own time and time step: a
// frame that follows is rendered at exactly the time the plug-in expects next (last
// time + time step), any other frame one step beyond it, so that the plug-in's own gap
// test restarts the painting there and only there.
class PluginTimeline {
 public:
  struct Slot {
    int32_t time;
    int32_t step;
  };
  // Times stay far from the end of the 32-bit range: once they reach `wrapAt` (some
  // 2^30 frames), the next frame restarts from 1 even if it follows.
  static constexpr int32_t kWrapAt = 1 << 30;
  explicit PluginTimeline(int32_t wrapAt = kWrapAt) : wrapAt_(wrapAt) {}

  // The time and step for a frame judged `follows` (true) or not (false).
  Slot Advance(bool follows);

 private:
  int32_t wrapAt_;
  int32_t next_ = 0;  // the time the plug-in expects next; 0 for a fresh sequence
  bool started_ = false;
};

}  // namespace vellicor::frei0r
