// Vector forms: the walk over the painter's byte edge map in eight AVX2 lanes
// (WalkBytesAvx2), beside the plain walk it is held to. Oracle: the literal walk of
// painter/tests/edge_reach_test.cpp, on every vector path.
#include "painter/EdgeReach.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "image/VectorPath.h"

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

// Whether the eight-lane walk can read `map`: one byte a pixel stored top down (so a
// row of pixels always lies after the one it reads) within 32-bit offsets.
bool LanesRead(const ByteEdges& map) {
  if (map.pixelStep != 1 || map.rowStep < map.width) return false;
  const int64_t reach = static_cast<int64_t>(map.height - 1) * map.rowStep + map.width;
  return reach <= std::numeric_limits<int32_t>::max();
}

// ByteEdges's samples of eight positions at once, each lane in its operations and
// their order. Lanes outside the map sample (0, 0), which every map has.
struct ByteLanes {
  [[gnu::target(VELLICOR_AVX2_TARGET), gnu::always_inline]] explicit ByteLanes(
      const ByteEdges& map)
      : zero(_mm256_setzero_ps()),
        one(_mm256_set1_ps(1.0f)),
        w(_mm256_set1_ps(static_cast<float>(map.width))),
        h(_mm256_set1_ps(static_cast<float>(map.height))),
        lastColumn(_mm256_set1_epi32(map.lastColumn - 1)),
        lastRow(_mm256_set1_epi32(map.lastRow - 1)),
        cornerColumn(_mm256_set1_epi32(map.width - 2)),
        cornerRow(_mm256_set1_epi32(map.height - 2)),
        rowStep(_mm256_set1_epi32(static_cast<int32_t>(map.rowStep))),
        below(_mm256_set1_epi32(static_cast<int32_t>(map.rowStep) - 2)),
        byteMask(_mm256_set1_epi32(0xff)),
        origin(reinterpret_cast<const int*>(map.origin)) {}

  // The samples at (px, py); `inside` is set in the lanes that lie within the map.
  [[gnu::target(VELLICOR_AVX2_TARGET), gnu::always_inline]] __m256 Sample(
      __m256 px, __m256 py, __m256* inside) const {
    *inside = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(px, zero, _CMP_GE_OQ), _mm256_cmp_ps(px, w, _CMP_LT_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(py, zero, _CMP_GE_OQ), _mm256_cmp_ps(py, h, _CMP_LT_OQ)));
    const __m256 x = _mm256_and_ps(px, *inside);
    const __m256 y = _mm256_and_ps(py, *inside);
    __m256i x0 = _mm256_cvttps_epi32(x);
    __m256i y0 = _mm256_cvttps_epi32(y);
    __m256 fx = _mm256_sub_ps(x, _mm256_cvtepi32_ps(x0));
    __m256 fy = _mm256_sub_ps(y, _mm256_cvtepi32_ps(y0));
    const __m256i highX = _mm256_cmpgt_epi32(x0, lastColumn);
    const __m256i highY = _mm256_cmpgt_epi32(y0, lastRow);
    x0 = _mm256_blendv_epi8(x0, cornerColumn, highX);
    y0 = _mm256_blendv_epi8(y0, cornerRow, highY);
    fx = _mm256_blendv_ps(fx, one, _mm256_castsi256_ps(highX));
    fy = _mm256_blendv_ps(fy, one, _mm256_castsi256_ps(highY));
    const __m256i k = _mm256_add_epi32(x0, _mm256_mullo_epi32(y0, rowStep));
    const __m256i top = _mm256_i32gather_epi32(origin, k, 1);
    const __m256i bottom = _mm256_i32gather_epi32(origin, _mm256_add_epi32(k, below), 1);
    const __m256 a = _mm256_cvtepi32_ps(_mm256_and_si256(top, byteMask));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(top, 8), byteMask));
    const __m256 c = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(bottom, 16), byteMask));
    const __m256 d = _mm256_cvtepi32_ps(_mm256_srli_epi32(bottom, 24));
    // Bilinear(fy, fx, a, b, c, d) in its order.
    const __m256 first = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), fx));
    const __m256 second = _mm256_add_ps(c, _mm256_mul_ps(_mm256_sub_ps(d, c), fx));
    return _mm256_add_ps(first, _mm256_mul_ps(_mm256_sub_ps(second, first), fy));
  }

  __m256 zero, one, w, h;
  __m256i lastColumn, lastRow, cornerColumn, cornerRow, rowStep;
  // The second row's pair is read as the top two bytes of the dword ending there,
  // which lies inside the map as the row above exists.
  __m256i below;
  __m256i byteMask;
  const int* origin;
};

