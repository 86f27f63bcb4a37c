// Adds the time between marks to the stages of PainterStageTimes (internal to the painter).
#pragma once

#include <chrono>

#include "painter/Painter.h"

namespace vellicor::painter_detail {

// Adds the time since the last mark to a stage, when someone is measuring (null
// times: nothing is read or written).
class StageClock {
 public:
  explicit StageClock(PainterStageTimes* times) : times_(times) {
    if (times_ != nullptr) last_ = std::chrono::steady_clock::now();
  }
  void Mark(PainterStageTimes::Stage stage) {
    if (times_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    times_->seconds[stage] += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }
  // Starts again from now: the time since the last mark was counted by another clock.
  void Restart() {
    if (times_ != nullptr) last_ = std::chrono::steady_clock::now();
  }

 private:
  PainterStageTimes* times_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace vellicor::painter_detail
