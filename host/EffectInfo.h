// Who the effect says it is: the values it answers and carries in its property list.
#pragma once

#include <cstdint>

#include "host/HostInterface.h"

namespace vellicor {

inline constexpr const char* kEffectProductName = "Vellicor";
// The name in the property list: the product name padded with blanks to 15 characters.
inline constexpr const char* kEffectListName = "Vellicor       ";
inline constexpr const char* kEffectCategory = "Quorvane Plug-ins";
inline constexpr int kEffectMajor = 2;
inline constexpr int kEffectMinor = 1;
inline constexpr uint32_t kEffectVersionWord = HostVersionWord(2, 1);  // 0x108000
inline constexpr uint32_t kEffectOutFlags = 0x12;
// The interface version the effect was written for.
inline constexpr uint16_t kEffectInterfaceMajor = 11;
inline constexpr uint16_t kEffectInterfaceMinor = 6;
// Hosts from this interface version on deliver and expect straight (not premultiplied)
// colour.
inline constexpr uint16_t kStraightAlphaInterface = 12;

}  // namespace vellicor
