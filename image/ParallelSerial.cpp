// The splits of image/Parallel.h on the calling thread alone, for a build without
// oneTBB (the Windows library). The pieces are the ones the pool would run, in order,
// so the bytes are the same as on any number of threads.
#include "image/Parallel.h"

namespace vellicor {

namespace parallel_detail {

void ForPieces(int count, int grain, PieceFn call, const void* body) {
  for (int begin = 0; begin < count;) {
    const int end = count - begin > grain ? begin + grain : count;
    call(body, begin, end);
    begin = end;
  }
}

void Beside(void (*here)(void*), void* hereBody, void (*beside)(void*), void* besideBody) {
  here(hereBody);
  beside(besideBody);
}

}  // namespace parallel_detail

int ParallelThreads() { return 1; }

int ParallelSlots() { return 1; }

int ParallelSlot() { return 0; }

}  // namespace vellicor
