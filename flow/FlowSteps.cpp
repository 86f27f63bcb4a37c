#include "flow/FlowSteps.h"

#include <cmath>
#include <cstdio>

#include "analysis/Smoothing.h"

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
  level.Subtract(scratch);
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
  const int lastColumn = warped.lastColumn;
  const int lastRow = warped.lastRow;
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
      // The cell and fractions of SampleBilinear, inline: this runs for every pixel of
      // every iteration.
      int x0 = static_cast<int>(sx);
      int y0 = static_cast<int>(sy);
      float fx = sx - static_cast<float>(x0);
      float fy = sy - static_cast<float>(y0);
      if (x0 >= lastColumn) {
        x0 = w - 2;
        fx = 1.0f;
      }
      if (y0 >= lastRow) {
        y0 = h - 2;
        fy = 1.0f;
      }
      const float* top = Row(warped, y0) + x0;
      const float* bottom = Row(warped, y0 + 1) + x0;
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
      const bool solvable = std::fabs(d) > 100.0f;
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
  // Float products: exact for every real frame size, and no int overflow for huge ones.
  for (int y = 0; y < hf; ++y) {
    const float cy = static_cast<float>(y) * static_cast<float>(hc - 1) / static_cast<float>(hf - 1);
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
      const float cx = static_cast<float>(x) * static_cast<float>(wc - 1) / static_cast<float>(wf - 1);
      int x0 = static_cast<int>(cx);
      float fx = cx - static_cast<float>(x0);
      if (x0 >= coarse.lastColumn) {
        x0 = wc - 2;
        fx = 1.0f;
      }
      const float* k = top + 2 * x0;
      const float* m = bottom + 2 * x0;
      f[2 * x] = 2.0f * Bilinear(fy, fx, k[0], k[2], m[0], m[2]);
      f[2 * x + 1] = 2.0f * Bilinear(fy, fx, k[1], k[3], m[1], m[3]);
    }
  }
}

}  // namespace vellicor::flowsteps
