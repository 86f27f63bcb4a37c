// Work split over the process's worker threads: oneTBB's one shared pool, so several
// painters in a process (frei0r instances, parallel segments) share the cores instead
// of each starting threads of its own. How many threads the pool may use is the
// program's to say, through a tbb::global_control (`vellicor --threads`,
// VELLICOR_THREADS in the frei0r module).
//
// The pieces of a split depend on the item count and the grain alone, never on the
// number of threads, and every piece writes only its own part of the output: a pass
// gives the same bytes on one thread as on fifteen. Bodies must not touch the
// process-wide hooks (progress, abort) or the scratch pool; the calling thread does.
#pragma once

#include <utility>

namespace vellicor {

namespace parallel_detail {
using PieceFn = void (*)(const void* body, int begin, int end);
void ForPieces(int count, int grain, PieceFn call, const void* body);
void Invoke(void (*first)(void*), void* firstBody, void (*second)(void*), void* secondBody);
}  // namespace parallel_detail

// Calls body(begin, end) for consecutive pieces [begin, end) of [0, count), each at
// most `grain` long (the last may be shorter), and returns when all are done. Pieces
// run in any order and at once. An exception from a body is thrown again here.
template <typename Body>
void ParallelFor(int count, int grain, const Body& body) {
  if (count <= 0) return;
  if (grain < 1) grain = 1;
  if (count <= grain) {
    body(0, count);
    return;
  }
  parallel_detail::ForPieces(
      count, grain,
      [](const void* b, int begin, int end) { (*static_cast<const Body*>(b))(begin, end); },
      &body);
}

// Runs `first` and `second` at once and returns when both are done.
template <typename First, typename Second>
void ParallelInvoke(First&& first, Second&& second) {
  parallel_detail::Invoke([](void* f) { (*static_cast<std::remove_reference_t<First>*>(f))(); },
                          &first,
                          [](void* s) { (*static_cast<std::remove_reference_t<Second>*>(s))(); },
                          &second);
}

// The threads a split may use at most right now (1 when the pool is limited to one).
int ParallelThreads();

}  // namespace vellicor
