// The contract between a compositing host and an effect module: the records the host
// hands to the module's entry point, the callbacks it offers, the command codes and the
// property list through which a host finds the entry point without running any code.
//
// Plain C-compatible records so that a host written in any language can fill them.
// The host owns every record and every memory handle; the module only reads and
// writes fields and calls back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellicor {

// ---------------------------------------------------------------------------------
// Error codes returned by the entry point and the host's callbacks.
using HostErr = int32_t;
inline constexpr HostErr kHostOk = 0;
inline constexpr HostErr kHostErrFailed = 4;      // the command could not be carried out
inline constexpr HostErr kHostErrNoMemory = 512;  // the host gave no memory

// Command codes of the entry point. Codes not listed here (2, 9, 10, 12 and anything
// above 13) are events the effect does not handle: it answers 0 and changes nothing.
enum HostCommand : int32_t {
  kCmdAbout = 0,
  kCmdGlobalSetup = 1,
  kCmdGlobalSetdown = 3,
  kCmdParamsSetup = 4,
  kCmdSequenceSetup = 5,
  kCmdSequenceResetup = 6,
  kCmdSequenceFlatten = 7,
  kCmdSequenceSetdown = 8,
  kCmdRender = 11,
  kCmdUserChangedParam = 13,
};

// ---------------------------------------------------------------------------------
// Opaque host objects.
struct HostEffectRefOpaque;
using HostEffectRef = HostEffectRefOpaque*;  // identifies the effect instance to the host
struct HostMemoryOpaque;
using HostHandle = HostMemoryOpaque*;        // relocatable host memory; null = none

// A frame: four 8-bit channels per pixel in the order alpha, red, green, blue, rows
// top-down, `rowBytes` between the starts of two rows.
struct HostFrame {
  uint8_t* pixels;
  int32_t width;
  int32_t height;
  int32_t rowBytes;
};

// ---------------------------------------------------------------------------------
// Parameters. Fixed-point values are 16.16 (65536 = 1.0); popup values count from 1.
enum HostParamType : int32_t {
  kParamLayer = 0,     // the input frame; always parameter 0
  kParamSlider = 2,    // fixed-point slider
  kParamCheckbox = 4,
  kParamPopup = 7,
};

// Parameter flag: send kCmdUserChangedParam after every user change of the parameter.
inline constexpr int32_t kParamFlagNotifyChange = 0x40;
// Change flag: the effect changed the parameter's value; the host must show it.
inline constexpr int32_t kParamChangedValue = 1;

inline constexpr int kHostNameSize = 32;
inline constexpr int kHostSliderTextSize = 32;

struct HostSliderParam {
  int32_t value;
  int32_t validMin, validMax;
  int32_t sliderMin, sliderMax;
  int32_t defaultValue;
  int16_t precision;     // decimals shown
  int16_t displayFlags;
  char valueText[kHostSliderTextSize];    // empty: the host formats the value
  char description[kHostSliderTextSize];  // empty: no unit text
};

struct HostPopupParam {
  int32_t value;           // 1..count
  int32_t count;
  int32_t defaultValue;
  const char* choices;     // "first|second|third"; valid for the add-parameter call only
};

struct HostCheckboxParam {
  int32_t value;           // 0 or 1
  int32_t defaultValue;
  const char* label;       // text beside the box; valid for the add-parameter call only
};

struct HostParamDef {
  int32_t type;            // HostParamType
  char name[kHostNameSize];
  int32_t flags;           // kParamFlag...
  int32_t changeFlags;     // kParamChanged...; written by the effect
  union {
    HostFrame layer;
    HostSliderParam slider;
    HostPopupParam popup;
    HostCheckboxParam checkbox;
  } u;
};

// ---------------------------------------------------------------------------------
// Host services. Every callback that needs to know the instance gets the effect ref.
struct HostCallbacks {
  // printf-style formatting into dest, at most destSize bytes including the zero.
  int (*formatString)(char* dest, size_t destSize, const char* format, ...);
  // Copies src into dest, truncated to destSize - 1 characters and zero-terminated.
  void (*copyString)(char* dest, size_t destSize, const char* src);

  // Declares one parameter, appended at the end when index is -1. The host copies
  // what it needs. Returns kHostOk or the host's refusal.
  HostErr (*addParameter)(HostEffectRef ref, int32_t index, const HostParamDef* def);

  // Progress of the current command: current out of maximum. A non-zero answer asks
  // the effect to stop; an effect may ignore it.
  HostErr (*progress)(HostEffectRef ref, int32_t current, int32_t maximum);

  // Memory handles. newHandle gives null when the host has no memory. lockHandle gives
  // the address of the handle's memory, valid until unlockHandle; locks nest.
  // disposeHandle frees a handle whether locked or not.
  HostHandle (*newHandle)(HostEffectRef ref, uint64_t size);
  void* (*lockHandle)(HostEffectRef ref, HostHandle handle);
  void (*unlockHandle)(HostEffectRef ref, HostHandle handle);
  void (*disposeHandle)(HostEffectRef ref, HostHandle handle);
};

