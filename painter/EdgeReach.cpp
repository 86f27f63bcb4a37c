#include "painter/EdgeReach.h"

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

// One walk from e in steps of `step`; returns the step count, sets `left` on leaving.
float Walk(const KyImage& map, float ex, float ey, float stepX, float stepY, float half,
           int& left) {
  float prev = SampleEdge(map, ex, ey);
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
      const float v = SampleEdge(map, px, py);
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
  reach.forward = Walk(edgeMap, ex, ey, stepX, stepY, half, reach.forwardLeft);
  reach.backward = Walk(edgeMap, ex, ey, -stepX, -stepY, half, reach.backwardLeft);
}

}  // namespace vellicor
