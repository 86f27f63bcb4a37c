#include "analysis/Smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/WorkBuffer.h"
#include "image/Progress.h"

namespace vellicor {

namespace {

using analysis_detail::ReadSamples;
using analysis_detail::WriteSamples;
using analysis_detail::WorkBuffer;

// Columns of the vertical pass are filtered in blocks: a block's samples of one row
// are contiguous in memory, so the column buffer is filled and emptied row by row
// instead of one scattered sample at a time, and each block is one long line of
// interleaved "channels" for the same convolution routine as a row.
constexpr int kBlockFloats = 64;

// Outputs summed together in the interior of a line.
constexpr int kLanes = 32;

// One line of n positions, each of `stride` interleaved floats, convolved with the
// 2r+1 taps k (k[r] is the centre). Every output sums its taps from the lowest offset
// up; windows cut off by the ends are divided by the sum of the weights they used.
void ConvolveLine(const float* in, float* out, int n, int stride, const float* k, int r) {
  const std::ptrdiff_t s = stride;
  const int interiorBegin = n >= 2 * r + 1 ? r : n;  // first full-window position
  const int interiorEnd = n >= 2 * r + 1 ? n - r : n;  // one past the last
  // Interior: no tests, no division. Sixteen outputs at a time keep their sums in
  // registers while all the taps go by; every sum starts from 0 and adds its taps from
  // the lowest offset up, as a plain loop would.
  const int taps = 2 * r + 1;
  if (interiorBegin < interiorEnd) {
    const std::ptrdiff_t begin = interiorBegin * s;
    const std::ptrdiff_t end = interiorEnd * s;
    const float* first = in - 0;  // tap t of output i reads in[i + (t - r) s]
    std::ptrdiff_t i = begin;
    for (; i + kLanes <= end; i += kLanes) {
      float acc[kLanes];
      for (int q = 0; q < kLanes; ++q) acc[q] = 0.0f;
      for (int t = 0; t < taps; ++t) {
        const float w = k[t];
        const float* src = first + i + (t - r) * s;
        for (int q = 0; q < kLanes; ++q) acc[q] += w * src[q];
      }
      for (int q = 0; q < kLanes; ++q) out[i + q] = acc[q];
    }
    for (; i < end; ++i) {
      float acc = 0.0f;
      for (int t = 0; t < taps; ++t) acc += k[t] * in[i + (t - r) * s];
      out[i] = acc;
    }
  }
  // Cut-off windows near the two ends (all positions when the line is shorter than
  // the kernel), divided by the weight they used; the channels (or columns of a
  // block) of one position share their taps, so they are summed side by side.
  auto cutOff = [&](int x) {
    const int lo = std::max(0, x - r);
    const int hi = std::min(n - 1, x + r);
    float* o = out + x * s;
    for (std::ptrdiff_t c = 0; c < s; ++c) o[c] = 0.0f;
    float used = 0.0f;
    for (int j = lo; j <= hi; ++j) {
      const float w = k[j - x + r];
      const float* src = in + j * s;
      for (std::ptrdiff_t c = 0; c < s; ++c) o[c] += w * src[c];
      used += w;
    }
    for (std::ptrdiff_t c = 0; c < s; ++c) o[c] /= used;
  };
  for (int x = 0; x < std::min(interiorBegin, n); ++x) cutOff(x);
  for (int x = std::max(interiorEnd, interiorBegin); x < n; ++x) cutOff(x);
}

struct SeparableFilter {
  const float* kernel;
  int radius;
  float offset;      // added to every output before it is stored
  bool reportProgress;
};

void RunSeparable(KyImage& image, const SeparableFilter& f) {
  const int w = image.width;
  const int h = image.height;
  const int channels = image.channels;
  if (w <= 0 || h <= 0 || channels <= 0 || image.data == nullptr) return;
  const int type = image.pixelType;
  const float total = static_cast<float>(w + h);

  // Horizontal pass.
  {
    const std::size_t line = static_cast<std::size_t>(w) * channels;
    WorkBuffer rowBuffer(line);
    WorkBuffer outBuffer(line);
    const int count = w * channels;
    for (int y = 0; y < h; ++y) {
      if (f.reportProgress) ReportProgress(static_cast<float>(y + 1) / total);
      uint8_t* p = image.PixelAddress(0, y);
      ReadSamples(p, count, type, rowBuffer.get());
      ConvolveLine(rowBuffer.get(), outBuffer.get(), w, channels, f.kernel, f.radius);
      WriteSamples(p, count, type, outBuffer.get(), f.offset);
    }
  }

  // Vertical pass, over blocks of neighbouring columns.
  {
    const int block = std::max(1, std::min(w, kBlockFloats / channels));
    const std::size_t line = static_cast<std::size_t>(block) * channels * h;
    WorkBuffer columnBuffer(line);
    WorkBuffer outBuffer(line);
    float* in = columnBuffer.get();
    float* out = outBuffer.get();
    for (int x0 = 0; x0 < w; x0 += block) {
      const int columns = std::min(block, w - x0);
      const int stride = columns * channels;
      if (f.reportProgress) {
        for (int x = x0; x < x0 + columns; ++x) {
          ReportProgress(static_cast<float>(h + x + 1) / total);
        }
      }
      for (int y = 0; y < h; ++y) {
        ReadSamples(image.PixelAddress(x0, y), stride, type,
                    in + static_cast<std::size_t>(y) * stride);
      }
      ConvolveLine(in, out, h, stride, f.kernel, f.radius);
      for (int y = 0; y < h; ++y) {
        WriteSamples(image.PixelAddress(x0, y), stride, type,
                     out + static_cast<std::size_t>(y) * stride, f.offset);
      }
    }
  }
}

}  // namespace

void GaussianBlur(KyImage& image, float width) {
  if (!(width > 0.0f)) return;
  if (!(width < 1073741824.0f)) throw KyErrMemory;
  const int r = static_cast<int>(width);
  const float spread = static_cast<float>(static_cast<double>(width) * 0.3333333333333333);
  const float spread2 = spread * spread;
  const int taps = 2 * r + 1;
  WorkBuffer kernelBuffer(static_cast<std::size_t>(taps));
  float* kernel = kernelBuffer.get();
  float sum = 0.0f;
  for (int d = -r; d <= r; ++d) {
    // The centre weighs 2^0 = 1 whatever the spread, also when spread^2 underflows.
    const float exponent = -static_cast<float>(static_cast<long long>(d) * d) / spread2;
    const float raw =
        d == 0 ? 1.0f : static_cast<float>(std::pow(2.0, static_cast<double>(exponent)));
    kernel[d + r] = raw;
    sum += raw;
  }
  for (int t = 0; t < taps; ++t) kernel[t] /= sum;
  const int type = image.pixelType;
  const float offset = (type == UChar || type == UShort) ? 0.5f : 0.0f;
  RunSeparable(image, SeparableFilter{kernel, r, offset, true});
}

void BinomialBlur(KyImage& image) {
  static const float kBinomial[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
  if (image.channels != 1) std::fputs("error!\n", stderr);
  RunSeparable(image, SeparableFilter{kBinomial, 2, 0.0f, false});
}

}  // namespace vellicor
