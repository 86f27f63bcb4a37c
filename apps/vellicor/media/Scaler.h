// Pixel conversions with libswscale, the rows of each frame shared among a few threads of
// its own. A 1080p frame from 4:2:0 into alpha-first pixels, with accurate rounding and
// full chroma, takes about 24 ms on one thread: as long as a fast painter's frame. Each
// thread converts a band of output rows as the single-threaded conversion would, so the
// bytes do not depend on the thread count.
#pragma once

#include <string>

extern "C" {
struct AVFrame;
struct SwsContext;
}

namespace vellicor::cli {

class Scaler {
 public:
  Scaler() = default;
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  // Makes the conversion, or keeps the one made for the same arguments (a stream whose
  // frames change size midway gets a new one). False when swscale cannot make it.
  bool Prepare(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight,
               int dstFormat, int flags, int threads);
  // For sws_setColorspaceDetails; null before Prepare.
  SwsContext* context() const { return context_; }
  // Why the last Prepare or Scale failed, as an FFmpeg error code (AVERROR(ENOMEM) when
  // memory ran out); 0 when it is not known.
  int error() const { return error_; }

  // `src` whole into the packed rows of one plane at `dst`. False when swscale fails.
  bool Scale(const AVFrame& src, unsigned char* dst, int dstStride);
  // Packed rows of one plane into `dst`, a frame of the prepared size and format.
  bool Scale(const unsigned char* src, int srcStride, AVFrame& dst);

 private:
  bool Run(const AVFrame& src, AVFrame& dst);
  void Release();

  bool Failed(int error);  // false, remembering why

  SwsContext* context_ = nullptr;
  int error_ = 0;
  AVFrame* src_ = nullptr;  // our buffers lent to swscale's frame interface
  AVFrame* dst_ = nullptr;
  int key_[8] = {};
};

// "cannot convert WHAT: why", or "out of memory converting WHAT" when memory ran out.
std::string ConversionFailure(const Scaler& scaler, const std::string& what);

}  // namespace vellicor::cli
