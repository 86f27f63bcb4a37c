// Frames as the tool passes them between its threads: four 8-bit channels per pixel in
// the order alpha, red, green, blue, rows top-down, straight (not premultiplied) alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <mutex>
#include <vector>

#include "host/HostInterface.h"

namespace vellicor::cli {

// Frame memory with room to spare after the last pixel: swscale's packed-RGB loops load
// and store 8 bytes at a time and reach up to 7 bytes past the end of a tight frame.
template <class T>
struct SlackAllocator {
  using value_type = T;
  static constexpr std::size_t kSlackBytes = 64;
  SlackAllocator() = default;
  template <class U>
  SlackAllocator(const SlackAllocator<U>&) {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T) + kSlackBytes));
  }
  void deallocate(T* p, std::size_t) { ::operator delete(p); }
  template <class U>
  bool operator==(const SlackAllocator<U>&) const { return true; }
};

using FrameBytes = std::vector<uint8_t, SlackAllocator<uint8_t>>;

struct ArgbFrame {
  FrameBytes pixels;
  int width = 0;
  int height = 0;
  int64_t index = 0;     // frame number in the input, counting from 0
  int64_t pts = 0;       // when it is shown, in the source's time base, from the first painted
  int64_t duration = 0;  // how long, in the same units; 0 when not known

  int rowBytes() const { return width * 4; }
  uint8_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * rowBytes(); }
  const uint8_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * rowBytes(); }
  void Resize(int w, int h) {
    width = w;
    height = h;
    pixels.resize(static_cast<size_t>(w) * h * 4);
  }
  HostFrame View() { return HostFrame{pixels.data(), width, height, rowBytes()}; }
};

using FramePtr = std::unique_ptr<ArgbFrame>;

// Recycles frame buffers so that a steady stream of equal frames allocates nothing
// (a fresh multi-megabyte buffer per frame costs page faults on every frame).
class FramePool {
 public:
  FramePtr Get(int width, int height) {
    FramePtr frame;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        frame = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!frame) {
      frame = std::make_unique<ArgbFrame>();
      std::lock_guard<std::mutex> lock(mutex_);
      ++allocated_;
    }
    frame->Resize(width, height);
    return frame;
  }
  void Put(FramePtr frame) {
    if (!frame) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() < 16) free_.push_back(std::move(frame));
  }
  // Frames made so far: the most that were ever in use at once.
  int allocated() {
    std::lock_guard<std::mutex> lock(mutex_);
    return allocated_;
  }

 private:
  std::mutex mutex_;
  std::vector<FramePtr> free_;
  int allocated_ = 0;
};

}  // namespace vellicor::cli
