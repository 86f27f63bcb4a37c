#include "image/FailPoint.h"

#include <atomic>

namespace vellicor {
namespace {

// Allocators may run on several threads; the counts are atomics so that the hook
// never races, though the order in which threads meet it is theirs.
std::atomic<bool> gArmed{false};
std::atomic<long> gFailAt{0};
std::atomic<bool> gPersistent{false};
std::atomic<long> gCounted{0};
std::atomic<long> gRefused{0};

}  // namespace

void FailAllocationsFrom(long n, bool persistent) {
  gArmed.store(false);
  gCounted.store(0);
  gRefused.store(0);
  gFailAt.store(n);
  gPersistent.store(persistent);
  if (n > 0) gArmed.store(true);
}

void StopFailingAllocations() { gArmed.store(false); }

long AllocationsCounted() { return gCounted.load(); }
long AllocationsRefused() { return gRefused.load(); }

bool AllocationShouldFail() {
  if (!gArmed.load(std::memory_order_relaxed)) return false;
  const long n = gCounted.fetch_add(1) + 1;
  const long at = gFailAt.load();
  if (n == at || (n > at && gPersistent.load())) {
    gRefused.fetch_add(1);
    return true;
  }
  return false;
}

}  // namespace vellicor
