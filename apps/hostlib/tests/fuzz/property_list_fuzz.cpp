// The property-list parser on any bytes: a list, or an EffectHostError saying what is
// wrong; a module made from the list is checked the same way.
#include <cstdlib>

#include "apps/hostlib/EffectHost.h"

namespace {
vellicor::HostErr NoEffect(int32_t, vellicor::HostInData*, vellicor::HostOutData*,
                           vellicor::HostParamDef**, vellicor::HostFrame*) {
  return vellicor::kHostOk;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellicor::hostlib;
  try {
    const PropertyList list = ParsePropertyList(data, size);
    if (list.name.size() > size || list.entryName.empty()) std::abort();
  } catch (const EffectHostError&) {
  }
  try {
    const EffectModule module(&NoEffect, data, size);
    if (module.propertyListBytes().size() != size) std::abort();
  } catch (const EffectHostError&) {
  }
  return 0;
}
