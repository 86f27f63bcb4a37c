/*
 * Writes TIFF files through libtiff and then alters them on disk. WriteTiff turns a layout into a
 * finished file along one of three paths: a raw strip, a single tile or scanlines. PatchTag and
 * Truncate work on the closed file without libtiff, so they must run after WriteTiff. The
 * functions share nothing but the path.
 */
#include "imagefile/tests/TiffFixtures.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace vellicor::test {

bool WriteTiff(const std::string& path, const TiffLayout& layout) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
               layout.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               layout.subsampled       ? PHOTOMETRIC_YCBCR
               : layout.samples >= 3 ? PHOTOMETRIC_RGB
                                   : PHOTOMETRIC_MINISBLACK);
  if (layout.subsampled) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
  if (layout.samples == 4) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (layout.orientation != 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, layout.orientation);
  bool ok = true;
  if (layout.subsampled) {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.height);
    // The strip size depends on the subsampling and rows per strip, so both are set before it is
    // asked for. The raw write stores these bytes as they are, with no encoding.
    std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(tif)), 9);
    ok = TIFFWriteRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())) >= 0;
  } else if (layout.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
    std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)), 7);
    // Only the tile at the origin is written: a 32 x 32 picture has four, and the other three stay
    // without data.
    ok = TIFFWriteTile(tif, tile.data(), 0, 0, 0, 0) >= 0;
  } else {
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                 layout.rowsPerStrip > 0 ? layout.rowsPerStrip : layout.height);
    const size_t line = static_cast<size_t>(TIFFScanlineSize64(tif));
    const int planes = layout.separatePlanes ? layout.samples : 1;
    const uint32_t rows =
        layout.rowsToWrite >= 0 ? static_cast<uint32_t>(layout.rowsToWrite) : layout.height;
    std::vector<uint8_t> buffer(rows > 0 ? line : 0);
    for (int plane = 0; plane < planes && ok; ++plane) {
      for (uint32_t r = 0; r < rows && ok; ++r) {
        std::fill(buffer.begin(), buffer.end(), 0);
        // Separate planes lie one after another in `pixels`, each `height` lines long. With height
        // 8 and 8-byte lines, row 2 of plane 1 starts at (1 * 8 + 2) * 8 = 80.
        const size_t start = (static_cast<size_t>(plane) * layout.height + r) * line;
        for (size_t b = 0; b < line && start + b < layout.pixels.size(); ++b) {
          buffer[b] = layout.pixels[start + b];
        }
        ok = TIFFWriteScanline(tif, buffer.data(), r, static_cast<uint16_t>(plane)) >= 0;
      }
    }
  }
  // Closing also writes the directory, so it runs even after a failed write.
  TIFFClose(tif);
  return ok;
}

bool PatchTag(const std::string& path, uint16_t tag, uint32_t value) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (f == nullptr) return false;
  auto read = [f](long at, void* out, size_t n) {
    return std::fseek(f, at, SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
  };
  uint32_t directory = 0;
  uint16_t entries = 0;
  bool done = false;
  // Bytes 4 to 7 of the header give the offset of the first directory, which opens with its
  // two-byte entry count.
  if (read(4, &directory, 4) && read(directory, &entries, 2)) {
    for (uint16_t i = 0; i < entries && !done; ++i) {
      // Entries are 12 bytes each: with the directory at 8, entry 2 starts at 8 + 2 + 24 = 34.
      const long entry = static_cast<long>(directory) + 2 + 12L * i;
      uint16_t entryTag = 0, type = 0;
      if (!read(entry, &entryTag, 2) || !read(entry + 2, &type, 2)) break;
      if (entryTag != tag) continue;
      if (type == TIFF_SHORT && value > 0xffff) {
        // Too large for the short libtiff chose: make the entry a long.
        const uint16_t longType = TIFF_LONG;
        std::fseek(f, entry + 2, SEEK_SET);
        std::fwrite(&longType, 2, 1, f);
        type = TIFF_LONG;
      }
      // The value field is 8 bytes into the entry, after tag, type and count. The seek is also
      // required by C between reading and writing one stream.
      std::fseek(f, entry + 8, SEEK_SET);
      if (type == TIFF_SHORT) {
        const uint16_t shortValue = static_cast<uint16_t>(value);
        done = std::fwrite(&shortValue, 2, 1, f) == 1;
      } else {
        done = std::fwrite(&value, 4, 1, f) == 1;
      }
    }
  }
  std::fclose(f);
  return done;
}

bool LibtiffOpens(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return false;
  TIFFClose(tif);
  return true;
}

std::string FixtureDir(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::current_path() / "fixtures" / name;
  // Removing a directory that does not exist is no error, so a first run works too.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string() + "/";
}

void Truncate(const std::string& path, long bytes) {
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(bytes));
}

}  // namespace vellicor::test
