// The splits of image/Parallel.h on the calling thread alone, for a build without
// oneTBB (the Windows library). The pieces are the ones the pool would run, in order,
// so the bytes are the same as on any number of threads.
#include "image/Parallel.h"

namespace vellicor {

namespace parallel_detail {

void ForPieces(int count, int grain, PieceFn call, const void* body) {
  PiecesInOrder(count, grain, call, body);
}

void Beside(void (*here)(void*), void* hereBody, void (*beside)(void*), void* besideBody) {
  here(hereBody);
  beside(besideBody);
}

void AtMost(int, void (*body)(void*), void* context) { body(context); }

}  // namespace parallel_detail

int ParallelThreads() { return 1; }

int ParallelSlots() { return 1; }

int ParallelSlot() { return 0; }

}  // namespace vellicor
