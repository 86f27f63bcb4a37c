/*
 * Fills and compares test images pixel by pixel or row by row, and reads or changes the process
 * environment for tests.
 */
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace vellicor::test {

// The generator starts afresh from the seed on each call, and one buffer of `channels` samples is
// reused for every pixel.
void FillRandom(KyImage& image, unsigned seed, float range) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(0.0f, range);
  std::vector<float> v(static_cast<size_t>(image.channels));
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      // Rounds down outside Float images: with range 256, a draw of 255.7 is stored as 255.
      for (float& s : v) s = image.pixelType == Float ? dist(rng) : std::floor(dist(rng));
      image.SetPixel(x, y, v.data());
    }
}

// Takes the size from `a` alone, so `b` must match it; bytes between rows are not compared.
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
  // A failed assertion returns from this function only; the calling test runs on.
  ASSERT_EQ(failed, 0) << name;
}

std::string OutputPath(const std::string& fileName) {
  const char* dir = std::getenv("VELLICOR_TEST_OUTPUT");
  // A variable set to an empty string counts as unset.
  return dir != nullptr && *dir != '\0' ? std::string(dir) + "/" + fileName : fileName;
}

}  // namespace vellicor::test
