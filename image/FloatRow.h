// Float samples in image memory are read and written by value through memcpy, never
// through a float* made from the image's bytes: a wrapped picture can sit at any
// address, where such a pointer is undefined behaviour, while a four-byte memcpy is
// defined everywhere and compiles to the very move a float load would be. Vector code
// loads and stores its registers the same way (__builtin_memcpy into the vector).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "image/KyImage.h"

namespace vellicor {

inline float LoadFloat(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void StoreFloat(uint8_t* p, float v) { std::memcpy(p, &v, sizeof v); }

// A register of floats from p and back, for any vector type (GCC's or an intrinsic
// one): the same memcpy, one unaligned vector move once compiled. By reference, so
// that no vector crosses a call whose convention depends on the instruction set.
template <typename V>
[[gnu::always_inline]] inline void LoadVector(V& v, const void* p) {
  __builtin_memcpy(&v, p, sizeof v);
}
template <typename V>
[[gnu::always_inline]] inline void StoreVector(void* p, const V& v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// The Float samples of one row (any channel count), indexed by sample.
template <typename Byte>
class BasicFloatRow {
 public:
  using Floats = std::conditional_t<std::is_const_v<Byte>, const float, float>;

  explicit BasicFloatRow(Byte* bytes) : bytes_(bytes) {}
  BasicFloatRow(const KyImage& image, int y) : bytes_(image.PixelAddress(0, y)) {}
  // Over plain floats (a scratch buffer), so that one loop can write either.
  explicit BasicFloatRow(Floats* floats) : bytes_(static_cast<Byte*>(static_cast<void*>(floats))) {}

  float operator[](std::ptrdiff_t i) const { return LoadFloat(bytes_ + 4 * i); }
  void Set(std::ptrdiff_t i, float v) const
    requires(!std::is_const_v<Byte>)
  {
    StoreFloat(bytes_ + 4 * i, v);
  }
  // Where sample i starts, for vector loads and stores.
  Byte* At(std::ptrdiff_t i) const { return bytes_ + 4 * i; }
  // The row from sample i on.
  BasicFloatRow From(std::ptrdiff_t i) const { return BasicFloatRow(At(i)); }

 private:
  Byte* bytes_;
};

using FloatRow = BasicFloatRow<uint8_t>;
using ConstFloatRow = BasicFloatRow<const uint8_t>;

}  // namespace vellicor
