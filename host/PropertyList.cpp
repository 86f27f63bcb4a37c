#include "host/PropertyList.h"

#include "host/EffectInfo.h"
#include "host/HostInterface.h"

namespace vellicor {
namespace {

// Writes the list at compile time, so the module carries it as plain bytes.
class ListWriter {
 public:
  constexpr explicit ListWriter(PropertyListBytes& out) : out_(out) {}

  constexpr void U8(uint32_t v) { out_.bytes[at_++] = static_cast<uint8_t>(v & 0xff); }
  constexpr void U16(uint32_t v) {
    U8(v);
    U8(v >> 8);
  }
  constexpr void U32(uint32_t v) {
    U16(v & 0xffff);
    U16(v >> 16);
  }
  // Zero-pads the current property's data to a multiple of 4 bytes.
  constexpr void PadTo4() {
    while ((at_ - dataStart_) % 4 != 0) U8(0);
  }
  // One property header; the caller writes `length` bytes of data next.
  constexpr void Begin(uint32_t key, uint32_t length) {
    U32(kPropertyVendor);
    U32(key);
    U32(0);
    U32(length);
    dataStart_ = at_;
  }
  // A string with a leading length byte, zero-padded to `length` bytes.
  constexpr void CountedString(uint32_t key, const char* text, uint32_t length) {
    uint32_t n = 0;
    while (text[n] != 0) ++n;
    Begin(key, length);
    U8(n);
    for (uint32_t i = 0; i < n; ++i) U8(static_cast<uint8_t>(text[i]));
    for (uint32_t i = n + 1; i < length; ++i) U8(0);
    PadTo4();
  }
  constexpr std::size_t size() const { return at_; }

 private:
  PropertyListBytes& out_;
  std::size_t at_ = 0;
  std::size_t dataStart_ = 0;
};

constexpr PropertyListBytes BuildPropertyList() {
  PropertyListBytes list{};
  ListWriter w(list);
  w.U16(1);   // resource layout
  w.U32(0);   // list version
  w.U32(11);  // property count

  w.Begin(kPropertyKind, 4);
  w.U32(kEffectKind);
  w.CountedString(kPropertyName, kEffectListName, 16);
  w.CountedString(kPropertyCategory, kEffectCategory, 20);
  w.Begin(kPropertyEntryX86, 8);
  const char entry[8] = {'m', 'a', 'i', 'n', 0, 0, 0, 0};
  for (const char c : entry) w.U8(static_cast<uint8_t>(c));
  w.Begin(kPropertyPluginVersion, 4);
  w.U32(kHostPluginVersion);
  w.Begin(kPropertyInterfaceVersion, 4);
  w.U16(kEffectInterfaceMajor);
  w.U16(kEffectInterfaceMinor);
  w.Begin(kPropertyVersion, 4);
  w.U32(kEffectVersionWord);
  w.Begin(kPropertyInfoFlags, 2);
  w.U16(0);
  w.PadTo4();
  w.Begin(kPropertyGlobalFlags, 4);
  w.U32(kEffectOutFlags);
  w.CountedString(kPropertyMatchName, kEffectListName, 16);
  w.Begin(kPropertyExtraFlags, 4);
  w.U32(0);

  // A list that does not fill the record exactly would not compile: the writer runs
  // past the array or the size check below fails.
  if (w.size() != kPropertyListSize) throw "property list size";
  return list;
}

}  // namespace
}  // namespace vellicor

// A Windows DLL exports nothing but `main` (vellicor.def): the build cuts the section
// out of this file's object and embeds it as a resource.
#ifdef _WIN32
#define VELLICOR_LIST_EXPORT
#else
#define VELLICOR_LIST_EXPORT visibility("default"),
#endif

extern "C" __attribute__((VELLICOR_LIST_EXPORT section(".effect_plist"), used))
constinit const vellicor::PropertyListBytes EffectPropertyList = vellicor::BuildPropertyList();
