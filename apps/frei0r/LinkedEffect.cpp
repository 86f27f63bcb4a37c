#include "apps/frei0r/LinkedEffect.h"

#include "apps/hostlib/EffectHost.h"
#include "host/Effect.h"
#include "host/PropertyList.h"

namespace vellicor::frei0r {

const hostlib::EffectModule& LinkedEffect() {
  // Checked like a module loaded from a file: its property list, kind and versions.
  static const hostlib::EffectModule module(&EffectMain, EffectPropertyList.bytes,
                                            kPropertyListSize);
  return module;
}

}  // namespace vellicor::frei0r
