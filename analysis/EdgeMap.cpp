// Vector forms: SSE2 (baseline) finds the zero crossings of four interior pixels at a
// time, the scalar loop the rest. Oracle: EdgeStrengthClamped at every pixel in
// analysis/tests/edgemap_test.cpp (InteriorAndFrameEqualTheClampedFormEverywhere).
#include "analysis/EdgeMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "analysis/detail/SampleRuns.h"
#include "image/Parallel.h"
#include "image/Progress.h"
#include "image/Scratch.h"

namespace vellicor {

namespace {

using analysis_detail::TruncFast;

float ToneCurve(float v) {
  const float fraction = v * 0.003921569f;
  return static_cast<float>(std::pow(static_cast<double>(fraction), 0.5) * 255.0);
}

[[maybe_unused]] const bool gToneTableBuilt = (EdgeToneTable(), true);

constexpr float kCrossing = 0.1f;

// The table's Lookup (linear between neighbouring samples), inline for the edge loop:
// the same operations in the same order, so the same value.
inline float ToneOf(const KyLookupTable& table, float m) {
  const float b = (m - table.low) * table.scale;
  const int i = static_cast<int>(b);
  if (static_cast<float>(i) < table.lastIndex) {
    return table.values[i] + (table.values[i + 1] - table.values[i]) * (b - static_cast<float>(i));
  }
  return table.values[i];
}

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

// Interior rows y0 .. y1-1 of the edge map. Each pixel's test reads the Laplacians of
// its four neighbours, and each Laplacian serves four pixels: they are computed once per
// position into three rolling rows. The pixels that pass the test are listed without
// branching and only they get a Sobel magnitude and a tone. The values are those of
// EdgeStrengthInterior at every pixel. `buffer`: 4 w floats.
template <typename LaplacianRow>
void InteriorRows(KyImage& edges, const KyImage& luminance, const KyLookupTable& tone, int y0,
                  int y1, float* buffer, const LaplacianRow& laplacianRow) {
  const int w = edges.width;
  float* lap[3] = {buffer, buffer + w, buffer + 2 * static_cast<std::size_t>(w)};
  int* list = reinterpret_cast<int*>(buffer + 3 * static_cast<std::size_t>(w));
  const std::ptrdiff_t rowStep = luminance.rowStep;
  laplacianRow(y0 - 1, lap[0]);
  laplacianRow(y0, lap[1]);
  for (int y = y0; y < y1; ++y) {
    laplacianRow(y + 1, lap[2]);
    const float* up = lap[0];
    const float* here = lap[1];
    const float* down = lap[2];
    int listed = 0;
    int x = 2;
#if defined(__SSE2__)
    {
      const __m128 t = _mm_set1_ps(kCrossing);
      for (; x + 4 <= w - 2; x += 4) {
        const __m128 lu = _mm_loadu_ps(up + x), ld = _mm_loadu_ps(down + x);
        const __m128 ll = _mm_loadu_ps(here + x - 1), lr = _mm_loadu_ps(here + x + 1);
        const __m128 vertical =
            _mm_or_ps(_mm_and_ps(_mm_cmpgt_ps(lu, t), _mm_cmplt_ps(ld, t)),
                      _mm_and_ps(_mm_cmplt_ps(lu, t), _mm_cmpgt_ps(ld, t)));
        const __m128 horizontal =
            _mm_or_ps(_mm_and_ps(_mm_cmpgt_ps(ll, t), _mm_cmplt_ps(lr, t)),
                      _mm_and_ps(_mm_cmplt_ps(ll, t), _mm_cmpgt_ps(lr, t)));
        int mask = _mm_movemask_ps(_mm_or_ps(vertical, horizontal));
        while (mask != 0) {
          list[listed++] = x + __builtin_ctz(static_cast<unsigned>(mask));
          mask &= mask - 1;
        }
      }
    }
#endif
    for (; x <= w - 3; ++x) {
      const float lu = up[x], ld = down[x], ll = here[x - 1], lr = here[x + 1];
      const int edge = ((lu > kCrossing) & (ld < kCrossing)) | ((lu < kCrossing) & (ld > kCrossing)) |
                       ((ll > kCrossing) & (lr < kCrossing)) | ((ll < kCrossing) & (lr > kCrossing));
      list[listed] = x;
      listed += edge;
    }
    const uint8_t* row = luminance.PixelAddress(0, y);
    uint8_t* out = edges.PixelAddress(0, y);
    for (int k = 0; k < listed; ++k) {
      const int px = list[k];
      const uint8_t* c = row + 2 * px;
      const uint8_t* a = c - rowStep;
      const uint8_t* b = c + rowStep;
      const float gx = static_cast<float>(LoadUShort(a + 2) + 2 * LoadUShort(c + 2) + LoadUShort(b + 2) -
                                          LoadUShort(a - 2) - 2 * LoadUShort(c - 2) - LoadUShort(b - 2)) /
                       256.0f;
      const float gy = static_cast<float>(LoadUShort(a - 2) + 2 * LoadUShort(a) + LoadUShort(a + 2) -
                                          LoadUShort(b - 2) - 2 * LoadUShort(b) - LoadUShort(b + 2)) /
                       256.0f;
      const float m = std::sqrt(gx * gx + gy * gy) * 0.17677669529664f;
      const float strength = ToneOf(tone, m) + 0.5f;
      out[static_cast<std::ptrdiff_t>(px) * edges.bytesPerPixel] =
          static_cast<uint8_t>(static_cast<uint32_t>(TruncFast(strength)));
    }
    float* oldest = lap[0];
    lap[0] = lap[1];
    lap[1] = lap[2];
    lap[2] = oldest;
  }
}

bool Fits(const KyImage& edges, const KyImage& luminance) {
  return edges.pixelType == UChar && edges.channels >= 1 && luminance.pixelType == UShort &&
         luminance.channels == 1 && edges.width == luminance.width &&
         edges.height == luminance.height && edges.data != nullptr && luminance.data != nullptr;
}

}  // namespace

const KyLookupTable& EdgeToneTable() {
  static float samples[256];
  static const KyLookupTable table(samples, 256, 0.0f, 255.0f, ToneCurve);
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
  // Rows at once, each computed as before: a two-pixel frame of clamped samples (on
  // images under five pixels a side it is everything), the interior from rolling rows
  // of Laplacians that each piece starts afresh. The hooks hear of every interior row
  // from the calling thread, a run of rows ahead of the pieces.
  const bool interior = h >= 5 && w >= 5;
  const std::size_t pixelBytes = static_cast<std::size_t>(edges.bytesPerPixel);
  const SlotBuffers buffers(static_cast<std::size_t>(w) * 4);
  const KyLookupTable& tone = EdgeToneTable();
  const std::ptrdiff_t rowStep = luminance.rowStep;
  auto laplacianRow = [&](int y, float* out) {
    const uint8_t* row = luminance.PixelAddress(0, y);
    for (int x = 1; x <= w - 2; ++x) {
      const uint8_t* c = row + 2 * x;
      const int v = 4 * LoadUShort(c) - LoadUShort(c - 2) - LoadUShort(c + 2) -
                    LoadUShort(c - rowStep) - LoadUShort(c + rowStep);
      out[x] = static_cast<float>(v) / 1024.0f;
    }
  };
  ParallelForInRuns(
      h, RowsPerPiece(w), ProgressWanted() ? 4 : 1,
      [&](int y0, int y1) {
        for (int y = std::max(y0, 2); y < std::min(y1, h - 2); ++y) {
          ReportProgress(static_cast<float>(y - 1) / static_cast<float>(h - 4));
        }
      },
      [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          std::memset(edges.PixelAddress(0, y), 0, pixelBytes * static_cast<std::size_t>(w));
          if (y < 2 || y >= h - 2) {
            for (int x = 0; x < w; ++x) EdgeStrengthClamped(edges, luminance, x, y);
          } else {
            for (int x : {0, 1, w - 2, w - 1}) {
              if (x >= 0 && x < w) EdgeStrengthClamped(edges, luminance, x, y);
            }
          }
        }
        const int first = std::max(y0, 2), last = std::min(y1, h - 2);
        if (!interior || first >= last) return;
        InteriorRows(edges, luminance, tone, first, last, buffers.Mine(), laplacianRow);
      });
}

}  // namespace vellicor
