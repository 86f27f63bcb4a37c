#include "tests/support/RefusingNew.h"

#include <cstdlib>
#include <new>

#include "image/FailPoint.h"

namespace vellicor::test {
namespace {
// Only on the thread that asked: worker threads of the thread pool allocate for
// themselves at moments of their own, and a refusal there ends the process.
thread_local bool tRefuseNew = false;
}  // namespace

void RefuseNewToo(bool on) { tRefuseNew = on; }

namespace {

void* Take(std::size_t bytes) noexcept {
  if (tRefuseNew && AllocationShouldFail()) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void* TakeOrThrow(std::size_t bytes) {
  void* p = Take(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace
}  // namespace vellicor::test

using vellicor::test::Take;
using vellicor::test::TakeOrThrow;

// Aligned forms are not replaced: nothing in the program asks for over-aligned objects.
void* operator new(std::size_t bytes) { return TakeOrThrow(bytes); }
void* operator new[](std::size_t bytes) { return TakeOrThrow(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return Take(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return Take(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
