// TIFF files for the tests, written with libtiff itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellicor::test {

struct TiffLayout {
  uint32_t width = 1;
  uint32_t height = 1;
  uint16_t samples = 1;
  uint16_t bits = 8;
  int orientation = 0;  // 0: no Orientation tag
  bool separatePlanes = false;
  bool tiled = false;
  // Photometric YCbCr with 2 x 2 subsampling: libtiff's scanline is not a packed row.
  bool subsampled = false;
  uint16_t compression = 1;  // COMPRESSION_NONE
  uint32_t rowsPerStrip = 0;  // 0: the whole picture in one strip
  // Scanlines as stored in the file, first scanline first (bytes in native order).
  // Rows missing from it are written as zeros; with `rowsToWrite` fewer rows are
  // written than the height promises.
  std::vector<uint8_t> pixels;
  int rowsToWrite = -1;
};

// Writes the file; false when libtiff refuses.
bool WriteTiff(const std::string& path, const TiffLayout& layout);

// A fresh directory under the test's working directory, emptied first.
std::string FixtureDir(const std::string& name);

// Overwrites the value of one tag of the first directory (a little-endian file as
// libtiff writes it here), for fields libtiff would not write. False when absent.
bool PatchTag(const std::string& path, uint16_t tag, uint32_t value);

// True when libtiff itself opens the file: a refusal then comes from the reader.
bool LibtiffOpens(const std::string& path);

// Cuts the file down to `bytes`.
void Truncate(const std::string& path, long bytes);

}  // namespace vellicor::test
