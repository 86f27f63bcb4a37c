#include "analysis/EdgeMap.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "analysis/WorkBuffer.h"
#include "image/Progress.h"

namespace vellicor {

namespace {

using analysis_detail::TruncFast;

float ToneCurve(float v) {
  const float fraction = v * 0.003921569f;
  return static_cast<float>(std::pow(static_cast<double>(fraction), 0.5) * 255.0);
}

[[maybe_unused]] const bool gToneTableBuilt = (EdgeToneTable(), true);

constexpr float kCrossing = 0.1f;

// The edge test and strength of one pixel from its 5x5 neighbourhood; I(dx, dy) reads
// the luminance sample at offset (dx, dy) from the pixel, -2 .. 2 each.
template <typename Sample>
inline uint8_t EdgeValue(const Sample& I) {
  // Laplacians (in UShort units, still to be divided by 1024) of the 4-neighbours.
  auto laplacian = [&](int cx, int cy) {
    return 4 * I(cx, cy) - I(cx - 1, cy) - I(cx + 1, cy) - I(cx, cy - 1) - I(cx, cy + 1);
  };
  const float lu = static_cast<float>(laplacian(0, -1)) / 1024.0f;
  const float ld = static_cast<float>(laplacian(0, 1)) / 1024.0f;
  const float ll = static_cast<float>(laplacian(-1, 0)) / 1024.0f;
  const float lr = static_cast<float>(laplacian(1, 0)) / 1024.0f;
  const bool edge = (lu > kCrossing && ld < kCrossing) || (lu < kCrossing && ld > kCrossing) ||
                    (ll > kCrossing && lr < kCrossing) || (ll < kCrossing && lr > kCrossing);
  if (!edge) return 0;
  const float gx = static_cast<float>(I(1, -1) + 2 * I(1, 0) + I(1, 1) - I(-1, -1) -
                                      2 * I(-1, 0) - I(-1, 1)) / 256.0f;
  const float gy = static_cast<float>(I(-1, -1) + 2 * I(0, -1) + I(1, -1) - I(-1, 1) -
                                      2 * I(0, 1) - I(1, 1)) / 256.0f;
  const float m = std::sqrt(gx * gx + gy * gy) * 0.17677669529664f;
  const float strength = EdgeToneTable().Lookup(m) + 0.5f;
  return static_cast<uint8_t>(static_cast<uint32_t>(TruncFast(strength)));
}

inline int LoadUShort(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Reads relative to a pixel by fixed steps: one sample left or right, one row step up
// or down.
struct InteriorSampler {
  const uint8_t* centre;
  std::ptrdiff_t rowStep;
  int operator()(int dx, int dy) const { return LoadUShort(centre + 2 * dx + rowStep * dy); }
};

// Every sample position clamped into the image. A Laplacian's centre is clamped first
// and its neighbours are taken around the clamped centre (and clamped themselves), so
// at y = 0 the upper Laplacian is the one at (x, 0).
uint8_t ClampedEdgeValue(const KyImage& luminance, int x, int y) {
  const int lastX = luminance.width - 1, lastY = luminance.height - 1;
  auto clamp = [](int v, int last) { return v < 0 ? 0 : (v > last ? last : v); };
  auto I = [&](int px, int py) {
    return LoadUShort(luminance.PixelAddress(clamp(px, lastX), clamp(py, lastY)));
  };
  auto laplacian = [&](int cx, int cy) {
    cx = clamp(cx, lastX);
    cy = clamp(cy, lastY);
    return 4 * I(cx, cy) - I(cx - 1, cy) - I(cx + 1, cy) - I(cx, cy - 1) - I(cx, cy + 1);
  };
  const float lu = static_cast<float>(laplacian(x, y - 1)) / 1024.0f;
  const float ld = static_cast<float>(laplacian(x, y + 1)) / 1024.0f;
  const float ll = static_cast<float>(laplacian(x - 1, y)) / 1024.0f;
  const float lr = static_cast<float>(laplacian(x + 1, y)) / 1024.0f;
  const bool edge = (lu > kCrossing && ld < kCrossing) || (lu < kCrossing && ld > kCrossing) ||
                    (ll > kCrossing && lr < kCrossing) || (ll < kCrossing && lr > kCrossing);
  if (!edge) return 0;
  const float gx = static_cast<float>(I(x + 1, y - 1) + 2 * I(x + 1, y) + I(x + 1, y + 1) -
                                      I(x - 1, y - 1) - 2 * I(x - 1, y) - I(x - 1, y + 1)) /
                   256.0f;
  const float gy = static_cast<float>(I(x - 1, y - 1) + 2 * I(x, y - 1) + I(x + 1, y - 1) -
                                      I(x - 1, y + 1) - 2 * I(x, y + 1) - I(x + 1, y + 1)) /
                   256.0f;
  const float m = std::sqrt(gx * gx + gy * gy) * 0.17677669529664f;
  const float strength = EdgeToneTable().Lookup(m) + 0.5f;
  return static_cast<uint8_t>(static_cast<uint32_t>(TruncFast(strength)));
}

bool Fits(const KyImage& edges, const KyImage& luminance) {
  return edges.pixelType == UChar && edges.channels >= 1 && luminance.pixelType == UShort &&
         luminance.channels == 1 && edges.width == luminance.width &&
         edges.height == luminance.height && edges.data != nullptr && luminance.data != nullptr;
}

}  // namespace

const KyLookupTable& EdgeToneTable() {
  static const KyLookupTable table(256, 0.0f, 255.0f, ToneCurve);
  return table;
}

void EdgeStrengthClamped(KyImage& edges, const KyImage& luminance, int x, int y) {
  *edges.PixelAddress(x, y) = ClampedEdgeValue(luminance, x, y);
}

void EdgeStrengthInterior(KyImage& edges, const KyImage& luminance, int x, int y) {
  *edges.PixelAddress(x, y) =
      EdgeValue(InteriorSampler{luminance.PixelAddress(x, y), luminance.rowStep});
}

void MakeEdges(KyImage& edges, const KyImage& luminance) {
  if (!Fits(edges, luminance)) {
    std::fputs("make edges error\n", stderr);
    return;
  }
  const int w = edges.width, h = edges.height;
  if (w <= 0 || h <= 0) return;
  const uint8_t zero[1] = {0};
  if (edges.channels == 1) {
    edges.Fill(zero);
  } else {
    for (int y = 0; y < h; ++y) std::memset(edges.PixelAddress(0, y), 0,
                                            static_cast<std::size_t>(edges.bytesPerPixel) * w);
  }
  // The two-pixel frame (rows and columns that lie inside the image; on images under
  // four pixels a side they overlap, which only computes some pixels twice).
  for (int y : {0, 1, h - 2, h - 1}) {
    if (y < 0 || y >= h) continue;
    for (int x = 0; x < w; ++x) EdgeStrengthClamped(edges, luminance, x, y);
  }
  for (int y = 0; y < h; ++y) {
    for (int x : {0, 1, w - 2, w - 1}) {
      if (x >= 0 && x < w) EdgeStrengthClamped(edges, luminance, x, y);
    }
  }
  for (int y = 2; y <= h - 3; ++y) {
    ReportProgress(static_cast<float>(y - 1) / static_cast<float>(h - 4));
    const uint8_t* centre = luminance.PixelAddress(2, y);
    uint8_t* out = edges.PixelAddress(2, y);
    for (int x = 2; x <= w - 3; ++x, centre += 2, out += edges.bytesPerPixel) {
      *out = EdgeValue(InteriorSampler{centre, luminance.rowStep});
    }
  }
}

}  // namespace vellicor
