// paintframes: paints a sequence of PNG frames through the painter, the way the effect
// does in a host, and writes each painted frame as a PNG over a flat background.
//
//   ffmpeg -i clip.avi -frames:v 30 /tmp/clip_%04d.png
//   paintframes -s oily -b 0.198 -o /tmp/painted /tmp/clip_*.png
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/KyImage.h"
#include "host/RenderSupport.h"
#include "painter/Painter.h"
#include "painter/PainterSettings.h"
#include "tools/pictures/Pictures.h"

using namespace vellicor;

namespace {

struct Options {
  int style = 0;             // 0 Oily, 1 Watercolor, 2 Chalk
  float brush = 0.198f;      // "Max Brush Size"
  float opacity = 1.0f;      // "Opacity"
  float extra = 0.0f;        // "Extra Distance Between Brushes"
  int rate = 0;              // 0 Slow .. 3 Instantaneous
  int highQuality = 0;
  unsigned background = 0xffffff;
  std::string outDir = ".";
  std::vector<std::string> inputs;
};

// The settings the effect builds from its parameters for a frame of this size.
PainterSettings Settings(const Options& o, int w, int h) {
  return BuildSettings(w, h, o.style, o.brush, o.rate, o.opacity, o.extra, o.highQuality);
}

// Reads a PNG as alpha-first 8-bit pixels.
bool ReadPng(const std::string& path, std::vector<uint8_t>& argb, int& w, int& h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_ARGB;
  w = static_cast<int>(image.width);
  h = static_cast<int>(image.height);
  argb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, argb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

void Usage() {
  std::fprintf(stderr,
               "usage: paintframes [-s oily|watercolor|chalk] [-b brush 0..1] [-p opacity]\n"
               "                   [-e extra 0..1] [-r 1..4] [-q] [--black] [-o dir]\n"
               "                   frame.png...\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-s") {
      const std::string s = value();
      o.style = s == "watercolor" ? 1 : s == "chalk" ? 2 : 0;
    } else if (a == "-b") {
      o.brush = std::strtof(value(), nullptr);
    } else if (a == "-p") {
      o.opacity = std::strtof(value(), nullptr);
    } else if (a == "-e") {
      o.extra = std::strtof(value(), nullptr);
    } else if (a == "-r") {
      o.rate = std::clamp(std::atoi(value()) - 1, 0, 3);
    } else if (a == "-q") {
      o.highQuality = 1;
    } else if (a == "--black") {
      o.background = 0;
    } else if (a == "-o") {
      o.outDir = value();
    } else if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    } else {
      o.inputs.push_back(a);
    }
  }
  if (o.inputs.empty()) {
    Usage();
    return 2;
  }
  try {
    Painter painter;
    int index = 0;
    for (const std::string& path : o.inputs) {
      std::vector<uint8_t> pixels;
      int w = 0, h = 0;
      if (!ReadPng(path, pixels, w, h)) {
        std::fprintf(stderr, "paintframes: cannot read %s\n", path.c_str());
        return 1;
      }
      KyImage source(pixels.data(), w, h, 4, UChar, 0);
      KyImage canvas(w, h, 4, UChar, 0);
      const uint8_t clear[4] = {0, 0, 0, 0};
      canvas.Fill(clear);
      painter.SetCanvas(&canvas, 1);
      painter.PaintFrame(&source, Settings(o, w, h), nullptr, nullptr);
      char name[64];
      std::snprintf(name, sizeof name, "/painted_%04d.png", index++);
      if (!WritePng(o.outDir + name, canvas, o.background)) {
        std::fprintf(stderr, "paintframes: cannot write %s%s\n", o.outDir.c_str(), name);
        return 1;
      }
      int thin = 0;  // pixels the paint covers less than half
      for (int y = 0; y < h; ++y) {
        const uint8_t* p = canvas.PixelAddress(0, y);
        for (int x = 0; x < w; ++x) thin += p[4 * x] < 128;
      }
      std::printf("%s: %d strokes, %d pixels less than half covered\n", path.c_str(),
                  painter.strokeCount, thin);
    }
  } catch (KyErr e) {
    std::fprintf(stderr, "paintframes: painter error %d\n", static_cast<int>(e));
    return 1;
  }
  return 0;
}
