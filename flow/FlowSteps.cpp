#include "flow/FlowSteps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "analysis/Smoothing.h"
#include "image/Scratch.h"

namespace vellicor::flowsteps {

namespace {

// Every level image is Float; rows are reached through PixelAddress so the row order of
// the caller's images does not matter, and within a row the samples are contiguous.
inline float* Row(KyImage& image, int y) {
  return reinterpret_cast<float*>(image.PixelAddress(0, y));
}
inline const float* Row(const KyImage& image, int y) {
  return reinterpret_cast<const float*>(image.PixelAddress(0, y));
}

// Below this the pooled system is too close to singular (too little texture, or texture
// in one direction only) to be solved; the flow smoothing fills such pixels instead.
constexpr float kMinDeterminant = 100.0f;

}  // namespace

void ReduceLevel(KyImage& coarse, KyImage& scratch, const KyImage& fine) {
  scratch.ConvertPartFrom(0, 0, fine, 0, 0, fine.width, fine.height);
  BinomialBlur(scratch);
  for (int y = 0; y < coarse.height; ++y) {
    const float* s = Row(static_cast<const KyImage&>(scratch), 2 * y + 1);
    float* c = Row(coarse, y);
    for (int x = 0; x < coarse.width; ++x) c[x] = s[2 * x + 1];
  }
}

void RemoveLowPass(KyImage& level, KyImage& scratch) {
  scratch.ConvertPartFrom(0, 0, level, 0, 0, level.width, level.height);
  BinomialBlur(scratch);
  // Subtract, on Float rows directly: through the library's per-sample converters it
  // took 8% of flow_bench BM_OpticalFlow/960/540, several times the arithmetic.
  for (int y = 0; y < level.height; ++y) {
    float* l = Row(level, y);
    const float* s = Row(static_cast<const KyImage&>(scratch), y);
    for (int x = 0; x < level.width; ++x) l[x] = l[x] - s[x];
  }
}

void ReferenceDerivatives(KyImage& dx, KyImage& dy, const KyImage& reference) {
  const int w = reference.width;
  const int h = reference.height;
  for (int y = 0; y < h; ++y) {
    const float* r = Row(reference, y);
    const float* above = Row(reference, y > 0 ? y - 1 : 0);
    const float* below = Row(reference, y + 1 < h ? y + 1 : h - 1);
    float* gx = Row(dx, y);
    float* gy = Row(dy, y);
    if (w == 1) {
      gx[0] = 0.0f;
    } else {
      gx[0] = (r[1] - r[0]) * 0.5f;
      for (int x = 1; x < w - 1; ++x) gx[x] = (r[x + 1] - r[x - 1]) * 0.5f;
      gx[w - 1] = (r[w - 1] - r[w - 2]) * 0.5f;
    }
    for (int x = 0; x < w; ++x) gy[x] = (below[x] - above[x]) * 0.5f;
  }
}

int StructureTensor(KyImage& tensor, const KyImage& dx, const KyImage& dy) {
  int steep = 0;
  for (int y = 0; y < tensor.height; ++y) {
    const float* gx = Row(dx, y);
    const float* gy = Row(dy, y);
    float* t = Row(tensor, y);
    for (int x = 0; x < tensor.width; ++x) {
      const float yy = gy[x] * gy[x];
      t[3 * x] = gx[x] * gx[x];
      t[3 * x + 1] = gx[x] * gy[x];
      t[3 * x + 2] = yy;
      steep += yy > 65025.0f;
    }
  }
  // A derivative above 255 cannot come from 8-bit luminance: say so, and carry on.
  for (int i = 0; i < steep; ++i) std::fputs("what? \n", stderr);
  return steep;
}

void WarpMismatch(KyImage& mismatch, const KyImage& warped, const KyImage& reference,
                  const KyImage& dx, const KyImage& dy, const KyImage& flow) {
  const int w = reference.width;
  const int h = reference.height;
  const float lastX = static_cast<float>(w - 1);
  const float lastY = static_cast<float>(h - 1);
  const uint8_t* origin = warped.PixelAddress(0, 0);
  const std::ptrdiff_t step = warped.rowStep;
  for (int y = 0; y < h; ++y) {
    const float* f = Row(flow, y);
    const float* r = Row(reference, y);
    const float* gx = Row(dx, y);
    const float* gy = Row(dy, y);
    float* m = Row(mismatch, y);
    const float fy0 = static_cast<float>(y);
    for (int x = 0; x < w; ++x) {
      const float sx = static_cast<float>(x) - f[2 * x];
      const float sy = fy0 - f[2 * x + 1];
      // Written so that NaN fails too.
      if (!(sx >= 0.0f && sx <= lastX && sy >= 0.0f && sy <= lastY)) {
        m[2 * x] = 0.0f;
        m[2 * x + 1] = 0.0f;
        continue;
      }
      // The cell of SampleBilinear, inline and without branches: this runs for every
      // pixel of every iteration. Inside the level only the last column (row) itself
      // reaches the move-back rule, and there w-1 - (w-2) gives its fraction of 1
      // exactly. A seventh fewer instructions than with the rule's branches.
      const int x0 = std::min(static_cast<int>(sx), w - 2);
      const int y0 = std::min(static_cast<int>(sy), h - 2);
      const float fx = sx - static_cast<float>(x0);
      const float fy = sy - static_cast<float>(y0);
      const float* top = reinterpret_cast<const float*>(origin + y0 * step) + x0;
      const float* bottom = reinterpret_cast<const float*>(origin + (y0 + 1) * step) + x0;
      const float sample = Bilinear(fy, fx, top[0], top[1], bottom[0], bottom[1]);
      const float e = sample - r[x];
      m[2 * x] = e * gx[x];
      m[2 * x + 1] = e * gy[x];
    }
  }
}

void UpdateFlow(KyImage& flow, const KyImage& tensor, const KyImage& mismatch) {
  for (int y = 0; y < flow.height; ++y) {
    const float* t = Row(tensor, y);
    const float* m = Row(mismatch, y);
    float* f = Row(flow, y);
    for (int x = 0; x < flow.width; ++x) {
      const float sxx = t[3 * x];
      const float sxy = t[3 * x + 1];
      const float syy = t[3 * x + 2];
      const float p = m[2 * x];
      const float q = m[2 * x + 1];
      const float d = sxy * sxy - sxx * syy;
      // Branch-free so the loop vectorises: a nearly singular system divides by 1 and
      // its result is thrown away.
      const bool solvable = std::fabs(d) > kMinDeterminant;
      const float divisor = solvable ? d : 1.0f;
      const float du = (sxy * q - syy * p) / divisor;
      const float dv = (sxy * p - sxx * q) / divisor;
      f[2 * x] = solvable ? f[2 * x] + du : f[2 * x];
      f[2 * x + 1] = solvable ? f[2 * x + 1] + dv : f[2 * x + 1];
    }
  }
}

void UpsampleFlow(KyImage& fine, const KyImage& coarse) {
  const int wc = coarse.width;
  const int hc = coarse.height;
  const int wf = fine.width;
  const int hf = fine.height;
  // The sampling columns are the same on every row: work them out once. Float products
  // are exact for every real frame size and cannot overflow for huge ones.
  ScratchBuffer columns(2 * static_cast<std::size_t>(wf));
  float* fractions = columns.get();
  if (fractions == nullptr) throw KyErrMemory;
  float* firstColumns = fractions + wf;  // whole numbers, exact in a float
  for (int x = 0; x < wf; ++x) {
    const float cx =
        static_cast<float>(x) * static_cast<float>(wc - 1) / static_cast<float>(wf - 1);
    int x0 = static_cast<int>(cx);
    float fx = cx - static_cast<float>(x0);
    if (x0 >= coarse.lastColumn) {
      x0 = wc - 2;
      fx = 1.0f;
    }
    firstColumns[x] = static_cast<float>(x0);
    fractions[x] = fx;
  }
  for (int y = 0; y < hf; ++y) {
    const float cy =
        static_cast<float>(y) * static_cast<float>(hc - 1) / static_cast<float>(hf - 1);
    int y0 = static_cast<int>(cy);
    float fy = cy - static_cast<float>(y0);
    if (y0 >= coarse.lastRow) {
      y0 = hc - 2;
      fy = 1.0f;
    }
    const float* top = Row(coarse, y0);
    const float* bottom = Row(coarse, y0 + 1);
    float* f = Row(fine, y);
    for (int x = 0; x < wf; ++x) {
      const int x0 = 2 * static_cast<int>(firstColumns[x]);
      const float* k = top + x0;
      const float* m = bottom + x0;
      const float fx = fractions[x];
      f[2 * x] = 2.0f * Bilinear(fy, fx, k[0], k[2], m[0], m[2]);
      f[2 * x + 1] = 2.0f * Bilinear(fy, fx, k[1], k[3], m[1], m[3]);
    }
  }
}

}  // namespace vellicor::flowsteps
