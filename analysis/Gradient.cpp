#include "analysis/Gradient.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/WorkBuffer.h"
#include "image/Progress.h"

namespace vellicor {

namespace {

using analysis_detail::TruncFast;
using analysis_detail::WorkBuffer;

// ------------------------------------------------------------------ Gradient

template <typename T>
inline float LoadSample(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return static_cast<float>(v);
}

// One component stored the way the destination type holds it.
template <int DstType>
inline void StoreComponent(uint8_t* p, float u) {
  if constexpr (DstType == Float) {
    std::memcpy(p, &u, 4);
  } else if constexpr (DstType == UShort) {
    const uint16_t v =
        static_cast<uint16_t>(static_cast<uint32_t>(TruncFast(32768.0f + 32767.5f * u)));
    std::memcpy(p, &v, 2);
  } else {
    *p = static_cast<uint8_t>(static_cast<uint32_t>(TruncFast(128.0f + 127.5f * u)));
  }
}

// The Sobel vector of a 3x3 neighbourhood (a: row above, b: this row, c: row below;
// 0, 1, 2 from left to right), normalised and stored.
template <int DstType>
inline void SobelStore(uint8_t* out, int sampleBytes, float a0, float a1, float a2, float b0,
                       float b2, float c0, float c1, float c2) {
  float gx = (2.0f * (b2 - b0) + a2 - a0 + c2 - c0) * 0.25f;
  float gy = (2.0f * (c1 - a1) + c0 - a0 + c2 - a2) * 0.25f;
  const float m = std::sqrt(gx * gx + gy * gy);
  if (m > 1e-6f) {
    gx /= m;
    gy /= m;
  }
  StoreComponent<DstType>(out, gx);
  StoreComponent<DstType>(out + sampleBytes, gy);
}

template <int DstType, typename Src>
void GradientTyped(KyImage& dst, const KyImage& src) {
  const int w = src.width, h = src.height;
  const int step = src.bytesPerPixel;
  const int sampleBytes = dst.bytesPerSample;
  auto at = [&](int x, int y) {
    x = x < 0 ? 0 : (x > w - 1 ? w - 1 : x);
    y = y < 0 ? 0 : (y > h - 1 ? h - 1 : y);
    return LoadSample<Src>(src.PixelAddress(x, y));
  };
  auto clamped = [&](int x, int y) {
    SobelStore<DstType>(dst.PixelAddress(x, y), sampleBytes, at(x - 1, y - 1), at(x, y - 1),
                        at(x + 1, y - 1), at(x - 1, y), at(x + 1, y), at(x - 1, y + 1),
                        at(x, y + 1), at(x + 1, y + 1));
  };
  for (int y = 0; y < h; ++y) {
    clamped(0, y);
    clamped(w - 1, y);
  }
  for (int x = 1; x < w - 1; ++x) {
    clamped(x, 0);
    clamped(x, h - 1);
  }
  for (int y = 1; y < h - 1; ++y) {
    ReportProgress(static_cast<float>(y) / static_cast<float>(h - 2));
    if (w < 3) continue;  // no interior columns
    const uint8_t* above = src.PixelAddress(0, y - 1);
    const uint8_t* here = src.PixelAddress(0, y);
    const uint8_t* below = src.PixelAddress(0, y + 1);
    uint8_t* out = dst.PixelAddress(1, y);
    // The 3x3 window slides right: each step loads only its new column.
    float a0 = LoadSample<Src>(above), a1 = LoadSample<Src>(above + step);
    float b0 = LoadSample<Src>(here), b1 = LoadSample<Src>(here + step);
    float c0 = LoadSample<Src>(below), c1 = LoadSample<Src>(below + step);
    for (int x = 1; x < w - 1; ++x, out += dst.bytesPerPixel) {
      const std::ptrdiff_t next = static_cast<std::ptrdiff_t>(x + 1) * step;
      const float a2 = LoadSample<Src>(above + next);
      const float b2 = LoadSample<Src>(here + next);
      const float c2 = LoadSample<Src>(below + next);
      SobelStore<DstType>(out, sampleBytes, a0, a1, a2, b0, b2, c0, c1, c2);
      a0 = a1, a1 = a2, b0 = b1, b1 = b2, c0 = c1, c1 = c2;
    }
  }
}

// ------------------------------------------------------------------ FillFlatDirections

// Neighbour order wherever a first neighbour is chosen.
constexpr int kNeighbourDx[8] = {0, 0, 1, -1, -1, -1, 1, 1};
constexpr int kNeighbourDy[8] = {1, -1, 0, 0, -1, 1, -1, 1};

constexpr uint8_t kNonNull = 0xff;

struct NullBand {
  float low, high, offset;
};

NullBand BandOf(int type) {
  switch (type) {
    case UChar:
      return {127.0f, 129.0f, 0.5f};
    case UShort:
      return {32760.0f, 32770.0f, 0.5f};
    default:
      return {-0.03f, 0.03f, 0.0f};
  }
}

// The null pixels of each count of non-null neighbours (1..8), each set a three-level
// bitmap over the pixel index, so that the first member of a set is found in a few
// word scans and membership changes cost a few bit operations.
class CountBuckets {
 public:
  CountBuckets(uint64_t* words, std::size_t pixels) {
    size0_ = (pixels + 63) / 64;
    size1_ = (size0_ + 63) / 64;
    size2_ = (size1_ + 63) / 64;
    const std::size_t perSet = size0_ + size1_ + size2_;
    std::memset(words, 0, perSet * 8 * sizeof(uint64_t));
    for (int c = 0; c < 8; ++c) {
      uint64_t* base = words + perSet * static_cast<std::size_t>(c);
      level0_[c] = base;
      level1_[c] = base + size0_;
      level2_[c] = base + size0_ + size1_;
    }
  }
  static std::size_t WordsFor(std::size_t pixels) {
    const std::size_t s0 = (pixels + 63) / 64, s1 = (s0 + 63) / 64, s2 = (s1 + 63) / 64;
    return (s0 + s1 + s2) * 8;
  }

