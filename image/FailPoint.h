// A test hook that refuses allocations on purpose, so that every path that handles a
// refused allocation can be driven. AllocOrThrow and our host library's handle
// allocation consult it; nothing else does, and with the hook off (always, outside the
// tests) each allocation costs one atomic load more.
#pragma once

namespace vellicor {

// The n-th allocation from now fails (n = 1: the next one); with `persistent`, every
// allocation after it fails too. n <= 0 switches the hook off.
void FailAllocationsFrom(long n, bool persistent);
void StopFailingAllocations();

// Allocations counted since the hook was last armed, and how many it refused.
long AllocationsCounted();
long AllocationsRefused();

// Called by an allocator before it allocates: true when this allocation is to fail.
bool AllocationShouldFail();

}  // namespace vellicor
