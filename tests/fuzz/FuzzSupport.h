// Helpers of the fuzz targets: reading an input as a stream of values, and frames with
// guard bytes around them that must come back untouched.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vellicor::fuzz {

// Reads values from the front of the input; past its end every value is 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(U8()) << (8 * i);
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  // Any float at all: the bits as they come, NaNs and infinities included.
  float AnyFloat() {
    const uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  double AnyDouble() {
    const uint64_t bits = static_cast<uint64_t>(U32()) | (static_cast<uint64_t>(U32()) << 32);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  // 1 .. max.
  int Side(int max) { return 1 + U8() % max; }
  // The rest of the input.
  const uint8_t* rest() const { return data_ + (at_ < size_ ? at_ : size_); }
  size_t restSize() const { return at_ < size_ ? size_ - at_ : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

inline constexpr uint8_t kGuard = 0xC3;

// width x height pixels of `pixelBytes` bytes, rows `padding` bytes longer than the
// pixels, and a guard band before and after. Every byte outside the pixels is a guard.
class GuardedFrame {
 public:
  GuardedFrame(int width, int height, int pixelBytes, int padding)
      : width_(width), height_(height), pixelBytes_(pixelBytes),
        rowBytes_(width * pixelBytes + padding),
        bytes_(static_cast<size_t>(rowBytes_) * height + 2 * kBand, kGuard) {
    for (int y = 0; y < height_; ++y) std::memset(Row(y), 0, static_cast<size_t>(width) * pixelBytes);
  }
  uint8_t* pixels() { return bytes_.data() + kBand; }
  uint8_t* Row(int y) { return pixels() + static_cast<size_t>(y) * rowBytes_; }
  int rowBytes() const { return rowBytes_; }
  void Fill(uint8_t seed) {
    for (int y = 0; y < height_; ++y) {
      uint8_t* row = Row(y);
      for (int i = 0; i < width_ * pixelBytes_; ++i) row[i] = static_cast<uint8_t>(seed + 37 * i + 11 * y);
    }
  }
  // Aborts (so the fuzzer reports it) when a guard byte changed.
  void CheckGuards(const char* what) {
    const size_t pixelRow = static_cast<size_t>(width_) * pixelBytes_;
    for (size_t i = 0; i < bytes_.size(); ++i) {
      const bool inPixels = i >= kBand && i < bytes_.size() - kBand &&
                            (i - kBand) % rowBytes_ < pixelRow;
      if (!inPixels && bytes_[i] != kGuard) {
        std::fprintf(stderr, "%s wrote outside its frame: byte %zd\n", what,
                     static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(kBand));
        std::abort();
      }
    }
  }

 private:
  static constexpr size_t kBand = 64;
  int width_, height_, pixelBytes_, rowBytes_;
  std::vector<uint8_t> bytes_;
};

}  // namespace vellicor::fuzz
