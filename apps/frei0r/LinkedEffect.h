// The plug-in linked into this module, as our host library sees a loaded module.
#pragma once

namespace vellicor::hostlib {
class EffectModule;
}

namespace vellicor::frei0r {

// Made on first use from the plug-in's entry point and property list; lives as long
// as the process.
const hostlib::EffectModule& LinkedEffect();

}  // namespace vellicor::frei0r