// Walk over ByteEdges, eight steps at a time: lane j holds step i + j, its position
// reached by adding the step one after the other as the plain walk does, and its
// sample ByteEdges's operations in its order, so the steps see the same values and
// the walk stops where the plain one stops. The plain walk costs about 50
// instructions a step, most of it the sample: BM_PaintFrame 1080p draft, one thread,
// painting_ms 69.6 -> 66.7 ms (least of nine pinned alternated runs, load 41).
[[gnu::target(VELLICOR_AVX2_TARGET)]] float WalkBytesAvx2(const ByteEdges& map, float ex, float ey,
                                                          float stepX, float stepY, float half,
                                                          int& left) {
  float prev = map(ex, ey);
  if (!(half >= 0.0f)) return 0.0f;
  const __m256 sx = _mm256_set1_ps(stepX);
  const __m256 sy = _mm256_set1_ps(stepY);
  __m256 px = _mm256_set1_ps(ex);
  __m256 py = _mm256_set1_ps(ey);
  // Lane j takes j steps.
  const __m256i order = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int j = 1; j < 8; ++j) {
    const __m256 laterLanes =
        _mm256_castsi256_ps(_mm256_cmpgt_epi32(order, _mm256_set1_epi32(j - 1)));
    px = _mm256_blendv_ps(px, _mm256_add_ps(px, sx), laterLanes);
    py = _mm256_blendv_ps(py, _mm256_add_ps(py, sy), laterLanes);
  }
  const ByteLanes sampler(map);
  const __m256 halfLanes = _mm256_set1_ps(half);
  const __m256i lanes = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8);
  const __m256i previous = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
  for (int i = 0;; i += 8) {
    __m256 inside;
    const __m256 v = sampler.Sample(px, py, &inside);
    // Each step compares with the one before it.
    const __m256 before =
        _mm256_blend_ps(_mm256_permutevar8x32_ps(v, previous), _mm256_set1_ps(prev), 1);
    const int outside = ~_mm256_movemask_ps(inside) & 0xff;
    const int fell = _mm256_movemask_ps(_mm256_cmp_ps(v, before, _CMP_LT_OQ));
    // The step count after lane j is i + j + 1.
    const __m256 counted = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i), lanes));
    const int done = _mm256_movemask_ps(_mm256_cmp_ps(counted, halfLanes, _CMP_GT_OQ));
    const int stopped = outside | fell;
    if ((stopped | done) != 0) {
      const int j = __builtin_ctz(static_cast<unsigned>(stopped | done));
      if ((stopped >> j) & 1) {
        if ((outside >> j) & 1) left = 1;
        return static_cast<float>(i + j);
      }
      return static_cast<float>(i + j + 1);
    }
    prev = _mm256_cvtss_f32(_mm256_permutevar8x32_ps(v, _mm256_set1_epi32(7)));
    for (int j = 0; j < 8; ++j) {
      px = _mm256_add_ps(px, sx);
      py = _mm256_add_ps(py, sy);
    }
  }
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
    if (UseAvx2() && LanesRead(bytes)) {
      reach.forward = WalkBytesAvx2(bytes, ex, ey, stepX, stepY, half, reach.forwardLeft);
      reach.backward = WalkBytesAvx2(bytes, ex, ey, -stepX, -stepY, half, reach.backwardLeft);
    } else {
      reach.forward = Walk(edgeMap, bytes, ex, ey, stepX, stepY, half, reach.forwardLeft);
      reach.backward = Walk(edgeMap, bytes, ex, ey, -stepX, -stepY, half, reach.backwardLeft);
    }
  } else {
    const AnyEdges any{edgeMap};
    reach.forward = Walk(edgeMap, any, ex, ey, stepX, stepY, half, reach.forwardLeft);
    reach.backward = Walk(edgeMap, any, ex, ey, -stepX, -stepY, half, reach.backwardLeft);
  }
}

}  // namespace vellicor
