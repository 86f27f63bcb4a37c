// The built-in brush families and their registration with a stroke renderer.
//
// Family 0 is "oily" (2 brushes of 7 levels), family 1 "chalk" (8 brushes of 4 levels).
// Every brush is an ImageList over static pixel data: registration shares those pixels,
// it never copies them. The pixels are stored red-green-blue-alpha and turned once, in
// place, into alpha-first order by the first call of any family function; from then on
// channel 1 (red) is a brush's main coverage and channel 2 (green) its second coverage.
//
// Not thread-safe: the one-time rotation writes process-wide data without a lock.
#pragma once

#include <cstdint>

#include "imagefile/ImageList.h"
#include "strokes/StrokeRenderer.h"

namespace vellicor {

// Names are compared byte for byte, case-sensitive.
int IsBuiltInFamily(const char* name);      // 1 for "oily" or "chalk", else 0
int FamilyIndex(const char* name);          // 0 "oily", 1 "chalk", -1 otherwise
const char* FamilyName(int index);          // null for an unknown index
int FamilyBrushCount(int index);            // 2, 8, or 0 for an unknown index
ImageList* const* FamilyBrushes(int index); // the family's brushes, null for an unknown index

class BrushLibrary {
 public:
  // Lists the built-in families. Throws KyErr 1, having freed what it made.
  BrushLibrary();
  virtual ~BrushLibrary();

  BrushLibrary(const BrushLibrary&) = delete;
  BrushLibrary& operator=(const BrushLibrary&) = delete;

  // Appends the family's brushes to the renderer's slots and returns how many; throws
  // KyErr 4 for a name that is not a built-in family.
  int RegisterFamily(StrokeRenderer& renderer, const char* name);

  // The renderer slot of brush k (1-based) of the family; -1 when the name is not
  // listed, the family has not been registered, or k is not one of its brushes.
  int BrushSlot(const char* name, int k) const;

  int32_t familyCount = 0;
  char** names = nullptr;       // familyCount + 1 entries; entry 0 unused
  int* brushCounts = nullptr;   // brushes of family i
  int* firstSlot = nullptr;     // slot of brush 1 of family i once registered, else -1

 private:
  void Release();
};

}  // namespace vellicor
