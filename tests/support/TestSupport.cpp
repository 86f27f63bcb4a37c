#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vellicor::test {

void FillRandom(KyImage& image, unsigned seed, float range) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(0.0f, range);
  std::vector<float> v(static_cast<size_t>(image.channels));
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      for (float& s : v) s = image.pixelType == Float ? dist(rng) : std::floor(dist(rng));
      image.SetPixel(x, y, v.data());
    }
}

bool SameBytes(const KyImage& a, const KyImage& b) {
  for (int y = 0; y < a.height; ++y) {
    if (std::memcmp(a.PixelAddress(0, y), b.PixelAddress(0, y),
                    static_cast<size_t>(a.bytesPerPixel) * static_cast<size_t>(a.width)) != 0) {
      return false;
    }
  }
  return true;
}

void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  // An empty value removes the variable from the C runtime's environment.
  const int failed = _putenv_s(name, value != nullptr ? value : "");
#else
  const int failed = value != nullptr ? setenv(name, value, 1) : unsetenv(name);
#endif
  ASSERT_EQ(failed, 0) << name;
}

std::string CaseName(std::string_view words) {
  std::string name;
  const auto digit = [&](std::size_t i) {
    return i < words.size() && words[i] >= '0' && words[i] <= '9';
  };
  bool wordStart = true;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const char c = words[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter || digit(i)) {
      name += wordStart && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      wordStart = false;
    } else if (c == '.' && i > 0 && digit(i - 1) && digit(i + 1)) {
      name += 'p';  // 29.97 is one number
    } else if (c != '\'') {  // "MLT's" is one word
      wordStart = true;
    }
  }
  return name;
}

std::string NumberName(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  std::string name;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '-') {
      name += "Minus";
    } else if (*c == '.') {
      name += 'p';
    } else if (*c == '+') {
      continue;
    } else {
      name += *c;
    }
  }
  return name;
}

std::string OutputPath(const std::string& fileName) {
  const char* dir = std::getenv("VELLICOR_TEST_OUTPUT");
  return dir != nullptr && *dir != '\0' ? std::string(dir) + "/" + fileName : fileName;
}

}  // namespace vellicor::test
