// The splits of image/Parallel.h on threads of their own, for the ThreadSanitizer build.
// oneTBB's library is not instrumented: its workers' hand-offs are invisible to the
// sanitizer, so every result a worker wrote looked like a race, and suppressing those
// hid real races inside the bodies as well. Here each split starts its helpers as
// std::threads and joins them, which the sanitizer sees, and nothing else orders the
// pieces: any sharing between them that the bodies do not synchronise themselves is
// reported. The pieces are the pool's, so the bytes are the same; the threads are
// capped by the same limit (tbb::global_control), and no two threads running pieces
// at once share a slot (ParallelSlot).
#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include "image/Parallel.h"

namespace vellicor {

namespace {

constexpr int kMostSlots = 256;

// Which slots running pieces hold, process-wide. A thread keeps its slot in tSlot for
// as long as it runs pieces, nested splits included. The table is taken and given back
// with relaxed atomics: a lock or an ordered atomic here would order the pieces of
// different threads for the sanitizer and hide the races between them.
std::array<std::atomic<bool>, kMostSlots> gTaken{};
std::atomic<int> gBusy{0};
thread_local int tSlot = -1;
// The cap of WithThreadsAtMost around the current split (0: none); helpers inherit it.
thread_local int tCap = 0;

int SlotCount() {
  return std::clamp(oneapi::tbb::this_task_arena::max_concurrency(), 1, kMostSlots);
}

// The first free slot, or -1.
int TakeSlot() {
  const int slots = SlotCount();
  for (int s = 0; s < slots; ++s) {
    bool free = false;
    if (gTaken[s].compare_exchange_strong(free, true, std::memory_order_relaxed)) {
      gBusy.fetch_add(1, std::memory_order_relaxed);
      return s;
    }
  }
  return -1;
}

void ReleaseSlot(int slot) {
  gBusy.fetch_sub(1, std::memory_order_relaxed);
  gTaken[slot].store(false, std::memory_order_relaxed);
}

// The calling thread's slot for the length of a split: the one it runs its own piece
// in, or the first free one. A thread that has none holds nothing another waits for,
// so it may wait for one.
class CallerSlot {
 public:
  CallerSlot() {
    if (tSlot >= 0) return;
    while ((tSlot = TakeSlot()) < 0) std::this_thread::yield();
    taken_ = true;
  }
  ~CallerSlot() {
    if (!taken_) return;
    ReleaseSlot(tSlot);
    tSlot = -1;
  }
  CallerSlot(const CallerSlot&) = delete;
  CallerSlot& operator=(const CallerSlot&) = delete;

 private:
  bool taken_ = false;
};

// Slots for up to `wanted` helpers, as many as are free within the thread limit
// (which counts every thread running pieces, callers included). Never waits.
int TakeHelperSlots(int wanted, std::array<int, kMostSlots>& slots) {
  const int limit = ParallelThreads();
  int taken = 0;
  while (taken < wanted && taken < kMostSlots &&
         gBusy.load(std::memory_order_relaxed) < limit) {
    const int s = TakeSlot();
    if (s < 0) break;
    slots[taken++] = s;
  }
  return taken;
}

// Helper i runs work(i + 1) on the i-th slot; those that cannot be started (no memory
// or no thread) are Started() and up, whose work the caller does itself.
class Helpers {
 public:
  template <typename Work>
  Helpers(const std::array<int, kMostSlots>& slots, int count, const Work& work)
      : slots_(slots), count_(count) {
    try {
      threads_.reserve(static_cast<std::size_t>(count));
      for (; started_ < count; ++started_) {
        const int slot = slots[started_];
        const int share = started_ + 1;
        threads_.emplace_back([slot, share, cap = tCap, &work] {
          tSlot = slot;
          tCap = cap;
          work(share);
          tSlot = -1;
        });
      }
    } catch (...) {
      // The ones running, and the caller, are enough.
    }
    for (int i = started_; i < count_; ++i) ReleaseSlot(slots_[i]);
  }
  ~Helpers() {
    for (std::thread& t : threads_) t.join();
    for (int i = 0; i < started_; ++i) ReleaseSlot(slots_[i]);
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  int Started() const { return started_; }

 private:
  const std::array<int, kMostSlots>& slots_;
  int count_;
  int started_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace

namespace parallel_detail {

void ForPieces(int count, int grain, PieceFn call, const void* body) {
  const CallerSlot mine;
  const int pieces = count / grain + (count % grain != 0 ? 1 : 0);
  std::array<int, kMostSlots> slots;
  const int helpers = TakeHelperSlots(std::min(pieces, ParallelThreads()) - 1, slots);
  const int shares = helpers + 1;

  // Share t is the pieces t, t + shares, t + 2 shares...: fixed beforehand, so that no
  // counter passed between the threads orders one's pieces before another's.
  std::atomic<bool> failed{false};
  std::mutex errorLock;
  std::exception_ptr error;
  const auto work = [&](int share) {
    for (int p = share; p < pieces && !failed.load(std::memory_order_relaxed); p += shares) {
      const int begin = p * grain;
      const int end = count - begin > grain ? begin + grain : count;
      try {
        call(body, begin, end);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(errorLock);
        if (!error) error = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  {
    const Helpers running(slots, helpers, work);
    work(0);
    for (int share = running.Started() + 1; share < shares; ++share) work(share);
  }
  if (error) std::rethrow_exception(error);
}

void Beside(void (*here)(void*), void* hereBody, void (*beside)(void*), void* besideBody) {
  const CallerSlot mine;
  std::array<int, kMostSlots> slots;
  std::exception_ptr besideError;
  const auto work = [&](int) {
    try {
      beside(besideBody);
    } catch (...) {
      besideError = std::current_exception();
    }
  };
  int started = 0;
  {
    const int helpers = TakeHelperSlots(1, slots);
    const Helpers running(slots, helpers, work);
    started = running.Started();
    here(hereBody);  // on throwing, the helper is joined before the caller unwinds
  }
  if (started == 0) work(0);
  if (besideError) std::rethrow_exception(besideError);
}

void AtMost(int threads, void (*body)(void*), void* context) {
  struct Restore {
    int cap;
    ~Restore() { tCap = cap; }
  } restore{tCap};
  tCap = std::max(1, tCap > 0 ? std::min(tCap, threads) : threads);
  body(context);
}

}  // namespace parallel_detail

int ParallelThreads() {
  using oneapi::tbb::global_control;
  const int limit =
      static_cast<int>(global_control::active_value(global_control::max_allowed_parallelism));
  const int threads = std::max(1, std::min(SlotCount(), limit));
  return tCap > 0 ? std::min(threads, tCap) : threads;
}

int ParallelSlots() { return SlotCount(); }

int ParallelSlot() { return tSlot >= 0 ? tSlot : 0; }

}  // namespace vellicor