  void Insert(int count, std::size_t i) {
    const int c = count - 1;
    level0_[c][i >> 6] |= Bit(i);
    level1_[c][i >> 12] |= Bit(i >> 6);
    level2_[c][i >> 18] |= Bit(i >> 12);
    ++sizes_[c];
  }
  void Remove(int count, std::size_t i) {
    const int c = count - 1;
    if ((level0_[c][i >> 6] &= ~Bit(i)) == 0 && (level1_[c][i >> 12] &= ~Bit(i >> 6)) == 0) {
      level2_[c][i >> 18] &= ~Bit(i >> 12);
    }
    --sizes_[c];
  }
  // The first pixel of the highest non-empty count, or -1.
  long long FirstOfHighest() const {
    for (int c = 7; c >= 0; --c) {
      if (sizes_[c] == 0) continue;
      for (std::size_t k = 0; k < size2_; ++k) {
        if (level2_[c][k] == 0) continue;
        const std::size_t i1 = k * 64 + Lowest(level2_[c][k]);
        const std::size_t i0 = i1 * 64 + Lowest(level1_[c][i1]);
        return static_cast<long long>(i0 * 64 + Lowest(level0_[c][i0]));
      }
    }
    return -1;
  }

 private:
  static uint64_t Bit(std::size_t i) { return uint64_t{1} << (i & 63); }
  static std::size_t Lowest(uint64_t w) { return static_cast<std::size_t>(__builtin_ctzll(w)); }

  uint64_t* level0_[8];
  uint64_t* level1_[8];
  uint64_t* level2_[8];
  std::size_t sizes_[8] = {};
  std::size_t size0_ = 0, size1_ = 0, size2_ = 0;
};

template <typename T>
bool IsNullAt(const uint8_t* p, const NullBand& band) {
  T a, b;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, p + sizeof a, sizeof b);
  const float fa = static_cast<float>(a), fb = static_cast<float>(b);
  return fa >= band.low && fa <= band.high && fb >= band.low && fb <= band.high;
}

template <typename T>
void MarkNulls(const KyImage& image, const NullBand& band, uint8_t* state) {
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* p = image.PixelAddress(0, y);
    uint8_t* s = state + static_cast<std::size_t>(y) * image.width;
    for (int x = 0; x < image.width; ++x, p += image.bytesPerPixel) {
      s[x] = IsNullAt<T>(p, band) ? 0 : kNonNull;
    }
  }
}

