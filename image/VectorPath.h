// The one answer to "which compiled form of a vector loop runs".
//
// Hot loops are written once and compiled for the baseline every x86-64 has (SSE2)
// and, where it pays, again for AVX2 and for AVX-512 (F, BW, VL and DQ together).
// Every form does the scalar operations in the scalar order, so they all give the
// same bits; which one runs is only a matter of speed. Loops ask ActivePath() (or
// UseAvx2(), UseAvx512()) once per call, row, triangle or span, never per pixel.
//
// The processor is asked once per process. VELLICOR_VECTORS=baseline in the
// environment keeps every loop on its baseline form for the whole run (to rule the
// wide forms out when chasing a fault), VELLICOR_VECTORS=avx2 keeps them off AVX-512;
// ScopedVectorPath does the same for one scope, which is how the tests hold each form
// against its plain oracle.
#pragma once

#include <algorithm>
#include <atomic>

// The instruction sets of the wide forms, named once. A loop's AVX2 form is compiled
// with [[gnu::target(VELLICOR_AVX2_TARGET)]] and its AVX-512 form with
// [[gnu::target(VELLICOR_AVX512_TARGET)]]; MachinePath (VectorPath.cpp) asks the
// processor for these same features, so a form runs only where all its instructions
// do. Macros, as the attribute takes nothing but a string literal.
// VELLICOR_AVX512_FEATURES(F) applies F to each feature AVX-512 adds to AVX2.
#define VELLICOR_AVX512_FEATURES(F) F("avx512f") F("avx512bw") F("avx512vl") F("avx512dq")
#define VELLICOR_AVX2_TARGET "avx2"
#define VELLICOR_TARGET_ITEM(feature) "," feature
#define VELLICOR_AVX512_TARGET \
  VELLICOR_AVX2_TARGET VELLICOR_AVX512_FEATURES(VELLICOR_TARGET_ITEM)

namespace vellicor {

// Ordered: a cap allows its own form and every narrower one.
enum class VectorPath : int {
  Baseline = 0,  // SSE2, on every x86-64
  Avx2 = 1,
  Avx512 = 2,  // AVX-512 F, BW, VL and DQ, with the OS keeping the wide registers
};

namespace image_detail {
// The widest form the processor runs, capped by VELLICOR_VECTORS (VectorPath.cpp).
VectorPath MachinePath();
// The cap ScopedVectorPath sets; the widest form when none is in place.
inline std::atomic<int> gPathCap{static_cast<int>(VectorPath::Avx512)};
}  // namespace image_detail

// The widest form loops may take now.
inline VectorPath ActivePath() {
  static const VectorPath machine = image_detail::MachinePath();
  const int cap = image_detail::gPathCap.load(std::memory_order_relaxed);
  return static_cast<VectorPath>(std::min(static_cast<int>(machine), cap));
}

inline bool UseAvx2() { return ActivePath() >= VectorPath::Avx2; }
inline bool UseAvx512() { return ActivePath() >= VectorPath::Avx512; }

// Caps the forms loops may take until the end of the scope, then puts back the cap
// that was in place before (scopes nest). Meant for tests and start-up: set it while
// no pass is running on another thread.
class ScopedVectorPath {
 public:
  explicit ScopedVectorPath(VectorPath cap)
      : previous_(image_detail::gPathCap.exchange(static_cast<int>(cap))) {}
  ~ScopedVectorPath() { image_detail::gPathCap.store(previous_); }
  ScopedVectorPath(const ScopedVectorPath&) = delete;
  ScopedVectorPath& operator=(const ScopedVectorPath&) = delete;

 private:
  int previous_;
};

}  // namespace vellicor
