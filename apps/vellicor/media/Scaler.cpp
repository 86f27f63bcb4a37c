#include "apps/vellicor/media/Scaler.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/error.h>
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

// Under a limit on the address space (ulimit -v), a context whose threads cannot all be
// started is left damaged by libswscale 6 (a crash in the next filter, or a heap corrupted
// by the time it is freed): there each conversion runs on the calling thread, which
// converts the same bytes.
bool AddressSpaceLimited() {
  static const bool limited = [] {
    rlimit limit{};
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  }();
  return limited;
}

}  // namespace

Scaler::~Scaler() {
  Release();
  av_frame_free(&src_);
  av_frame_free(&dst_);
}

void Scaler::Release() {
  sws_freeContext(context_);
  context_ = nullptr;
}

bool Scaler::Failed(int error) {
  error_ = error;
  return false;
}

bool Scaler::Prepare(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight,
                     int dstFormat, int flags, int threads) {
  error_ = 0;
  const int key[8] = {srcWidth, srcHeight, srcFormat, dstWidth, dstHeight, dstFormat, flags, threads};
  if (context_ && std::equal(key, key + 8, key_)) return true;
  Release();
  std::copy(key, key + 8, key_);
  if (!src_) src_ = av_frame_alloc();
  if (!dst_) dst_ = av_frame_alloc();
  context_ = sws_alloc_context();
  if (!src_ || !dst_ || !context_) return Failed(AVERROR(ENOMEM));
  int err = 0;
  for (auto set : {av_opt_set_int(context_, "srcw", srcWidth, 0),
                   av_opt_set_int(context_, "srch", srcHeight, 0),
                   av_opt_set_pixel_fmt(context_, "src_format", static_cast<AVPixelFormat>(srcFormat), 0),
                   av_opt_set_int(context_, "dstw", dstWidth, 0),
                   av_opt_set_int(context_, "dsth", dstHeight, 0),
                   av_opt_set_pixel_fmt(context_, "dst_format", static_cast<AVPixelFormat>(dstFormat), 0),
                   av_opt_set_int(context_, "sws_flags", flags, 0),
                   av_opt_set_int(context_, "threads", AddressSpaceLimited() ? 1 : std::max(1, threads), 0)})
    if (err >= 0 && set < 0) err = set;
  if (err >= 0) err = sws_init_context(context_, nullptr, nullptr);
  if (err < 0) {
    Release();
    return Failed(err);
  }
  return true;
}

bool Scaler::Run(const AVFrame& src, AVFrame& dst) {
  error_ = 0;
  int err = sws_scale_frame(context_, &dst, &src);
  av_frame_unref(src_);
  av_frame_unref(dst_);
  return err >= 0 || Failed(err);
}

bool Scaler::Scale(const AVFrame& src, unsigned char* dst, int dstStride) {
  if (!context_) return Failed(0);
  if (!Lend(*dst_, dst, dstStride, key_[3], key_[4], key_[5])) return Failed(AVERROR(ENOMEM));
  return Run(src, *dst_);
}

bool Scaler::Scale(const unsigned char* src, int srcStride, AVFrame& dst) {
  if (!context_) return Failed(0);
  if (!Lend(*src_, src, srcStride, key_[0], key_[1], key_[2])) return Failed(AVERROR(ENOMEM));
  return Run(*src_, dst);
}

std::string ConversionFailure(const Scaler& scaler, const std::string& what) {
  if (scaler.error() == AVERROR(ENOMEM)) return "out of memory converting " + what;
  // A conversion's threads are started as it is made: what pthread_create says.
  if (scaler.error() == AVERROR(EAGAIN))
    return "cannot start the threads to convert " + what + ": out of memory, or too many threads";
  if (scaler.error() == 0) return "cannot convert " + what;
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(scaler.error(), text, sizeof text);
  return "cannot convert " + what + ": " + text;
}

}  // namespace vellicor::cli
