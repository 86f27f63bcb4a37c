// Objects the effect owns come from the library's throwing allocator and go back to it.
#pragma once

#include <new>
#include <utility>

#include "image/KyImage.h"

namespace vellicor {

template <typename T, typename... Args>
T* MakeOwned(Args&&... args) {
  void* memory = AllocOrThrow(sizeof(T));
  try {
    return new (memory) T(std::forward<Args>(args)...);
  } catch (...) {
    FreeMemory(memory);
    throw;
  }
}

template <typename T>
void DeleteOwned(T*& object) {
  if (object != nullptr) {
    object->~T();
    FreeMemory(object);
    object = nullptr;
  }
}

}  // namespace vellicor
