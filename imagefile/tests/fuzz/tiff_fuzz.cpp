// The TIFF reader on any bytes: a clean KyErr 2 (or 1), or an image whose fields agree
// and whose every pixel can be read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "image/KyImage.h"

namespace {

// The input is handed over as a file without touching the disk: an in-memory file
// reached through its /proc name.
int MemoryFile() {
  static const int fd = memfd_create("tiff_fuzz", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellicor;
  const int fd = MemoryFile();
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  for (const int bottomUp : {0, 1}) {
    try {
      const KyImage image(path, bottomUp);
      if (image.data == nullptr || image.width <= 0 || image.height <= 0 ||
          image.ownsData != 1 || image.rowBytes != image.width * image.bytesPerPixel ||
          (image.pixelType != UChar && image.pixelType != UShort)) {
        std::abort();
      }
      unsigned sum = 0;
      for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = image.PixelAddress(0, y);
        for (int i = 0; i < image.rowBytes; ++i) sum += row[i];
      }
      if (sum == 0xFFFFFFFFu) std::puts("");  // keep the reads
    } catch (KyErr e) {
      if (e != KyErrFile && e != KyErrMemory) std::abort();
    }
  }
  return 0;
}
