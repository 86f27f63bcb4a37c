// The terminal progress bar: frames done, the effect's progress within the current
// frame, frames per second and time left. Draws on standard error, at most ten times a
// second; draws nothing when disabled.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vellicor::cli {

class ProgressBar {
 public:
  // total: frames expected, -1 when unknown.
  ProgressBar(bool enabled, int64_t total);
  // `done` frames complete and `fraction` (0..1) of the next one.
  void Update(int64_t done, double fraction);
  // Draws the final state and ends the line.
  void Finish(int64_t done);

  // The bar's text for a terminal of `columns` columns (public for tests).
  static std::string Format(int64_t done, double fraction, int64_t total, double seconds,
                            int columns);

 private:
  void Draw(int64_t done, double fraction);
  bool enabled_;
  bool drawn_ = false;
  int64_t total_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace vellicor::cli
