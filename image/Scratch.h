// The scratch pool: float work buffers lent from 32 reusable slots, so a filter run
// on every frame allocates only until its buffers have reached their working sizes.
// Buffers only grow; their contents are undefined when handed out. Every pass gives
// back what it took before it returns. Process-wide, behind one lock. Passes borrow through
// ScratchBuffer; the bare Acquire/Release pair is for warming the pool.
#pragma once

#include <cstddef>

#include "image/KyImage.h"

namespace vellicor {

inline constexpr int kScratchSlots = 32;

// A buffer of at least `count` floats, or null when all slots are in use.
// Throws KyErr 1 when memory runs out (the slot stays free).
float* AcquireScratch(std::size_t count);
// Frees the slot holding `buffer`; a pointer the pool did not hand out is ignored.
void ReleaseScratch(const float* buffer);
// Frees every buffer and empties all slots.
void FreeAllScratch();

// Borrows a buffer of at least `count` floats (at least one) for one scope: from the
// pool, or from the allocator when every slot is taken, so a pass never runs without
// its buffer and get() is never null. Throws KyErr 1 when memory runs out.
class ScratchBuffer {
 public:
  explicit ScratchBuffer(std::size_t count) {
    if (count == 0) count = 1;
    buffer_ = AcquireScratch(count);
    if (buffer_ == nullptr) {
      if (count > static_cast<std::size_t>(-1) / sizeof(float)) throw KyErrMemory;
      buffer_ = static_cast<float*>(AllocOrThrow(count * sizeof(float)));
      pooled_ = false;
    }
  }
  ~ScratchBuffer() {
    if (pooled_) {
      ReleaseScratch(buffer_);
    } else {
      FreeMemory(buffer_);
    }
  }
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;

  float* get() const { return buffer_; }

 private:
  float* buffer_ = nullptr;
  bool pooled_ = true;
};

}  // namespace vellicor
