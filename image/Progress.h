// Progress and abort hooks, one pair per thread. Long passes report how far they have
// got without knowing who listens; the listener is the one its thread installed, so
// pieces of a pass that run on other threads tell nobody (image/Parallel.h keeps the
// calls on the calling thread). The abort-requested flag is process-wide.
#pragma once

namespace vellicor {

class ProgressReporter {
 public:
  virtual ~ProgressReporter() = default;
  virtual void Report(float fraction) = 0;
};

using AbortCallback = int (*)();

void SetProgressReporter(ProgressReporter* reporter);
ProgressReporter* GetProgressReporter();
void SetAbortCallback(AbortCallback callback);

// Reports to the installed reporter, if any, then runs CheckAbort.
void ReportProgress(float fraction);
// Asks the abort callback, if any; a 1 sets the abort-requested flag, which stays set.
void CheckAbort();
bool AbortRequested();
// Whether a reporter or an abort callback is installed: passes split over threads
// tell the hooks row by row only when someone listens.
bool ProgressWanted();

}  // namespace vellicor
