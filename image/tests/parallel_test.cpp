// The splits of image/Parallel.h, on oneTBB's pool or (the ThreadSanitizer build) on
// threads of their own: the same pieces on any number of threads, slots that no two
// threads use at once, exceptions carried back to the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "image/KyImage.h"
#include "image/Parallel.h"
#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

constexpr int kThreadCounts[] = {1, 2, 3, 8};

TEST(ParallelFor, RunsEveryPieceOnceWhateverTheThreads) {
  const std::pair<int, int> splits[] = {{1, 1}, {7, 3}, {1000, 7}, {100, 100}, {101, 100}, {64, 1}};
  for (const int threads : kThreadCounts) {
    const test::ThreadLimit limit(threads);
    for (const auto& [count, grain] : splits) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, " << count << " by " << grain);
      std::vector<std::atomic<int>> hits(count);
      std::mutex lock;
      std::set<std::pair<int, int>> pieces;
      ParallelFor(count, grain, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) hits[i].fetch_add(1);
        const std::lock_guard<std::mutex> hold(lock);
        pieces.insert({begin, end});
      });
      std::set<std::pair<int, int>> expected;
      for (int begin = 0; begin < count; begin += grain) {
        expected.insert({begin, std::min(count, begin + grain)});
      }
      EXPECT_EQ(pieces, expected);
      for (int i = 0; i < count; ++i) EXPECT_EQ(hits[i].load(), 1) << i;
    }
  }
}

// Pieces keep work in buffers made per slot: two threads must never hold one slot at
// once, in nested splits and beside one another too (one thread may come back to its
// slot in a piece nested in its own).
TEST(ParallelFor, NoTwoThreadsShareASlot) {
  std::mutex lock;
  std::map<int, std::pair<std::thread::id, int>> holders;  // slot: thread, depth
  std::atomic<int> shared{0}, outOfRange{0};
  const auto hold = [&](const auto& inside) {
    const int slot = ParallelSlot();
    if (slot < 0 || slot >= ParallelSlots()) outOfRange.fetch_add(1);
    const std::thread::id me = std::this_thread::get_id();
    {
      const std::lock_guard<std::mutex> guard(lock);
      auto& [holder, depth] = holders[slot];
      if (depth > 0 && holder != me) shared.fetch_add(1);
      holder = me;
      ++depth;
    }
    inside();
    const std::lock_guard<std::mutex> guard(lock);
    --holders[slot].second;
  };
  auto split = [&] {
    ParallelFor(48, 1, [&](int, int) {
      hold([&] { ParallelFor(16, 2, [&](int, int) { hold([] {}); }); });
    });
  };
  for (const int threads : kThreadCounts) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    const test::ThreadLimit limit(threads);
    for (int round = 0; round < 5; ++round) RunBeside(split, split);
  }
  EXPECT_EQ(shared.load(), 0);
  EXPECT_EQ(outOfRange.load(), 0);
}

TEST(ParallelFor, ThrowsAgainWhatAPieceOrASideThrew) {
  for (const int threads : kThreadCounts) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    const test::ThreadLimit limit(threads);
    std::atomic<int> ran{0};
    EXPECT_THROW(ParallelFor(100, 1,
                             [&](int begin, int) {
                               ran.fetch_add(1);
                               if (begin == 37) throw KyErrMemory;
                             }),
                 KyErr);
    EXPECT_GE(ran.load(), 1);

    bool besideRan = false;
    bool hereRan = false;
    RunBeside([&] { hereRan = true; }, [&] { besideRan = true; });
    EXPECT_TRUE(hereRan && besideRan);
    const auto thrown = [](auto here, auto beside) {
      try {
        RunBeside(here, beside);
      } catch (KyErr e) {
        return static_cast<int>(e);
      }
      return 0;
    };
    EXPECT_EQ(thrown([] { throw KyErrFile; }, [] {}), KyErrFile);
    EXPECT_EQ(thrown([] {}, [] { throw KyErrBrushes; }), KyErrBrushes);
    EXPECT_EQ(thrown([] { throw KyErrFile; }, [] { throw KyErrBrushes; }), KyErrFile);
  }
}

// A capped stretch runs on the calling thread, its splits (nested ones too) on no more
// threads than the cap, every piece once with slots in range, and what it throws comes
// back out; outside it the pool is whole again.
TEST(WithThreadsAtMost, CapsTheSplitsInsideOnTheCallingThread) {
  for (const int threads : kThreadCounts) {
    const test::ThreadLimit limit(threads);
    const int before = ParallelThreads();
    for (const int cap : {1, 2, 3}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, at most " << cap);
      const std::thread::id caller = std::this_thread::get_id();
      std::thread::id ranOn;
      std::atomic<int> tooMany{0}, outOfRange{0};
      std::vector<std::atomic<int>> hits(300);
      WithThreadsAtMost(cap, [&] {
        ranOn = std::this_thread::get_id();
        EXPECT_LE(ParallelThreads(), std::min(cap, before));
        ParallelFor(30, 1, [&](int begin, int) {
          ParallelFor(10, 3, [&](int b, int e) {
            if (ParallelThreads() > cap) tooMany.fetch_add(1);
            if (ParallelSlot() < 0 || ParallelSlot() >= ParallelSlots()) outOfRange.fetch_add(1);
            for (int i = b; i < e; ++i) hits[begin * 10 + i].fetch_add(1);
          });
        });
      });
      EXPECT_EQ(ranOn, caller);
      EXPECT_EQ(tooMany.load(), 0);
      EXPECT_EQ(outOfRange.load(), 0);
      for (int i = 0; i < 300; ++i) EXPECT_EQ(hits[i].load(), 1) << i;
      EXPECT_THROW(WithThreadsAtMost(cap, [] { ParallelFor(8, 1, [](int, int) { throw KyErrFile; }); }),
                   KyErr);
      EXPECT_EQ(ParallelThreads(), before);
    }
  }
}

}  // namespace
}  // namespace vellicor
