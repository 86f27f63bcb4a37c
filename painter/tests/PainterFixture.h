// Shared scenes and settings for the painter tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "image/KyImage.h"
#include "painter/Painter.h"
#include "painter/PainterSettings.h"

namespace vellicor::testscene {

// The settings the effect builds for a frame of w x h (style 0 Oily, 1 Watercolor,
// 2 Chalk; rate 0 Slow .. 3 Instantaneous).
inline PainterSettings Settings(int w, int h, int style = 0, float brush = 0.198f,
                                int rate = 0, float extra = 0.0f) {
  return BuildSettings(w, h, style, brush, rate, 1.0f, extra, 0);
}

inline void FillArgb(KyImage& image, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t p[4] = {a, r, g, b};
  image.Fill(p);
}

// A smooth scene with hard edges: a sky-to-ground gradient, a red disc and a blue bar,
// everything shifted by `shift` pixels to the right.
inline void DrawScene(KyImage& image, float shift) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      uint8_t* p = image.PixelAddress(x, y);
      const float fx = static_cast<float>(x) - shift;
      const float t = static_cast<float>(y) / static_cast<float>(image.height);
      float r = 60 + 120 * t, g = 120 + 60 * t, b = 200 - 150 * t;
      const float cx = image.width * 0.4f, cy = image.height * 0.5f;
      const float rad = image.height * 0.3f;
      if ((fx - cx) * (fx - cx) + (y - cy) * (y - cy) < rad * rad) {
        r = 220;
        g = 40;
        b = 30;
      } else if (fx > image.width * 0.7f && fx < image.width * 0.8f) {
        r = 30;
        g = 40;
        b = 200;
      }
      p[0] = 255;
      p[1] = static_cast<uint8_t>(r);
      p[2] = static_cast<uint8_t>(g);
      p[3] = static_cast<uint8_t>(b);
    }
  }
}

// FNV-1a over the pixels of an image, row by row.
inline uint64_t Hash(const KyImage& image) {
  uint64_t h = 1469598103934665603ull;
  const int rowBytes = image.width * image.bytesPerPixel;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* p = image.PixelAddress(0, y);
    for (int i = 0; i < rowBytes; ++i) {
      h ^= p[i];
      h *= 1099511628211ull;
    }
  }
  return h;
}

// A painter with its canvas and a source of the same size.
struct Scene {
  Scene(int w, int h)
      : canvas(w, h, 4, UChar, 0), source(w, h, 4, UChar, 0) {
    FillArgb(canvas, 0, 0, 0, 0);
    DrawScene(source, 0);
  }
  void Frame(const PainterSettings& s, float shift = 0) {
    DrawScene(source, shift);
    FillArgb(canvas, 0, 0, 0, 0);
    painter.SetCanvas(&canvas, 1);
    painter.PaintFrame(&source, s, nullptr, nullptr);
  }
  KyImage canvas;
  KyImage source;
  Painter painter;
};

}  // namespace vellicor::testscene
