// What the Linux module shows the dynamic linker. The Windows library's exports are
// checked from its PE headers by scripts/test-windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "apps/hostlib/EffectHost.h"

namespace vellicor::hostlib {
namespace {

TEST(EffectModuleLoad, ExportsOnlyTheEntryPointAndThePropertyList) {
  const std::string command = "nm -D --defined-only '" + EffectModule::DefaultPath() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const size_t space = s.rfind(' ');
    names.insert(s.substr(space + 1));
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"main", "EffectPropertyList"}));
}

}  // namespace
}  // namespace vellicor::hostlib
