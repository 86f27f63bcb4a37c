// Float work buffers for the analysis passes: lent by the scratch pool, so a pass run
// on every frame allocates nothing once the pool is warm. When every slot of the pool
// is taken the buffer comes from the allocator instead, so a pass never runs without
// its buffer.
#pragma once

#include <cstddef>

#include "image/KyImage.h"
#include "image/Scratch.h"

namespace vellicor::analysis_detail {

class WorkBuffer {
 public:
  explicit WorkBuffer(std::size_t count) {
    if (count == 0) count = 1;
    buffer_ = AcquireScratch(count);
    if (buffer_ == nullptr) {
      if (count > static_cast<std::size_t>(-1) / sizeof(float)) throw KyErrMemory;
      buffer_ = static_cast<float*>(AllocOrThrow(count * sizeof(float)));
      owned_ = true;
    }
  }
  ~WorkBuffer() {
    if (owned_) {
      FreeMemory(buffer_);
    } else {
      ReleaseScratch(buffer_);
    }
  }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;

  float* get() const { return buffer_; }

 private:
  float* buffer_ = nullptr;
  bool owned_ = false;
};

// Float to int32 toward zero, as TruncToInt32 does, but inline for the inner loops.
inline int32_t TruncFast(float v) {
  return (v >= -2147483648.0f && v < 2147483648.0f) ? static_cast<int32_t>(v)
                                                      : static_cast<int32_t>(-2147483647 - 1);
}

}  // namespace vellicor::analysis_detail
