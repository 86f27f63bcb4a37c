// The queue between a run's threads: its order and bound, its two ends, and that no
// thread stays blocked in it once it is stopped.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "apps/vellicor/pipeline/ThreadQueue.h"

namespace vellicor::cli {
namespace {

TEST(ThreadQueue, ItemsThatDoNotCountPassAFullQueueInOrder) {
  ThreadQueue<int> queue(1);
  ASSERT_TRUE(queue.Push(1));
  ASSERT_TRUE(queue.Push(2, false));  // would block this thread for ever if it counted
  ASSERT_TRUE(queue.Push(3, false));
  queue.Close();
  std::string seen;
  for (int item; queue.Pop(item);) seen += std::to_string(item);
  EXPECT_EQ(seen, "123");
}

TEST(ThreadQueue, ThreadsHandOnEveryItemInOrderThenTheEnd) {
  ThreadQueue<int> queue(1, 2);
  std::thread frames([&] {
    for (int i = 0; i < 2000; ++i) queue.Push(i);
    queue.Close();
  });
  std::thread audio([&] {
    for (int i = 0; i < 2000; ++i) queue.Push(-1 - i, false);
    queue.Close();
  });
  int nextFrame = 0, nextAudio = -1;
  bool inOrder = true;
  for (int item; queue.Pop(item);) {
    if (item >= 0) inOrder &= item == nextFrame++;
    else inOrder &= item == nextAudio--;
  }
  frames.join();
  audio.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(nextFrame, 2000);  // the end only once both producers closed
  EXPECT_EQ(nextAudio, -2001);
}

TEST(ThreadQueue, AProducersErrorComesAfterWhatItPushed) {
  ThreadQueue<int> queue(4);
  queue.Push(1);
  queue.Push(2);
  queue.Close(std::make_exception_ptr(std::runtime_error("source failed")));
  int item = 0;
  ASSERT_TRUE(queue.Pop(item));
  EXPECT_EQ(item, 1);
  ASSERT_TRUE(queue.Pop(item));
  EXPECT_EQ(item, 2);
  EXPECT_THROW(queue.Pop(item), std::runtime_error);
  EXPECT_THROW(queue.Pop(item), std::runtime_error) << "the end stays the failure";
}

TEST(ThreadQueue, StopWakesEveryBlockedThread) {
  // Stop must end every wait; one that stays blocked hangs the test.
  ThreadQueue<int> empty(1), full(1);
  full.Push(0);
  bool popped = true, pushed = true, room = true;
  std::thread consumer([&] {
    int item;
    popped = empty.Pop(item);
  });
  std::thread producer([&] { pushed = full.Push(1); });
  std::thread waiter([&] { room = full.WaitForRoom(); });
  while (empty.waiting() < 1 || full.waiting() < 2) std::this_thread::yield();
  empty.Stop();
  full.Stop();
  consumer.join();
  producer.join();
  waiter.join();
  EXPECT_FALSE(popped);
  EXPECT_FALSE(pushed);
  EXPECT_FALSE(room);
  int item;
  EXPECT_FALSE(full.Pop(item)) << "stopped, the queued item is not handed on";
  int dropped = 0;
  full.Drain([&](int&) { ++dropped; });
  EXPECT_EQ(dropped, 1);
}

}  // namespace
}  // namespace vellicor::cli
