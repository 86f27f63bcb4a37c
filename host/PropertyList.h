// The property list the effect module carries, through which a host finds the entry
// point without running any of our code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellicor {

inline constexpr std::size_t kPropertyListSize = 274;

struct PropertyListBytes {
  uint8_t bytes[kPropertyListSize];
};

}  // namespace vellicor

// The one definition of the list: exported from the module under this name and kept in
// its own ELF section (host/HostInterface.h).
extern "C" const vellicor::PropertyListBytes EffectPropertyList;
