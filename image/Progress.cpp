#include "image/Progress.h"

namespace vellicor {

namespace {
ProgressReporter* gReporter = nullptr;
AbortCallback gAbortCallback = nullptr;
int gAbortRequested = 0;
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
