// Linked into a test program, replaces its global operator new and delete so that the
// allocation failure hook (image/FailPoint.h) refuses C++ allocations as well while it
// is armed, not only AllocOrThrow and the host library's handles: every allocation of
// the program can then be failed in turn.
#pragma once

namespace vellicor::test {

// For the calling thread only; off at start: operator new then never consults the hook.
void RefuseNewToo(bool on);

}  // namespace vellicor::test