// Visits every chain the scan-and-chain procedure would, in the same order, with the
// same choices: every null pixel's count of non-null neighbours is kept up to date as
// pixels are filled, and the scan's choice (the first pixel, in row-major order, of the
// highest count) is read from the buckets instead of from a rescan of the image.
void FillFlat(KyImage& image) {
  const int w = image.width, h = image.height;
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  const NullBand band = BandOf(image.pixelType);
  const std::size_t bucketWords = CountBuckets::WordsFor(n);
  WorkBuffer stateBuffer((n + 3) / 4);
  WorkBuffer bucketBuffer(bucketWords * 2);
  // For each pixel: kNonNull, or the null pixel's count of non-null neighbours.
  uint8_t* state = reinterpret_cast<uint8_t*>(stateBuffer.get());
  switch (image.pixelType) {
    case UChar:
      MarkNulls<uint8_t>(image, band, state);
      break;
    case UShort:
      MarkNulls<uint16_t>(image, band, state);
      break;
    default:
      MarkNulls<float>(image, band, state);
  }
  CountBuckets buckets(reinterpret_cast<uint64_t*>(bucketBuffer.get()), n);

  auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h; };
  auto index = [&](int x, int y) { return static_cast<std::size_t>(y) * w + x; };
  auto nonNullNeighbours = [&](int x, int y) {
    int count = 0;
    for (int k = 0; k < 8; ++k) {
      const int qx = x + kNeighbourDx[k], qy = y + kNeighbourDy[k];
      if (inside(qx, qy) && state[index(qx, qy)] == kNonNull) ++count;
    }
    return count;
  };

  for (int y = 0; y < h; ++y) {
    CheckAbort();
    for (int x = 0; x < w; ++x) {
      uint8_t& s = state[index(x, y)];
      if (s == kNonNull) continue;
      s = static_cast<uint8_t>(nonNullNeighbours(x, y));
      if (s > 0) buckets.Insert(s, index(x, y));
    }
  }

  long long filled = 0;
  for (;;) {
    const long long start = buckets.FirstOfHighest();
    if (start < 0) break;
    int px = static_cast<int>(start % w), py = static_cast<int>(start / w);
    for (;;) {
      // Fill p with the mean of its non-null neighbours, channel by channel.
      float sum[2] = {0.0f, 0.0f};
      float first[2] = {0.0f, 0.0f};
      int count = 0;
      for (int k = 0; k < 8; ++k) {
        const int qx = px + kNeighbourDx[k], qy = py + kNeighbourDy[k];
        if (!inside(qx, qy) || state[index(qx, qy)] != kNonNull) continue;
        float v[2];
        image.GetPixel(qx, qy, v);
        if (count == 0) first[0] = v[0], first[1] = v[1];
        sum[0] += v[0];
        sum[1] += v[1];
        ++count;
      }
      const float n1 = static_cast<float>(count);
      float mean[2] = {sum[0] / n1 + band.offset, sum[1] / n1 + band.offset};
      image.SetPixel(px, py, mean);
      float stored[2];
      image.GetPixel(px, py, stored);
      const bool stillNull = stored[0] >= band.low && stored[0] <= band.high &&
                             stored[1] >= band.low && stored[1] <= band.high;
      // Opposite directions can average to nothing: then p takes its first non-null
      // neighbour's direction instead.
      if (stillNull) image.SetPixel(px, py, first);

      // p is no longer null: its null neighbours each gain one non-null neighbour.
      const std::size_t pi = index(px, py);
      buckets.Remove(state[pi], pi);
      state[pi] = kNonNull;
      int next = -1, bestCount = 0;
      for (int k = 0; k < 8; ++k) {
        const int qx = px + kNeighbourDx[k], qy = py + kNeighbourDy[k];
        if (!inside(qx, qy)) continue;
        const std::size_t qi = index(qx, qy);
        uint8_t& s = state[qi];
        if (s == kNonNull) continue;
        if (s > 0) buckets.Remove(s, qi);
        ++s;
        buckets.Insert(s, qi);
        if (s > bestCount) bestCount = s, next = k;
      }
      if (++filled % 1000 == 0) CheckAbort();
      if (next < 0) break;
      px += kNeighbourDx[next];
      py += kNeighbourDy[next];
    }
  }
}

}  // namespace

void Gradient(KyImage& dst, const KyImage& src) {
  using Routine = void (*)(KyImage&, const KyImage&);
  Routine routine = nullptr;
  if (dst.pixelType == Float && src.pixelType == Float) {
    routine = GradientTyped<Float, float>;
  } else if (dst.pixelType == UShort && src.pixelType == UChar) {
    routine = GradientTyped<UShort, uint8_t>;
  } else if (dst.pixelType == UChar && src.pixelType == UShort) {
    routine = GradientTyped<UChar, uint16_t>;
  } else if (dst.pixelType == UChar && src.pixelType == UChar) {
    routine = GradientTyped<UChar, uint8_t>;
  }
  if (routine == nullptr) {
    std::fputs("Gradient for these data types not implemented!\n", stderr);
    return;
  }
  if (dst.channels != 2 || src.channels < 1 || dst.width != src.width ||
      dst.height != src.height || dst.data == nullptr || src.data == nullptr) {
    std::fputs("Gradient needs a two-channel destination of the source's size\n", stderr);
    return;
  }
  if (src.width <= 0 || src.height <= 0) return;
  routine(dst, src);
}

void FillFlatDirections(KyImage& directions) {
  const int type = directions.pixelType;
  if ((type != UChar && type != UShort && type != Float) || directions.channels != 2 ||
      directions.width <= 0 || directions.height <= 0 || directions.data == nullptr) {
    return;
  }
  FillFlat(directions);
}

}  // namespace vellicor
