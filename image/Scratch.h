// The scratch pool: float work buffers lent from 32 reusable slots, so a filter run
// on every frame allocates only until its buffers have reached their working sizes.
// Buffers only grow; their contents are undefined when handed out. Every pass gives
// back what it took before it returns. Process-wide, no locks.
#pragma once

#include <cstddef>

namespace vellicor {

inline constexpr int kScratchSlots = 32;

// A buffer of at least `count` floats, or null when all slots are in use.
// Throws KyErr 1 when memory runs out (the slot stays free).
float* AcquireScratch(std::size_t count);
// Frees the slot holding `buffer`; a pointer the pool did not hand out is ignored.
void ReleaseScratch(const float* buffer);
// Frees every buffer and empties all slots.
void FreeAllScratch();

// Borrows a scratch buffer for one scope.
class ScratchBuffer {
 public:
  explicit ScratchBuffer(std::size_t count) : buffer_(AcquireScratch(count)) {}
  ~ScratchBuffer() { ReleaseScratch(buffer_); }
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  float* get() const { return buffer_; }
  explicit operator bool() const { return buffer_ != nullptr; }

 private:
  float* buffer_;
};

}  // namespace vellicor
