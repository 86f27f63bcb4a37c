/*
 * Redirects stderr for tests, fills and compares images, changes the environment, and builds case
 * names and output paths. A capture works on the descriptor: the constructor keeps a duplicate of
 * stderr's and points stderr at a temporary file, and Finish reverses this before reading the file
 * back. Thin wrappers cover the differing Windows and POSIX calls, so the capture code is written
 * once. Setup failures show up as GoogleTest failures, not as return values.
 */
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vellicor::test {

namespace {

#ifdef _WIN32
int Dup(int fd) { return _dup(fd); }
int Dup2(int from, int to) { return _dup2(from, to); }
int Close(int fd) { return _close(fd); }
int Descriptor(std::FILE* file) { return _fileno(file); }

// The C runtime's tmpfile makes its file in the root of the drive, where a user may not
// be allowed to write: a file of the temporary folder instead, removed by hand.
std::FILE* TemporaryFile(std::string& path) {
  char dir[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  // GetTempFileNameA with 0 as its number picks an unused name and creates the file, so fopen
  // below opens an existing empty one.
  if (GetTempPathA(sizeof dir, dir) == 0 || GetTempFileNameA(dir, "vel", 0, name) == 0) {
    return nullptr;
  }
  path = name;
  return std::fopen(name, "w+b");
}
#else
int Dup(int fd) { return dup(fd); }
int Dup2(int from, int to) { return dup2(from, to); }
int Close(int fd) { return close(fd); }
int Descriptor(std::FILE* file) { return fileno(file); }
std::FILE* TemporaryFile(std::string&) { return std::tmpfile(); }
#endif

}  // namespace

StderrCapture::StderrCapture() {
  file_ = TemporaryFile(path_);
  if (file_ == nullptr) {
    ADD_FAILURE() << "no temporary file to capture stderr in";
    return;
  }
  // Text still buffered from before the capture must leave through the old descriptor, or it would
  // land in the file.
  std::fflush(stderr);
  saved_ = Dup(Descriptor(stderr));
  if (saved_ < 0 || Dup2(Descriptor(file_), Descriptor(stderr)) < 0) {
    ADD_FAILURE() << "stderr cannot be sent to a file";
  }
}

std::string StderrCapture::Finish() {
  std::string text;
  // A null file_ means that setup failed or Finish already ran, so the destructor's call after an
  // explicit one does nothing.
  if (file_ == nullptr) return text;
  // Flushed while the descriptor still leads to the file; after the Dup2 below, buffered text
  // would miss the capture.
  std::fflush(stderr);
  if (saved_ >= 0) {
    Dup2(saved_, Descriptor(stderr));
    Close(saved_);
    saved_ = -1;
  }
  // stderr's duplicate shared this file's position, which the captured writes moved forward.
  std::rewind(file_);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
  std::fclose(file_);
  file_ = nullptr;
  if (!path_.empty()) std::remove(path_.c_str());
  return text;
}

void FillRandom(KyImage& image, unsigned seed, float range) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(0.0f, range);
  std::vector<float> v(static_cast<size_t>(image.channels));
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      // With a range of 256, a draw of 17.8 is stored as 17 unless the image is Float.
      for (float& s : v) s = image.pixelType == Float ? dist(rng) : std::floor(dist(rng));
      image.SetPixel(x, y, v.data());
    }
}

bool SameBytes(const KyImage& a, const KyImage& b) {
  for (int y = 0; y < a.height; ++y) {
    // Compares pixel bytes only, so padding at the end of a row cannot make images differ. The
    // sizes come from a alone.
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
      // Only a word's first character can be raised: "3d view" gives "3dView", as the digit
      // already used up the word start.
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
  // %g keeps six significant digits, so values differing only beyond them share a name; 1e-05
  // becomes "1eMinus05".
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
  // An empty variable counts as unset; otherwise the path would begin at the root.
  return dir != nullptr && *dir != '\0' ? std::string(dir) + "/" + fileName : fileName;
}

}  // namespace vellicor::test
