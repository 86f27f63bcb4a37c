// The entry point called directly, without a host library: the commands that need no
// host services and the records a careless host could send.
#include "host/Effect.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace vellicor {
namespace {

// Plays the host's formatString callback. vsnprintf never writes past size and returns the length
// the full text would need.
int Format(char* dest, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(dest, size, format, args);
  va_end(args);
  return n;
}

// Codes without a handler must answer success, including values far outside the command range.
TEST(EffectMain, CommandsItDoesNotHandleChangeNothing) {
  HostCallbacks cb{};
  HostInData in{};
  in.callbacks = &cb;
  HostOutData out;
  // A non-zero pattern makes any write to the record show up, even one that stores zeros.
  std::memset(&out, 0x5a, sizeof out);
  HostOutData before = out;
  for (const int32_t code : {2, 9, 10, 12, 14, 15, 100, -1}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(EffectMain(code, &in, &out, nullptr, nullptr), kHostOk);
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
  }
}

TEST(EffectMain, GlobalSetupAnswersVersionAndAddsFlags) {
  HostOutData out{};
  // A flag set beforehand shows that setup adds its own bits instead of assigning: 0x100 with 0x12
  // gives 0x112. The version word and 0x12 must equal the ones in the property list, which
  // property_list_test.cpp pins.
  out.outFlags = 0x100;
  EXPECT_EQ(EffectMain(kCmdGlobalSetup, nullptr, &out, nullptr, nullptr), kHostOk);
  EXPECT_EQ(out.version, 0x108000u);
  EXPECT_EQ(out.outFlags, 0x112u);
}

// The message is two lines parted by one carriage return. The first is pinned exactly; the notice
// only has to be non-empty, so its wording can change freely.
TEST(EffectMain, AboutTextIsNameVersionAndNotice) {
  HostCallbacks cb{};
  cb.formatString = &Format;
  HostInData in{};
  in.callbacks = &cb;
  HostOutData out{};
  ASSERT_EQ(EffectMain(kCmdAbout, &in, &out, nullptr, nullptr), kHostOk);
  const std::string text = out.message;
  const size_t cr = text.find('\r');
  // Must stop the test here: with npos, cr + 1 would wrap to 0 and the checks below would look at
  // the whole text.
  ASSERT_NE(cr, std::string::npos);
  EXPECT_EQ(text.substr(0, cr), "Vellicor, v2.1");
  EXPECT_FALSE(text.substr(cr + 1).empty());
  EXPECT_EQ(text.find('\r', cr + 1), std::string::npos);
}

// Commands that need a record or a callback fail cleanly when it is null, while those with nothing
// to do succeed.
TEST(EffectMain, MissingRecordsAreRefusedNotFollowed) {
  HostOutData out{};
  // The callback table exists but each entry is null, so this covers a different check from a null
  // inData or a null table.
  HostCallbacks none{};
  HostInData bare{};
  bare.callbacks = &none;
  EXPECT_EQ(EffectMain(kCmdAbout, nullptr, &out, nullptr, nullptr), kHostErrFailed);
  EXPECT_EQ(EffectMain(kCmdAbout, &bare, &out, nullptr, nullptr), kHostErrFailed);
  // Global setup needs no input record, as the test above shows, but it has to have somewhere to
  // write its answer.
  EXPECT_EQ(EffectMain(kCmdGlobalSetup, nullptr, nullptr, nullptr, nullptr), kHostErrFailed);
  EXPECT_EQ(EffectMain(kCmdParamsSetup, &bare, &out, nullptr, nullptr), kHostErrFailed);
  EXPECT_EQ(EffectMain(kCmdSequenceSetup, &bare, &out, nullptr, nullptr), kHostErrFailed);
  EXPECT_EQ(EffectMain(kCmdRender, &bare, &out, nullptr, nullptr), kHostErrFailed);
  EXPECT_EQ(EffectMain(kCmdRender, nullptr, nullptr, nullptr, nullptr), kHostErrFailed);
  // Without sequence data there is nothing to set down or reset.
  EXPECT_EQ(EffectMain(kCmdSequenceSetdown, &bare, &out, nullptr, nullptr), kHostOk);
  EXPECT_EQ(EffectMain(kCmdSequenceFlatten, nullptr, nullptr, nullptr, nullptr), kHostOk);
  EXPECT_EQ(EffectMain(kCmdUserChangedParam, &bare, &out, nullptr, nullptr), kHostOk);
  EXPECT_EQ(EffectMain(kCmdGlobalSetdown, nullptr, nullptr, nullptr, nullptr), kHostOk);
}

}  // namespace
}  // namespace vellicor
