// Objects the library, the painter and the plug-in own come from the throwing allocator
// and go back to it, so running out of memory always surfaces as KyErr 1.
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
