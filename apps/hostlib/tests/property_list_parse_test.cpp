/*
 * Checks the property-list parser and the module constructor against the list linked into the test
 * binary. Each test takes its own copy of that list; the first reads it intact, while the others
 * overwrite single fields at fixed byte offsets and expect an EffectHostError whose text names the
 * damage. Those offsets depend on the order and size of the properties, so changing the list means
 * recomputing them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "apps/hostlib/EffectHost.h"
#include "host/Effect.h"
#include "host/PropertyList.h"

namespace vellicor::hostlib {
namespace {

std::vector<uint8_t> OurList() {
  return std::vector<uint8_t>(EffectPropertyList.bytes,
                              EffectPropertyList.bytes + kPropertyListSize);
}

TEST(ParsePropertyList, ReadsEveryProperty) {
  const std::vector<uint8_t> bytes = OurList();
  const PropertyList list = ParsePropertyList(bytes.data(), bytes.size());
  EXPECT_EQ(list.kind, kEffectKind);
  // Padding is part of the value: 8 letters and 7 spaces, 15 characters, come back untrimmed.
  EXPECT_EQ(list.name, "Vellicor       ");
  EXPECT_EQ(list.matchName, "Vellicor       ");
  EXPECT_EQ(list.category, "Quorvane Plug-ins");
  EXPECT_EQ(list.entryName, "main");
  EXPECT_EQ(list.pluginVersion, 2);
  EXPECT_EQ(list.interfaceMajor, 11);
  EXPECT_EQ(list.interfaceMinor, 6);
  EXPECT_EQ(list.version, 0x108000u);
  EXPECT_EQ(list.infoFlags, 0);
  EXPECT_EQ(list.globalFlags, 0x12u);
  EXPECT_EQ(list.extraFlags, 0u);
}

// Offsets into our list: the kind's data, the name's length byte, the entry point's data.
constexpr size_t kKindData = 26;
// The property's own length field, 12 bytes into the property that starts at 30. The string's
// length byte is separate and comes first in the data, at 46.
constexpr size_t kNameLengthField = 42;
constexpr size_t kNameData = 46;
constexpr size_t kEntryData = 114;

TEST(ParsePropertyList, MalformedListsAreRefusedWithAReason) {
  const std::vector<uint8_t> good = OurList();
  // Stops here if the layout has shifted, before the cases damage unrelated bytes. The kind is
  // stored low byte first, so it reads backwards.
  ASSERT_EQ(std::memcmp(&good[kKindData], "TKFe", 4), 0);
  ASSERT_EQ(std::memcmp(&good[kEntryData], "main", 4), 0);
  struct Case {
    const char* what;
    size_t size;
    void (*damage)(std::vector<uint8_t>&);
    const char* reason;
  };
  // Size 50 falls inside the name property, which spans bytes 30 to 61. Setting the third byte of
  // the little-endian length adds 65536 to it; a string length of 40 overruns the 16 data bytes.
  const Case cases[] = {
      {"shorter than its header", 6, [](std::vector<uint8_t>&) {}, "header"},
      {"truncated", 190, [](std::vector<uint8_t>&) {}, "fewer properties"},
      {"cut inside a property", 50, [](std::vector<uint8_t>&) {}, "ends inside"},
      {"length past the end", 274, [](std::vector<uint8_t>& b) { b[kNameLengthField + 2] = 1; },
       "longer than the list"},
      {"string longer than its property", 274,
       [](std::vector<uint8_t>& b) { b[kNameData] = 40; }, "longer than its property"},
      {"no entry point", 274, [](std::vector<uint8_t>& b) { b[kEntryData] = 0; }, "entry point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    try {
      // Only the size passed is cut; the vector stays whole.
      ParsePropertyList(bytes.data(), c.size);
      ADD_FAILURE() << "accepted";
    } catch (const EffectHostError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(EffectModule, ChecksKindAndVersionsOfALinkedInEffect) {
  std::vector<uint8_t> bytes = OurList();
  EXPECT_NO_THROW(EffectModule(&EffectMain, bytes.data(), bytes.size()));

  std::vector<uint8_t> notEffect = bytes;
  // Stored reversed, so the message shows FLTR.
  std::memcpy(&notEffect[kKindData], "RTLF", 4);
  try {
    EffectModule m(&EffectMain, notEffect.data(), notEffect.size());
    ADD_FAILURE() << "accepted";
  } catch (const EffectHostError& e) {
    EXPECT_NE(std::string(e.what()).find("not an effect (kind \"FLTR\""), std::string::npos)
        << e.what();
  }

  // eSVR data: major 99 asks for an interface this host does not have.
  std::vector<uint8_t> tooNew = bytes;
  // The 10-byte header, five whole properties, then the 16 bytes that precede this property's
  // data: 158.
  const size_t interfaceVersionData = 10 + 20 + 32 + 36 + 24 + 20 + 16;
  ASSERT_EQ(tooNew[interfaceVersionData], 11);
  // Only the major changes; the minor stays 6, hence 99.6 in the message.
  tooNew[interfaceVersionData] = 99;
  try {
    EffectModule m(&EffectMain, tooNew.data(), tooNew.size());
    ADD_FAILURE() << "accepted";
  } catch (const EffectHostError& e) {
    EXPECT_NE(std::string(e.what()).find("needs effect interface 99.6"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace vellicor::hostlib
