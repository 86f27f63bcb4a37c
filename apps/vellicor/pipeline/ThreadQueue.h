// The one queue between threads of a run: the pipeline's stages and each read-ahead link
// hand their items on through it. Bounded, so that memory stays bounded whatever the run's
// length; and every wait in it ends when the other side goes away, so that no thread is
// left blocked by a stop (Ctrl-C) or a failure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

namespace vellicor::cli {

// Producers block while it holds `capacity` items that count (audio packets need not: they
// are small, and a frame downstream may wait on them); consumers block while it is empty.
// It ends in one of two ways:
// - Close, by each of its `producers`: consumers get what is queued, then the end; a
//   producer's error given to Close is thrown by Pop after the items pushed before it.
// - Stop, by anyone: every wait ends at once, pushes are refused and Pop reports the end
//   with items still queued (Drain hands them back).
// `waited`, where given, gathers the seconds a caller spent blocked.
template <typename Item>
class ThreadQueue {
 public:
  explicit ThreadQueue(size_t capacity, int producers = 1) : capacity_(capacity), producers_(producers) {}
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  // False, the item dropped, once stopped.
  bool Push(Item item, bool counts = true, double* waited = nullptr) {
    std::unique_lock<std::mutex> lock(mutex_);
    Wait(lock, notFull_, [&] { return stopped_ || !counts || counted_ < capacity_; }, waited);
    if (stopped_) return false;
    counted_ += counts;
    items_.push_back({std::move(item), counts});
    notEmpty_.notify_one();
    return true;
  }

  // Waits until an item that counts could be pushed without waiting; false once stopped.
  // A stage starts on its next item only then, so that it never sits on a finished one.
  bool WaitForRoom(double* waited = nullptr) {
    std::unique_lock<std::mutex> lock(mutex_);
    Wait(lock, notFull_, [&] { return stopped_ || counted_ < capacity_; }, waited);
    return !stopped_;
  }

  // The next item (true); false at the end: once stopped, or once every producer has closed
  // and nothing is left. Throws the error a producer closed with, after the items before it.
  bool Pop(Item& item, double* waited = nullptr) {
    std::unique_lock<std::mutex> lock(mutex_);
    Wait(lock, notEmpty_, [&] { return stopped_ || !items_.empty() || producers_ == 0; }, waited);
    if (stopped_) return false;
    if (items_.empty()) {
      if (error_) std::rethrow_exception(error_);
      return false;
    }
    item = std::move(items_.front().item);
    counted_ -= items_.front().counts;
    items_.pop_front();
    notFull_.notify_all();
    return true;
  }

  // One producer is done; with `error`, a failure that consumers get after what it pushed.
  void Close(std::exception_ptr error = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error && !error_) error_ = error;
    --producers_;
    notEmpty_.notify_all();
  }

  // Threads blocked in it now: for a test to know that a wait has begun.
  int waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }

  // Empties the queue, handing each item to `drop` (items that own what a destructor does
  // not free, such as audio packets).
  template <typename Drop>
  void Drain(Drop drop) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& entry : items_) drop(entry.item);
    items_.clear();
    counted_ = 0;
    notFull_.notify_all();
  }

 private:
  struct Entry {
    Item item;
    bool counts;
  };

  template <typename Ready>
  void Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Ready ready,
                   double* waited) {
    if (ready()) return;
    const auto t0 = std::chrono::steady_clock::now();
    ++waiting_;
    changed.wait(lock, ready);
    --waiting_;
    if (waited) *waited += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  std::mutex mutex_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<Entry> items_;
  const size_t capacity_;
  size_t counted_ = 0;  // items queued that count against the capacity
  int producers_;       // not yet closed
  bool stopped_ = false;
  std::exception_ptr error_;
  int waiting_ = 0;
};

}  // namespace vellicor::cli
