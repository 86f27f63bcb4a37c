#include "apps/frei0r/FrameClock.h"

#include <cmath>

namespace vellicor::frei0r {

bool FrameClock::PlausibleFirstStep(double step) {
  const bool seconds = step >= 1.0 / 250 && step <= 0.5;
  const bool milliseconds = step >= 4 && step <= 500;
  return seconds || milliseconds;
}

FrameStep FrameClock::Next(double time, int shuffle) {
  if (!Usable(time)) {
    const bool first = !haveLast_ && !haveUnusable_;
    // NaN is never equal to itself, but a host giving NaN every time repeats just as well.
    const bool same = haveUnusable_ && (time == lastUnusable_ ||
                                        (std::isnan(time) && std::isnan(lastUnusable_)));
    haveLast_ = false;  // no step can be measured across it
    haveUnusable_ = true;
    lastUnusable_ = time;
    runCount_ = 0;
    lastShort_ = 0;
    if (first) return FrameStep::kRestart;
    return same ? FrameStep::kRepeat : FrameStep::kFollows;
  }
  if (!haveLast_) {
    haveLast_ = true;
    last_ = time;
    const bool afterUnusable = haveUnusable_;
    haveUnusable_ = false;
    return afterUnusable ? FrameStep::kFollows : FrameStep::kRestart;
  }

  const double step = time - last_;
  // Hosts repeat a time by computing it the same way again, so a repeat is all but
  // exact: the margin only absorbs a different rounding. It does not grow with the
  // period, which may still be wrong (learned across a gap).
  double repeatMargin = kRepeatTolerance * std::fmax(1.0, std::fabs(time));
  if (period_ > 0) repeatMargin = std::fmin(repeatMargin, period_ * 1e-3);
  if (std::fabs(step) <= repeatMargin) return FrameStep::kRepeat;

  last_ = time;
  // A host rendering on several threads delivers its frames shuffled: a step of a few
  // frames either way is the painting going on from the frame painted last, the nearest
  // it has, and the period stands.
  const bool outOfStep = step < 0 || (period_ > 0 && step > period_ * (1 + kStepTolerance));
  if (shuffle > 0 && period_ > 0 && outOfStep &&
      std::fabs(step) <= (shuffle + kStepTolerance) * period_) {
    runCount_ = 0;
    lastShort_ = 0;
    return FrameStep::kFollows;
  }
  if (step < 0) {  // a jump back: the period is not disturbed
    runCount_ = 0;
    lastShort_ = 0;
    return FrameStep::kRestart;
  }

  if (period_ == 0) {
    period_ = step;
    return PlausibleFirstStep(step) ? FrameStep::kFollows : FrameStep::kRestart;
  }

  if (step < period_ * (1 - kStepTolerance)) {
    // Shorter than a frame: a hiccup of variable-rate footage, or the period learned so
    // far spanned a gap (the stream was cut right after its first frame). Either way
    // nothing was skipped. Two such steps in a row make the finer step the period.
    if (lastShort_ > 0 && std::fabs(step - lastShort_) <= lastShort_ * kStepTolerance) {
      period_ = step;
      lastShort_ = 0;
    } else {
      lastShort_ = step;
    }
    runCount_ = 0;
    return FrameStep::kFollows;
  }
  lastShort_ = 0;
  if (step <= period_ * (1 + kStepTolerance)) {
    period_ = step;  // follow slow drift of variable-rate footage
    runCount_ = 0;
    return FrameStep::kFollows;
  }

  // A gap. The same oversized step again and again means the stream's rate changed.
  if (runCount_ > 0 && std::fabs(step - runStep_) <= runStep_ * kStepTolerance * 0.5) {
    ++runCount_;
  } else {
    runStep_ = step;
    runCount_ = 1;
  }
  if (runCount_ >= kStepsToAdopt) {
    period_ = step;
    runCount_ = 0;
    return FrameStep::kFollows;
  }
  return FrameStep::kRestart;
}

PluginTimeline::Slot PluginTimeline::Advance(bool follows) {
  if (follows && started_ && next_ < wrapAt_) {
    const Slot slot{next_, 1};
    ++next_;
    return slot;
  }
  // One past the expected time, so the plug-in sees a gap; from 1 when the counter
  // has run far or the sequence is fresh (whose expected time is 0).
  const int32_t time = (!started_ || next_ >= wrapAt_) ? 1 : next_ + 1;
  started_ = true;
  next_ = time + 1;
  return Slot{time, 1};
}

}  // namespace vellicor::frei0r
