/*
 * Converts between AVFrames and plain packed buffers through one cached swscale context. Prepare
 * must succeed before either Scale: it builds the context and records its arguments in key_, from
 * which Scale takes the size and format of the plain buffer. Scale wraps that buffer in src_ or
 * dst_ without copying it, and Run converts and then empties both wrappers.
 */
#include "apps/vellicor/Scaler.h"

#include <algorithm>
#include <thread>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vellicor::cli {

namespace {

// swscale's frame interface, the only one that uses its threads, takes reference-counted
// frames; our buffers are lent to it under a reference that frees nothing.
void FreeNothing(void*, uint8_t*) {}

bool Lend(AVFrame& frame, const unsigned char* data, int stride, int width, int height, int format) {
  av_frame_unref(&frame);
  // A destination without a buffer reference would make swscale allocate its own, and the pixels
  // would never reach the caller's memory. The caller's buffer must hold stride * height bytes.
  frame.buf[0] = av_buffer_create(const_cast<uint8_t*>(data), static_cast<size_t>(stride) * height,
                                  FreeNothing, nullptr, 0);
  if (!frame.buf[0]) return false;
  frame.data[0] = const_cast<uint8_t*>(data);
  frame.linesize[0] = stride;
  frame.width = width;
  frame.height = height;
  frame.format = format;
  return true;
}

}  // namespace

int ScalerThreads() {
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, which the clamp turns into 1; 6
  // gives 3 and 32 gives 8.
  return static_cast<int>(std::clamp(n / 2, 1u, 8u));
}

Scaler::~Scaler() {
  Release();
  av_frame_free(&src_);
  av_frame_free(&dst_);
}

void Scaler::Release() {
  sws_freeContext(context_);
  context_ = nullptr;
}

bool Scaler::Prepare(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight,
                     int dstFormat, int flags, int threads) {
  const int key[8] = {srcWidth, srcHeight, srcFormat, dstWidth, dstHeight, dstFormat, flags, threads};
  // The key alone is not enough: a failed Prepare leaves it filled in with no context, and the
  // same arguments must then be tried again.
  if (context_ && std::equal(key, key + 8, key_)) return true;
  // From here a pointer got earlier from context() is dead, and colour space details set on it
  // must be set again on the new context.
  Release();
  std::copy(key, key + 8, key_);
  if (!src_) src_ = av_frame_alloc();
  if (!dst_) dst_ = av_frame_alloc();
  context_ = sws_alloc_context();
  if (!src_ || !dst_ || !context_) return false;
  // The options have to be in place before sws_init_context, which builds the conversion and its
  // threads from them. At least 1 thread is asked for, as 0 would let swscale choose.
  bool set = av_opt_set_int(context_, "srcw", srcWidth, 0) >= 0 &&
             av_opt_set_int(context_, "srch", srcHeight, 0) >= 0 &&
             av_opt_set_pixel_fmt(context_, "src_format", static_cast<AVPixelFormat>(srcFormat), 0) >= 0 &&
             av_opt_set_int(context_, "dstw", dstWidth, 0) >= 0 &&
             av_opt_set_int(context_, "dsth", dstHeight, 0) >= 0 &&
             av_opt_set_pixel_fmt(context_, "dst_format", static_cast<AVPixelFormat>(dstFormat), 0) >= 0 &&
             av_opt_set_int(context_, "sws_flags", flags, 0) >= 0 &&
             av_opt_set_int(context_, "threads", std::max(1, threads), 0) >= 0;
  if (!set || sws_init_context(context_, nullptr, nullptr) < 0) {
    Release();
    return false;
  }
  return true;
}

bool Scaler::Run(const AVFrame& src, AVFrame& dst) {
  int err = sws_scale_frame(context_, &dst, &src);
  av_frame_unref(src_);
  av_frame_unref(dst_);
  return err >= 0;
}

bool Scaler::Scale(const AVFrame& src, unsigned char* dst, int dstStride) {
  if (!context_ || !Lend(*dst_, dst, dstStride, key_[3], key_[4], key_[5])) return false;
  return Run(src, *dst_);
}

bool Scaler::Scale(const unsigned char* src, int srcStride, AVFrame& dst) {
  if (!context_ || !Lend(*src_, src, srcStride, key_[0], key_[1], key_[2])) return false;
  return Run(*src_, dst);
}

}  // namespace vellicor::cli
