#include "image/Scratch.h"

#include <cstring>
#include <mutex>

#include "image/KyImage.h"

namespace vellicor {

namespace {

struct Slot {
  float* buffer = nullptr;
  std::size_t capacity = 0;
  bool inUse = false;
};

struct Pool {
  Slot slots[kScratchSlots];
  // Emptied again when the program is unloaded.
  ~Pool() { FreeAllScratch(); }
};

Pool gPool;
// Passes running beside each other (the flow beside the frame's analysis) borrow at
// the same time; the pieces of a split never borrow.
std::mutex gPoolLock;

}  // namespace

float* AcquireScratch(std::size_t count) {
  const std::lock_guard<std::mutex> hold(gPoolLock);
  for (Slot& slot : gPool.slots) {
    if (!slot.inUse && slot.buffer != nullptr && slot.capacity >= count) {
      slot.inUse = true;
      return slot.buffer;
    }
  }
  for (Slot& slot : gPool.slots) {
    if (slot.inUse) continue;
    if (slot.buffer == nullptr || slot.capacity < count) {
      if (count > static_cast<std::size_t>(-1) / sizeof(float)) throw KyErrMemory;
      float* grown = static_cast<float*>(AllocOrThrow(count * sizeof(float)));
      if (slot.buffer != nullptr) {
        std::memcpy(grown, slot.buffer, slot.capacity * sizeof(float));
        FreeMemory(slot.buffer);
      }
      slot.buffer = grown;
      slot.capacity = count;
    }
    slot.inUse = true;
    return slot.buffer;
  }
  return nullptr;
}

void ReleaseScratch(const float* buffer) {
  if (buffer == nullptr) return;
  const std::lock_guard<std::mutex> hold(gPoolLock);
  for (Slot& slot : gPool.slots) {
    if (slot.buffer == buffer) slot.inUse = false;
  }
}

void FreeAllScratch() {
  const std::lock_guard<std::mutex> hold(gPoolLock);
  for (Slot& slot : gPool.slots) {
    FreeMemory(slot.buffer);
    slot = Slot{};
  }
}

}  // namespace vellicor
