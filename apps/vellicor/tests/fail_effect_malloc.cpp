// Preloaded into the program by the tests: malloc refuses, as when memory runs out (null,
// errno ENOMEM), every request of $VELLICOR_FAIL_EFFECT_MALLOC bytes or more that the
// effect module makes itself; every other caller gets its memory.
#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

std::size_t RefusedFrom() {
  static const std::size_t from = [] {
    const char* text = std::getenv("VELLICOR_FAIL_EFFECT_MALLOC");
    return text ? static_cast<std::size_t>(std::atoll(text)) : 0;
  }();
  return from;
}

bool FromTheEffect(void* caller) {
  Dl_info info;
  return dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
         std::strstr(info.dli_fname, "vellicor_effect") != nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* malloc(std::size_t size) {
  const std::size_t from = RefusedFrom();
  if (from > 0 && size >= from && FromTheEffect(__builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
