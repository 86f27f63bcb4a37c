/*
 * Builds lists of images, either loaded from numbered files or as views on pixels that belong to
 * other images. Both ways set up the pointer array and the count before creating the images, so
 * that DeleteImages can undo a half-built list.
 */
#include "imagefile/ImageList.h"

#include <cstdio>

#include "image/Owned.h"

namespace vellicor {

namespace {

constexpr int kNameSize = 256;

// prefix, number of at least four digits, suffix. False when the name does not fit:
// such a file is treated as one that cannot be opened.
bool NumberedName(char (&name)[kNameSize], const char* prefix, int number, const char* suffix) {
  // Prefix "a", number 7 and suffix ".x" give "a0007.x". The returned length leaves out the
  // terminator, so 255 characters is the longest name that fits.
  const int length = std::snprintf(name, kNameSize, "%s%4.4d%s", prefix, number, suffix);
  return length >= 0 && length < kNameSize;
}

bool CanOpen(const char* name) {
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

KyImage** NewArray(int count) {
  auto** array = static_cast<KyImage**>(
      AllocOrThrow(sizeof(KyImage*) * static_cast<std::size_t>(count)));
  // After a failure DeleteImages walks all entries, so none may be left uninitialised.
  for (int i = 0; i < count; ++i) array[i] = nullptr;
  return array;
}

}  // namespace

ImageList::ImageList(const char* prefix, const char* suffix) {
  if (prefix == nullptr) prefix = "";
  if (suffix == nullptr) suffix = "";
  char name[kNameSize];
  if (!NumberedName(name, prefix, 0, suffix) || !CanOpen(name)) throw KyErrFile;
  int found = 1;
  // The first gap ends the list: with files 0, 1 and 3 the count is 2. The upper bound keeps the
  // increment from overflowing.
  while (found < 0x7fffffff && NumberedName(name, prefix, found, suffix) && CanOpen(name)) {
    ++found;
  }

  images = NewArray(found);
  count = found;
  try {
    for (int i = 0; i < count; ++i) {
      if (!NumberedName(name, prefix, i, suffix)) throw KyErrFile;
      KyImage file(name, 0);
      // Height and width are swapped because CopyTranspose demands a target with exchanged sides.
      KyImage* image =
          MakeOwned<KyImage>(file.height, file.width, file.channels, file.pixelType, 0);
      image->CopyTranspose(file);
      images[i] = image;
    }
  } catch (...) {
    // The destructor does not run when this constructor throws, so the images made so far are
    // released here.
    DeleteImages();
    throw;
  }
  RecordSize();
}

ImageList::ImageList(int viewCount, KyImage* const* sources) { MakeViews(viewCount, sources); }

// The copy holds views on the other list's pixels, so that list must outlive it.
ImageList::ImageList(const ImageList& other) : ImageList(other.count, other.images) {}

ImageList::~ImageList() { DeleteImages(); }

void ImageList::MakeViews(int viewCount, KyImage* const* sources) {
  // Also keeps an empty list away from RecordSize, which reads the first image.
  if (viewCount <= 0 || sources == nullptr) return;
  images = NewArray(viewCount);
  count = viewCount;
  try {
    for (int i = 0; i < count; ++i) {
      const KyImage& source = *sources[i];
      // The view keeps the source's row order so that it shows the same picture.
      images[i] = MakeOwned<KyImage>(static_cast<void*>(source.data), source.width, source.height,
                           source.rowBytes, source.channels, source.pixelType,
                           source.bottomUp);
    }
  } catch (...) {
    DeleteImages();
    throw;
  }
  RecordSize();
}

void ImageList::RecordSize() {
  width = images[0]->width;
  height = images[0]->height;
  lastColumn = width - 1;
  lastRow = height - 1;
}

void ImageList::DeleteImages() {
  if (images != nullptr) {
    for (int i = 0; i < count; ++i) DeleteOwned(images[i]);
    FreeMemory(images);
  }
  // Cleared so that a second call finds nothing to release.
  images = nullptr;
  count = 0;
}

}  // namespace vellicor
