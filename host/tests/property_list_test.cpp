/*
 * Compares the property list built at compile time with a copy written out by hand, so an
 * unintended change to a key, length, value or padding byte is caught. A deliberate change to the
 * list must be made in the expected bytes too.
 */
#include "host/PropertyList.h"

#include <gtest/gtest.h>

#include <string>

namespace vellicor {
namespace {

// The list as a host reads it, property by property; four-character codes appear
// byte-reversed.
const std::string kExpected = std::string(
    "\x01\x00" "\x00\x00\x00\x00" "\x0b\x00\x00\x00"
    "MIB8" "dnik" "\0\0\0\0" "\x04\0\0\0" "TKFe"
    "MIB8" "eman" "\0\0\0\0" "\x10\0\0\0" "\x0f" "Vellicor       "
    "MIB8" "gtac" "\0\0\0\0" "\x14\0\0\0" "\x11" "Quorvane Plug-ins" "\0\0"
    "MIB8" "68xw" "\0\0\0\0" "\x08\0\0\0" "main\0\0\0\0"
    "MIB8" "RVPe" "\0\0\0\0" "\x04\0\0\0" "\x02\0\0\0"
    "MIB8" "RVSe" "\0\0\0\0" "\x04\0\0\0" "\x0b\0\x06\0"
    "MIB8" "REVe" "\0\0\0\0" "\x04\0\0\0" "\x00\x80\x10\x00"
    "MIB8" "FNIe" "\0\0\0\0" "\x02\0\0\0" "\0\0\0\0"
    "MIB8" "OLGe" "\0\0\0\0" "\x04\0\0\0" "\x12\0\0\0"
    "MIB8" "ANMe" "\0\0\0\0" "\x10\0\0\0" "\x0f" "Vellicor       "
    "MIB8" "LFea" "\0\0\0\0" "\x04\0\0\0" "\0\0\0\0",
    274);

TEST(PropertyList, MatchesTheRecordByteForByte) {
  ASSERT_EQ(sizeof EffectPropertyList.bytes, 274u);
  // The explicit length keeps the zero bytes inside the list, the first of which would otherwise
  // end the string.
  const std::string actual(reinterpret_cast<const char*>(EffectPropertyList.bytes), 274);
  for (size_t i = 0; i < 274; ++i) {
    // Going through uint8_t makes a failure print 0x80 as 128 rather than a negative number where
    // char is signed.
    ASSERT_EQ(static_cast<int>(static_cast<uint8_t>(actual[i])),
              static_cast<int>(static_cast<uint8_t>(kExpected[i])))
        << "byte " << i;
  }
}

}  // namespace
}  // namespace vellicor
