// The numbered-file loader on any bytes: the input is cut at each "|NEXT|" into up to
// four files prefix0000.tif, prefix0001.tif, ... and loaded as one list. A clean KyErr
// 2 (or 1), or a list whose images are the files' transposes in decreasing order of
// reading; views and copies of it share its pixels.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imagefile/ImageList.h"

namespace {

constexpr int kMaxFiles = 4;

std::string& FolderName() {
  static std::string folder;
  return folder;
}

std::string FileName(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "%4.4d.tif", number);
  return FolderName() + "/brush" + name;
}

// A folder of its own for the files, gone again when the process ends.
void RemoveFolder() {
  for (int i = 0; i < kMaxFiles; ++i) unlink(FileName(i).c_str());
  rmdir(FolderName().c_str());
}

const std::string& Folder() {
  if (FolderName().empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] ? base : "/tmp") +
                          "/image_list_fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    FolderName() = pattern;
    std::atexit(RemoveFolder);
  }
  return FolderName();
}

void Write(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellicor;
  const std::string prefix = Folder() + "/brush";
  static const char kCut[] = "|NEXT|";
  constexpr size_t kCutSize = sizeof kCut - 1;
  int files = 0;
  size_t start = 0;
  while (files < kMaxFiles) {
    size_t end = start;
    while (end + kCutSize <= size && std::memcmp(data + end, kCut, kCutSize) != 0) ++end;
    if (end + kCutSize > size) end = size;
    Write(FileName(files), data + start, end - start);
    ++files;
    if (end >= size) break;
    start = end + kCutSize;
  }
  // No file beyond the last one written: the series ends there.
  for (int i = files; i < kMaxFiles; ++i) unlink(FileName(i).c_str());
  try {
    ImageList list(prefix.c_str(), ".tif");
    if (list.count < 1 || list.count > files || list.images == nullptr) std::abort();
    for (int i = 0; i < list.count; ++i) {
      const KyImage* image = list.images[i];
      if (image == nullptr || image->data == nullptr || image->width <= 0) std::abort();
    }
    if (list.width != list.images[0]->width || list.height != list.images[0]->height) {
      std::abort();
    }
    ImageList views(list.count, list.images);
    ImageList copy(views);
    for (int i = 0; i < list.count; ++i) {
      if (copy.images[i]->data != list.images[i]->data) std::abort();
    }
  } catch (KyErr e) {
    if (e != KyErrFile && e != KyErrMemory) std::abort();
  }
  return 0;
}
