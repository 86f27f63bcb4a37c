// A short series of images of decreasing size: every brush is one. Image 0 is the
// full-size image; the list records its size.
#pragma once

#include "image/KyImage.h"

namespace vellicor {

class ImageList {
 public:
  // Loads prefix0000suffix, prefix0001suffix, ... up to the first number whose file
  // cannot be opened, each picture transposed (image pixel (x, y) is file pixel (y, x)).
  // Throws KyErr 2 when the first file is missing or a file cannot be read, KyErr 1
  // when memory runs out; nothing is left allocated either way.
  ImageList(const char* prefix, const char* suffix);

  // One view per given image onto the same pixels: the list owns the views, never the
  // pixels. With no images (count <= 0) the list is empty and its size 0 x 0.
  ImageList(int count, KyImage* const* images);

  // Views onto the images of another list.
  explicit ImageList(const ImageList& other);
  ImageList& operator=(const ImageList&) = delete;

  virtual ~ImageList();

  int count = 0;
  KyImage** images = nullptr;  // count entries, none null once constructed
  int width = 0;               // of image 0
  int height = 0;
  int lastColumn = -1;         // width - 1
  int lastRow = -1;            // height - 1

 private:
  void MakeViews(int viewCount, KyImage* const* sources);
  void RecordSize();
  void DeleteImages();
};

}  // namespace vellicor
