// The reader of a build without libtiff (the Windows effect library, which paints with
// its built-in brushes and never opens a file): every file is one it cannot read.
#include "imagefile/TiffReader.h"

namespace vellicor {

void ReadTIFF(KyImage& image, const char* /*fileName*/) {
  if (image.ownsData && image.data != nullptr) FreeMemory(image.data);
  image.data = nullptr;
  image.ownsData = 0;
  throw KyErrFile;
}

KyImage::KyImage(const char* fileName, int bottomUp_) : bottomUp(bottomUp_) {
  channels = 0;
  width = 0;
  height = 0;
  rowBytes = 0;
  ownsData = 0;
  data = nullptr;
  ReadTIFF(*this, fileName);
}

}  // namespace vellicor
