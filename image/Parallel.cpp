#include "image/Parallel.h"

#include <dlfcn.h>

#include <algorithm>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

namespace vellicor {

namespace {

// The effect is often a module a host opens and closes again. Unloading it must not
// unload the thread library under its own sleeping workers, so the first split keeps
// the library loaded for the rest of the process. The library is named by the soname
// the build linked (no symbol of its internal namespace is needed to find it).
void KeepThreadLibraryLoaded() {
  static const bool kept = [] {
    dlopen(VELLICOR_TBB_SONAME, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return true;
  }();
  (void)kept;
}

}  // namespace

namespace parallel_detail {

void ForPieces(int count, int grain, PieceFn call, const void* body) {
  // Limited to one thread, the pool would run every piece here anyway, a task each:
  // the same pieces in order, without the tasks.
  if (ParallelThreads() == 1) {
    PiecesInOrder(count, grain, call, body);
    return;
  }
  KeepThreadLibraryLoaded();
  const int pieces = count / grain + (count % grain != 0 ? 1 : 0);
  oneapi::tbb::parallel_for(
      oneapi::tbb::blocked_range<int>(0, pieces, 1),
      [&](const oneapi::tbb::blocked_range<int>& range) {
        for (int p = range.begin(); p < range.end(); ++p) {
          const int begin = p * grain;
          const int end = count - begin > grain ? begin + grain : count;
          call(body, begin, end);
        }
      },
      oneapi::tbb::simple_partitioner());
}

void Beside(void (*here)(void*), void* hereBody, void (*beside)(void*), void* besideBody) {
  if (ParallelThreads() == 1) {
    here(hereBody);
    beside(besideBody);
    return;
  }
  KeepThreadLibraryLoaded();
  oneapi::tbb::task_group group;
  group.run([&] { beside(besideBody); });
  try {
    here(hereBody);
  } catch (...) {
    // `beside` may still be using what the caller is about to unwind.
    try {
      group.wait();
    } catch (...) {
    }
    throw;
  }
  group.wait();
}

void AtMost(int threads, void (*body)(void*), void* context) {
  if (threads < 1) threads = 1;
  if (ParallelThreads() <= threads) {
    body(context);
    return;
  }
  KeepThreadLibraryLoaded();
  // An arena of the calling thread's own: no other thread ever holds its one slot for
  // callers, so execute() runs the body here, with this thread's progress hooks and
  // random generator, and never hands it to a worker.
  thread_local int width = 0;
  thread_local oneapi::tbb::task_arena arena;
  if (width != threads) {
    if (width != 0) arena.terminate();
    arena.initialize(threads);
    width = threads;
  }
  arena.execute([&] { body(context); });
}

}  // namespace parallel_detail

int ParallelThreads() {
  using oneapi::tbb::global_control;
  const int limit =
      static_cast<int>(global_control::active_value(global_control::max_allowed_parallelism));
  return std::max(1, std::min(oneapi::tbb::this_task_arena::max_concurrency(), limit));
}


int ParallelSlots() { return std::max(1, oneapi::tbb::this_task_arena::max_concurrency()); }

int ParallelSlot() {
  const int slot = oneapi::tbb::this_task_arena::current_thread_index();
  return slot >= 0 ? slot : 0;  // a thread outside any split runs alone
}

}  // namespace vellicor
