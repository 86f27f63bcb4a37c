// Work split over the process's worker threads: oneTBB's one shared pool, so several
// painters in a process (frei0r instances, parallel segments) share the cores instead
// of each starting threads of its own. How many threads the pool may use is the
// program's to say, through a tbb::global_control (`vellicor --threads`,
// VELLICOR_THREADS in the frei0r module).
//
// The pieces of a split depend on the item count and the grain alone, never on the
// number of threads, and every piece writes only its own part of the output: a pass
// gives the same bytes on one thread as on fifteen. Bodies must not report progress
// or borrow from the scratch pool; the calling thread does both.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "image/Scratch.h"

namespace vellicor {

namespace parallel_detail {
using PieceFn = void (*)(const void* body, int begin, int end);
void ForPieces(int count, int grain, PieceFn call, const void* body);
// The pieces of ForPieces one after another on the calling thread: what every form of
// the pool does when it has one thread, so the bytes are the same as on any number.
inline void PiecesInOrder(int count, int grain, PieceFn call, const void* body) {
  for (int begin = 0; begin < count;) {
    const int end = count - begin > grain ? begin + grain : count;
    call(body, begin, end);
    begin = end;
  }
}
void Beside(void (*here)(void*), void* hereBody, void (*beside)(void*), void* besideBody);
void AtMost(int threads, void (*body)(void*), void* context);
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

// Runs `here` on the calling thread and `beside` on another one at once (or after
// `here`, on the calling thread, when no other is free), and returns when both are
// done. An exception from `here` is thrown again, else one from `beside`.
template <typename Here, typename Beside>
void RunBeside(Here&& here, Beside&& beside) {
  parallel_detail::Beside(
      [](void* h) { (*static_cast<std::remove_reference_t<Here>*>(h))(); }, &here,
      [](void* b) { (*static_cast<std::remove_reference_t<Beside>*>(b))(); }, &beside);
}

// The threads a split may use at most right now (1 when the pool is limited to one).
int ParallelThreads();

// Runs body() on the calling thread with every split inside it on at most `threads`
// threads (and never more than ParallelThreads()): for a stretch of passes too small or
// too serial to keep more threads busy, whose extra workers would only wake, find
// nothing and spin. The pieces, and so the bytes, are the same as on any number.
template <typename Body>
void WithThreadsAtMost(int threads, Body&& body) {
  parallel_detail::AtMost(
      threads, [](void* b) { (*static_cast<std::remove_reference_t<Body>*>(b))(); }, &body);
}

// ParallelFor in consecutive runs of whole pieces, up to `runs` of them, calling
// before(begin, end) on the calling thread ahead of each run: how a pass that tells
// the progress hooks about every row keeps those calls on the calling thread and in
// order, a run of rows at a time.
template <typename Before, typename Body>
void ParallelForInRuns(int count, int grain, int runs, const Before& before, const Body& body) {
  if (count <= 0) return;
  if (grain < 1) grain = 1;
  if (runs < 1) runs = 1;
  const int pieces = count / grain + (count % grain != 0 ? 1 : 0);
  const int piecesPerRun = pieces / runs + (pieces % runs != 0 ? 1 : 0);
  const int perRun = piecesPerRun * grain;
  for (int at = 0; at < count; at += perRun) {
    const int end = count - at > perRun ? at + perRun : count;
    before(at, end);
    ParallelFor(end - at, grain, [&](int b, int e) { body(at + b, at + e); });
  }
}

// Rows of `samples` samples each that make one piece worth handing to another thread.
inline int RowsPerPiece(int samples) {
  constexpr int kSamplesPerPiece = 16384;
  return samples >= kSamplesPerPiece ? 1 : kSamplesPerPiece / (samples > 0 ? samples : 1);
}

// The threads that can run pieces at once, and which of them runs the current piece
// (0 .. ParallelSlots() - 1): no two pieces running at the same time share a slot, so
// pieces can keep their work in buffers made per slot before the split.
int ParallelSlots();
int ParallelSlot();

// A work buffer of `floats` floats for each slot, lent by the scratch pool on the
// calling thread; a piece takes its own with Mine().
class SlotBuffers {
 public:
  explicit SlotBuffers(std::size_t floats)
      : floats_(floats > 0 ? floats : 1), slots_(ParallelSlots()),
        buffer_(floats_ * static_cast<std::size_t>(slots_)) {}
  float* Mine() const {
    const int slot = ParallelSlot();
    return buffer_.get() + floats_ * static_cast<std::size_t>(slot < slots_ ? slot : 0);
  }

 private:
  std::size_t floats_;
  int slots_;
  ScratchBuffer buffer_;
};

}  // namespace vellicor
