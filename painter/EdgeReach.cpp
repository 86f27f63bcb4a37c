#include "painter/EdgeReach.h"

#include <cstddef>
#include <cstdio>

namespace vellicor {

namespace {

// Channel 0 of the edge map, interpolated exactly as KyImage::SampleBilinear does, without
// converting the channels the walk never looks at.
inline float SampleEdge(const KyImage& map, float x, float y) {
  int x0 = static_cast<int>(x);
  int y0 = static_cast<int>(y);
  float fx = x - static_cast<float>(x0);
  float fy = y - static_cast<float>(y0);
  if (x0 >= map.lastColumn) {
    x0 = map.width - 2;
    fx = 1.0f;
  }
  if (y0 >= map.lastRow) {
    y0 = map.height - 2;
    fy = 1.0f;
  }
  const uint8_t* k = map.PixelAddress(x0, y0);
  const uint8_t* l = k + map.bytesPerPixel;
  const uint8_t* m = k + map.rowStep;
  const uint8_t* n = m + map.bytesPerPixel;
  float kv, lv, mv, nv;
  if (map.pixelType == UChar) {
    // The edge map the painter makes: bytes convert exactly, no routine call needed.
    kv = *k;
    lv = *l;
    mv = *m;
    nv = *n;
  } else {
    map.toFloat(&kv, k);
    map.toFloat(&lv, l);
    map.toFloat(&mv, m);
    map.toFloat(&nv, n);
  }
  return Bilinear(fy, fx, kv, lv, mv, nv);
}

// The edge map the painter makes (UChar), read as SampleEdge reads it with the type
// test and the row arithmetic of PixelAddress taken out of the steps: the walks are
// four fifths of the instructions of painting's stroke set-up (callgrind,
// painter_bench 1080p draft, one thread), and this takes a fifth off them.
struct ByteEdges {
  explicit ByteEdges(const KyImage& map)
      : origin(map.PixelAddress(0, 0)), rowStep(map.rowStep), pixelStep(map.bytesPerPixel),
        lastColumn(map.lastColumn), lastRow(map.lastRow), width(map.width),
        height(map.height) {}
  float operator()(float x, float y) const {
    int x0 = static_cast<int>(x);
    int y0 = static_cast<int>(y);
    float fx = x - static_cast<float>(x0);
    float fy = y - static_cast<float>(y0);
    if (x0 >= lastColumn) {
      x0 = width - 2;
      fx = 1.0f;
    }
    if (y0 >= lastRow) {
      y0 = height - 2;
      fy = 1.0f;
    }
    const uint8_t* k = origin + static_cast<std::ptrdiff_t>(x0) * pixelStep +
                       static_cast<std::ptrdiff_t>(y0) * rowStep;
    const uint8_t* m = k + rowStep;
    return Bilinear(fy, fx, k[0], k[pixelStep], m[0], m[pixelStep]);
  }
  const uint8_t* origin;
  std::ptrdiff_t rowStep;
  std::ptrdiff_t pixelStep;
  int lastColumn, lastRow, width, height;
};

// Any other edge map.
struct AnyEdges {
  float operator()(float x, float y) const { return SampleEdge(map, x, y); }
  const KyImage& map;
};

// One walk from e in steps of `step`; returns the step count, sets `left` on leaving.
template <typename Sample>
float Walk(const KyImage& map, const Sample& sample, float ex, float ey, float stepX,
           float stepY, float half, int& left) {
  float prev = sample(ex, ey);
  int count = 0;
  float px = ex, py = ey;
  const float w = static_cast<float>(map.width);
  const float h = static_cast<float>(map.height);
  if (half >= 0.0f) {
    for (;;) {
      if (!(px >= 0.0f && px < w && py >= 0.0f && py < h)) {
        left = 1;
        break;
      }
      const float v = sample(px, py);
      if (v < prev) break;
      prev = v;
      ++count;
      px = px + stepX;
      py = py + stepY;
      if (static_cast<float>(count) > half) break;
    }
  }
  return static_cast<float>(count);
}

}  // namespace

void MeasureToEdge(float x, float y, float length, float cosTheta, float sinTheta,
                   const KyImage& frame, const KyImage& edgeMap, EdgeReach& reach) {
  if (edgeMap.channels > 1) {
    std::fputs("only looking at first channel of edge image!\n", stderr);
  }
  reach.forwardLeft = 0;
  reach.backwardLeft = 0;
  const float half = length * 0.5f;
  const float ratio = static_cast<float>(edgeMap.width) / static_cast<float>(frame.width);
  // The NaN-safe form of "outside the frame": a centre that is not inside is outside.
  if (!(x >= 0.0f && x < static_cast<float>(frame.width) && y >= 0.0f &&
        y < static_cast<float>(frame.height)) ||
      edgeMap.width < 2 || edgeMap.height < 2 || edgeMap.data == nullptr) {
    // A map too small to interpolate gives no walk at all: treat it as leaving.
    reach.forwardLeft = 1;
    reach.backwardLeft = 1;
    return;
  }
  const float ex = x * ratio;
  const float ey = y * ratio;
  const float stepX = cosTheta * ratio;
  const float stepY = sinTheta * ratio;
  if (edgeMap.pixelType == UChar) {
    const ByteEdges bytes(edgeMap);
    reach.forward = Walk(edgeMap, bytes, ex, ey, stepX, stepY, half, reach.forwardLeft);
    reach.backward = Walk(edgeMap, bytes, ex, ey, -stepX, -stepY, half, reach.backwardLeft);
  } else {
    const AnyEdges any{edgeMap};
    reach.forward = Walk(edgeMap, any, ex, ey, stepX, stepY, half, reach.forwardLeft);
    reach.backward = Walk(edgeMap, any, ex, ey, -stepX, -stepY, half, reach.backwardLeft);
  }
}

}  // namespace vellicor