// What the host tells the effect with every command.
struct HostInData {
  const HostCallbacks* callbacks;
  HostEffectRef effectRef;
  uint16_t interfaceMajor;  // the host's effect-interface version
  uint16_t interfaceMinor;
  int32_t currentTime;      // host time of the frame being rendered
  int32_t timeStep;         // host time from this frame to the next
  int32_t quality;          // 1 = high, 0 = draft
  HostHandle sequenceData;  // the sequence's state, or null
};

inline constexpr int kHostMessageSize = 256;

// What the effect answers. The host presets every field (sequenceData to the current
// handle, outFlags to its defaults) and reads them back after the command.
struct HostOutData {
  uint32_t version;         // the effect's version word
  uint32_t outFlags;
  int32_t parameterCount;   // including the input layer
  HostHandle sequenceData;
  char message[kHostMessageSize];
};

// The entry point: command, in-data, out-data, the parameter array (index 0 is the
// input layer) and the output frame. params and output may be null for commands that
// do not use them.
extern "C" {
typedef HostErr (*HostEntryPoint)(int32_t command, HostInData* inData, HostOutData* outData,
                                  HostParamDef** params, HostFrame* output);
}

// Packed version word: major in bits 19.., minor in 15..18, fix level 11..14,
// stage 9..10, build 0..8.
constexpr uint32_t HostVersionWord(uint32_t major, uint32_t minor, uint32_t fix = 0,
                                   uint32_t stage = 0, uint32_t build = 0) {
  return (major << 19) | (minor << 15) | (fix << 11) | (stage << 9) | build;
}

// ---------------------------------------------------------------------------------
// The property list. A module carries it as data so that a host can read it without
// running any of the module's code: on Linux as the exported object `kPropertyListSymbol`
// placed in its own ELF section `kPropertyListSection` (whose contents are exactly the
// list: `objcopy -O binary --only-section=...` gives a file a Windows resource script
// can embed as type "PiPL", id 16000, language 1033).
//
// Layout, little-endian: int16 1, int32 list version 0, int32 property count; then per
// property: vendor code, key (four-character codes stored as little-endian 32-bit
// numbers, so "8BIM" is the bytes "MIB8"), int32 id 0, int32 data length, the data
// zero-padded to a multiple of 4.
inline constexpr const char* kPropertyListSymbol = "EffectPropertyList";
inline constexpr const char* kPropertyListSection = ".effect_plist";
inline constexpr int kPropertyListResourceId = 16000;
inline constexpr int kPropertyListLanguage = 1033;

// A four-character code as the 32-bit number it is stored as: 'e','F','K','T' gives
// 0x65464B54, whose little-endian bytes are "TKFe".
constexpr uint32_t FourCharCode(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

inline constexpr uint32_t kPropertyVendor = FourCharCode("8BIM");
inline constexpr uint32_t kPropertyKind = FourCharCode("kind");        // 4 bytes: effect kind
inline constexpr uint32_t kPropertyName = FourCharCode("name");        // length-prefixed string
inline constexpr uint32_t kPropertyCategory = FourCharCode("catg");    // length-prefixed string
inline constexpr uint32_t kPropertyEntryX86 = FourCharCode("wx86");    // zero-terminated name
inline constexpr uint32_t kPropertyPluginVersion = FourCharCode("ePVR");  // int32
inline constexpr uint32_t kPropertyInterfaceVersion = FourCharCode("eSVR");  // int16 major, minor
inline constexpr uint32_t kPropertyVersion = FourCharCode("eVER");     // int32 version word
inline constexpr uint32_t kPropertyInfoFlags = FourCharCode("eINF");   // int16
inline constexpr uint32_t kPropertyGlobalFlags = FourCharCode("eGLO"); // int32 out flags
inline constexpr uint32_t kPropertyMatchName = FourCharCode("eMNA");   // length-prefixed string
inline constexpr uint32_t kPropertyExtraFlags = FourCharCode("aeFL");  // int32
inline constexpr uint32_t kEffectKind = FourCharCode("eFKT");

// The property-list layout version and the effect-interface version this host
// interface describes; a host refuses modules that ask for more.
inline constexpr int32_t kHostPluginVersion = 2;
inline constexpr uint16_t kHostInterfaceMajor = 13;
inline constexpr uint16_t kHostInterfaceMinor = 0;

// The records a 32-bit host hands over, laid out by natural alignment: a host built by
// another compiler fills them at these sizes, so a build whose layout differs would
// read the wrong fields.
static_assert(sizeof(void*) != 4 || sizeof(HostFrame) == 16);
static_assert(sizeof(void*) != 4 || sizeof(HostParamDef) == 136);
static_assert(sizeof(void*) != 4 || sizeof(HostCallbacks) == 32);
static_assert(sizeof(void*) != 4 || sizeof(HostInData) == 28);
static_assert(sizeof(void*) != 4 || sizeof(HostOutData) == 272);

}  // namespace vellicor
