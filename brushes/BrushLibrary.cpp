/*
 * Wraps the packed static brush pixels in level images, groups them into one list per brush, and
 * copies those lists into a renderer's slots by family name. The family functions go through
 * Ready(), whose first call builds everything and turns the pixels to alpha-first order.
 * BrushLibrary sits on top of them: its constructor copies names and counts, RegisterFamily
 * records where a family's slots begin, and BrushSlot computes from that record. Its tables are
 * shifted by one against the family index, so family 0 lives in entry 1.
 */
#include "brushes/BrushLibrary.h"

#include <cstring>

#include "brushes/BrushData.h"
#include "image/Owned.h"

namespace vellicor {

namespace {

constexpr int kFamilies = brushdata::kFamilyCount;
constexpr const char* kFamilyNames[kFamilies] = {"oily", "chalk"};
constexpr int kFamilyBrushes[kFamilies] = {brushdata::kOilyCount, brushdata::kChalkCount};
constexpr int kImageCount = brushdata::TotalImages();

// Kept outside BuiltIns because a static whose constructor throws is constructed again on the next
// call, and a second rotation would scramble bytes already turned.
bool gRotated = false;

// The level images wrap the static pixels; each brush is a list of views over its
// levels. Built on first use and kept until the process ends.
class BuiltIns {
 public:
  BuiltIns() {
    try {
      std::size_t offset = 0;
      int image = 0;
      for (int b = 0; b < brushdata::kBrushCount; ++b) {
        const brushdata::BrushShape shape = brushdata::Shape(b);
        const int firstLevel = image;
        int w = shape.width, h = shape.height;
        for (int l = 0; l < shape.levels; ++l, w /= 2, h /= 2, ++image) {
          // The offset must advance exactly as the pixels are packed: level 0 of the first brush
          // takes 250 * 177 * 4 = 177000 bytes, so its 125 x 88 level starts at 177000.
          levels_[image] =
              MakeOwned<KyImage>(brushdata::gBrushPixels + offset, w, h, 4, UChar, 0);
          offset += static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
        }
        firstLevel_[b] = firstLevel;
      }
      // Once per process: the stored order is red, green, blue, alpha.
      if (!gRotated) {
        for (KyImage* level : levels_) level->RGBAtoARGB(0, 0, level->lastColumn, level->lastRow);
        gRotated = true;
      }
      for (int b = 0; b < brushdata::kBrushCount; ++b) {
        // Brush 1 starts at level image 7 and the first chalk brush at 14, after two oily brushes
        // of seven levels.
        brushes_[b] = MakeOwned<ImageList>(brushdata::Shape(b).levels, levels_ + firstLevel_[b]);
      }
    } catch (...) {
      // No destructor runs for a constructor that throws, so what was made so far is released
      // here.
      Release();
      throw;
    }
  }
  ~BuiltIns() { Release(); }

  ImageList* const* Family(int index) const {
    // Any index but 0 yields the chalk brushes, so callers check the range first.
    return index == 0 ? brushes_ : brushes_ + brushdata::kOilyCount;
  }

 private:
  void Release() {
    for (ImageList*& brush : brushes_) DeleteOwned(brush);
    for (KyImage*& level : levels_) DeleteOwned(level);
  }

  KyImage* levels_[kImageCount] = {};
  int firstLevel_[brushdata::kBrushCount] = {};
  ImageList* brushes_[brushdata::kBrushCount] = {};
};

// Every family function passes through here first, so the pixels are alpha-first
// before anything can read them.
const BuiltIns& Ready() {
  static const BuiltIns builtIns;
  return builtIns;
}

bool ValidIndex(int index) { return index >= 0 && index < kFamilies; }

}  // namespace

int FamilyIndex(const char* name) {
  Ready();
  if (name == nullptr) return -1;
  for (int i = 0; i < kFamilies; ++i) {
    if (std::strcmp(name, kFamilyNames[i]) == 0) return i;
  }
  return -1;
}

int IsBuiltInFamily(const char* name) { return FamilyIndex(name) >= 0 ? 1 : 0; }

const char* FamilyName(int index) {
  Ready();
  return ValidIndex(index) ? kFamilyNames[index] : nullptr;
}

int FamilyBrushCount(int index) {
  Ready();
  return ValidIndex(index) ? kFamilyBrushes[index] : 0;
}

ImageList* const* FamilyBrushes(int index) {
  const BuiltIns& builtIns = Ready();
  return ValidIndex(index) ? builtIns.Family(index) : nullptr;
}

BrushLibrary::BrushLibrary() {
  try {
    const int entries = kFamilies + 1;
    names = static_cast<char**>(AllocOrThrow(sizeof(char*) * entries));
    // Cleared before the next allocation can throw, since Release() walks this table.
    for (int i = 0; i < entries; ++i) names[i] = nullptr;
    brushCounts = static_cast<int*>(AllocOrThrow(sizeof(int) * entries));
    firstSlot = static_cast<int*>(AllocOrThrow(sizeof(int) * entries));
    for (int i = 0; i < entries; ++i) {
      brushCounts[i] = 0;
      firstSlot[i] = -1;
    }
    familyCount = kFamilies;
    for (int index = 0; index < kFamilies; ++index) {
      const char* name = FamilyName(index);
      const std::size_t bytes = std::strlen(name) + 1;
      names[index + 1] = static_cast<char*>(AllocOrThrow(bytes));
      std::memcpy(names[index + 1], name, bytes);
      brushCounts[index + 1] = FamilyBrushCount(index);
    }
  } catch (...) {
    Release();
    throw;
  }
}

BrushLibrary::~BrushLibrary() { Release(); }

void BrushLibrary::Release() {
  if (names != nullptr) {
    // Needs familyCount as it was during construction: while it is still 0, only the null entry 0
    // is visited.
    for (int i = 0; i <= familyCount; ++i) FreeMemory(names[i]);
  }
  FreeMemory(names);
  FreeMemory(brushCounts);
  FreeMemory(firstSlot);
  names = nullptr;
  brushCounts = nullptr;
  firstSlot = nullptr;
  familyCount = 0;
}

int BrushLibrary::RegisterFamily(StrokeRenderer& renderer, const char* name) {
  if (!IsBuiltInFamily(name)) throw KyErrBrushes;
  const int index = FamilyIndex(name);
  const int count = FamilyBrushCount(index);
  ImageList* const* brushes = FamilyBrushes(index);
  // Taken before the loop, as each append moves brushCount on. Registering the family again, even
  // with another renderer, overwrites it.
  firstSlot[index + 1] = renderer.brushCount;
  for (int k = 0; k < count; ++k) renderer.SetBrushFromList(renderer.brushCount, *brushes[k]);
  return count;
}

int BrushLibrary::BrushSlot(const char* name, int k) const {
  if (name == nullptr) return -1;
  for (int i = 1; i <= familyCount; ++i) {
    if (std::strcmp(names[i], name) != 0) continue;
    if (firstSlot[i] < 0 || k < 1 || k > brushCounts[i]) return -1;
    // With oily registered after the eight chalk brushes, firstSlot is 8 and k = 2 gives slot 9.
    return firstSlot[i] + k - 1;
  }
  return -1;
}

}  // namespace vellicor
