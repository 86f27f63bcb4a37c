#include "image/Progress.h"

#include <atomic>

namespace vellicor {

namespace {
// Each thread has its own hooks: work split over the thread pool or run beside the
// calling thread tells nobody unless its own thread installed a listener.
thread_local ProgressReporter* gReporter = nullptr;
thread_local AbortCallback gAbortCallback = nullptr;
std::atomic<int> gAbortRequested{0};
}  // namespace

void SetProgressReporter(ProgressReporter* reporter) { gReporter = reporter; }
ProgressReporter* GetProgressReporter() { return gReporter; }
void SetAbortCallback(AbortCallback callback) { gAbortCallback = callback; }

void ReportProgress(float fraction) {
  if (gReporter != nullptr) gReporter->Report(fraction);
  CheckAbort();
}

void CheckAbort() {
  if (gAbortCallback != nullptr && gAbortCallback() == 1) gAbortRequested = 1;
}

bool AbortRequested() { return gAbortRequested != 0; }

bool ProgressWanted() { return gReporter != nullptr || gAbortCallback != nullptr; }

}  // namespace vellicor
