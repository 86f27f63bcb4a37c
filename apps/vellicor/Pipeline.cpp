/*
 * Moves a video through three overlapping stages joined by two bounded queues: a reader thread
 * decodes, the calling thread paints and a writer thread encodes. Audio packets skip the painter
 * and share the second queue with painted frames, so that queue has two producers. Frame buffers
 * come from one pool and return to it for reuse once written. A normal end travels downstream as
 * each producer signs off and its consumer empties the queue. An exception in a stage is stored
 * and both queues are aborted, which wakes whoever waits on them; both threads are joined before
 * the result or the error leaves.
 */
#include "apps/vellicor/Pipeline.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vellicor::cli {

namespace {

// A queue that blocks producers while it holds `capacity` frames (audio packets do not
// count: they are small and must not stall the reader) and consumers while it is empty.
template <typename Item>
class Queue {
 public:
  Queue(size_t capacity, int producers) : capacity_(capacity), producers_(producers) {}

  bool Push(Item item, bool counts) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With capacity 3 and three frames queued, a fourth frame waits here while an audio packet
    // goes straight in. An abort also ends the wait, so a blocked producer can leave.
    notFull_.wait(lock, [&] { return aborted_ || !counts || frames_ < capacity_; });
    if (aborted_) return false;
    frames_ += counts;
    items_.push_back({std::move(item), counts});
    notEmpty_.notify_one();
    return true;
  }
  // False once every producer is done and the queue is empty, or on abort.
  bool Pop(Item& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [&] { return aborted_ || !items_.empty() || producers_ == 0; });
    // After an abort this is false even with items left, which stay queued for Drain. Without one,
    // whatever is still queued when the last producer signs off is handed out first.
    if (aborted_ || items_.empty()) return false;
    item = std::move(items_.front().item);
    // The flag is read before pop_front destroys the entry; an audio packet subtracts 0.
    frames_ -= items_.front().counts;
    items_.pop_front();
    notFull_.notify_all();
    return true;
  }
  void ProducerDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    --producers_;
    // A consumer asleep on an empty queue would otherwise never see the count reach 0.
    notEmpty_.notify_all();
  }
  void Abort() {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }
  // Empties the queue, handing each item to `drop`.
  template <typename Drop>
  void Drain(Drop drop) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : items_) drop(entry.item);
    items_.clear();
    frames_ = 0;
  }

 private:
  struct Entry {
    Item item;
    bool counts;
  };
  std::mutex mutex_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<Entry> items_;
  size_t capacity_;
  size_t frames_ = 0;
  int producers_;
  bool aborted_ = false;
};

struct WriteItem {
  FramePtr painted;  // with `source`, a painted frame; else `packet` is audio
  FramePtr source;
  // A raw pointer that the item owns: the writer thread frees it after writing, and Drain frees
  // those left in the queue.
  AVPacket* packet = nullptr;
};

// The first failure of any thread wins; the others stop.
class Failure {
 public:
  void Set(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = error;
  }
  std::exception_ptr Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  std::mutex mutex_;
  std::exception_ptr error_;
};

}  // namespace

PipelineResult RunPipeline(FrameSource& source, const PaintFunction& paint, MediaWriter& writer,
                           const std::atomic<bool>& stop) {
  using Clock = std::chrono::steady_clock;
  auto begin = Clock::now();
  const VideoInfo& info = source.info();
  FramePool pool;
  Queue<FramePtr> toPaint(3, 1);
  Queue<WriteItem> toWrite(3, 2);  // producers: the reader (audio) and the painter
  Failure failure;
  PipelineResult result;
  std::atomic<bool> sourceEnded{false};

  auto abortAll = [&] {
    toPaint.Abort();
    toWrite.Abort();
  };

  std::thread reader([&] {
    AVPacket* packet = av_packet_alloc();
    try {
      // Tested inside the try, because an exception that escapes a thread's function terminates
      // the program; here it reaches the caller through `failure`.
      if (!packet) throw MediaError("out of memory reading the input");
      for (;;) {
        if (stop.load()) break;
        FramePtr frame = pool.Get(info.width, info.height);
        ReadResult r = source.Next(*frame, packet);
        if (r == ReadResult::kEnd) {
          sourceEnded = true;
          pool.Put(std::move(frame));
          break;
        }
        if (r == ReadResult::kFrame) {
          if (!toPaint.Push(std::move(frame), true)) break;
        } else {
          pool.Put(std::move(frame));
          WriteItem item;
          // The next read reuses `packet`, so the queue gets a clone of its own.
          item.packet = av_packet_clone(packet);
          av_packet_unref(packet);
          if (!item.packet) throw MediaError("out of memory reading the input");
          if (!toWrite.Push(std::move(item), false)) break;
        }
      }
    } catch (...) {
      failure.Set(std::current_exception());
      abortAll();
    }
    av_packet_free(&packet);
    // Reached on every way out of the loop, so that neither consumer waits for a reader that has
    // gone.
    toPaint.ProducerDone();
    toWrite.ProducerDone();
  });

  std::thread writerThread([&] {
    try {
      WriteItem item;
      while (toWrite.Pop(item)) {
        if (item.packet) {
          writer.WritePacket(item.packet);
          av_packet_free(&item.packet);
        } else {
          writer.WriteFrame(*item.painted, *item.source);
          pool.Put(std::move(item.painted));
          pool.Put(std::move(item.source));
          ++result.frames;
        }
      }
      // With nothing painted there is nothing to keep: the caller reports it.
      if (!failure.Get() && result.frames > 0) writer.Finish();
    } catch (...) {
      failure.Set(std::current_exception());
      abortAll();
    }
  });

  try {
    FramePtr input;
    while (toPaint.Pop(input)) {
      // After Ctrl-C frames still queued are dropped; what is painted gets written.
      if (stop.load()) {
        // Popping goes on instead of leaving the loop: it makes room for a reader blocked in Push,
        // which can then see `stop`.
        pool.Put(std::move(input));
        continue;
      }
      FramePtr output = pool.Get(info.width, info.height);
      auto t0 = Clock::now();
      paint(*input, *output, input->index);
      result.paintSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
      WriteItem item;
      item.painted = std::move(output);
      item.source = std::move(input);
      if (!toWrite.Push(std::move(item), true)) break;
    }
  } catch (...) {
    failure.Set(std::current_exception());
    abortAll();
  }
  // Has to come before the joins: without an abort, the writer's Pop ends only once both its
  // producers have signed off.
  toWrite.ProducerDone();
  reader.join();
  writerThread.join();
  toWrite.Drain([](WriteItem& item) { av_packet_free(&item.packet); });

  result.interrupted = stop.load() && !sourceEnded.load();
  result.wallSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
  // Thrown only after the joins, since destroying a std::thread that is still joinable terminates
  // the program.
  if (std::exception_ptr error = failure.Get()) std::rethrow_exception(error);
  return result;
}

}  // namespace vellicor::cli
