// Preloaded into the program by the tests: from the N-th call after main() begins on (N in
// $VELLICOR_FAIL_NEW_AT) every operator new throws std::bad_alloc, as when memory runs out.
// Counting starts at main() because nothing can catch a failure in a static constructor.
#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

using Main = int (*)(int, char**, char**);
Main gMain = nullptr;
bool gArmed = false;

int ArmedMain(int argc, char** argv, char** env) {
  gArmed = true;
  return gMain(argc, argv, env);
}

long FailAt() {
  static const long at = [] {
    const char* text = std::getenv("VELLICOR_FAIL_NEW_AT");
    return text ? std::atol(text) : 0L;
  }();
  return at;
}

long gCalls = 0;

void* Allocate(std::size_t size, std::size_t alignment) {
  long at = FailAt();
  if (gArmed && at > 0 && ++gCalls >= at) throw std::bad_alloc();
  if (size == 0) size = 1;
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

// The C library calls the program's main() through this; hand it ours instead.
extern "C" __attribute__((visibility("default"))) int __libc_start_main(
    Main main, int argc, char** argv, void (*init)(), void (*fini)(), void (*rtldFini)(),
    void* stackEnd) {
  using Start = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);
  auto start = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "__libc_start_main"));
  gMain = main;
  return start(ArmedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

void* operator new(std::size_t size) { return Allocate(size, 0); }
void* operator new[](std::size_t size) { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  return Allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return Allocate(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
