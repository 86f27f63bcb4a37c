#include "apps/vellicor/media/Denoise.h"

#include "apps/vellicor/media/Threads.h"

#include <cstdio>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace vellicor::cli {

Denoise ParseDenoise(const std::string& text) {
  if (text == "off") return Denoise::kOff;
  if (text == "light") return Denoise::kLight;
  if (text == "strong") return Denoise::kStrong;
  throw MediaError("--denoise '" + text + "' is not off, light or strong");
}

namespace {

// hqdn3d works on YUV planes; 16 bits a sample make the trip from ARGB and back exact.
// Light smooths over time only (a spatial strength of 0 would mean the filter's default,
// so a negligible one stands for none): a still picture and the still parts of clean
// footage pass unchanged. Strong is the filter's own default, which also evens out
// differences of a few levels within the frame. Measured on a clean clip with Gaussian
// noise of 2 levels added, the mean change of still areas from frame to frame: 1.17
// levels, 0.32 light, 0.09 strong (the clean clip 0.04); where the picture moves, light
// strays 1.2 levels from the clean frames, strong 1.8 (moving edges trail a little).
std::string Smoothing(Denoise level) {
  switch (level) {
    case Denoise::kOff:
      return "";
    case Denoise::kLight:
      return "hqdn3d=luma_spatial=0.001:chroma_spatial=0.001:luma_tmp=6:chroma_tmp=4.5";
    case Denoise::kStrong:
      return "hqdn3d=luma_spatial=4:chroma_spatial=3:luma_tmp=6:chroma_tmp=4.5";
  }
  return "";
}

// The conversions as libavfilter's own between the chain's formats: swscale's default
// scaler (none asked for), and the matrix of an untagged frame, into limited range and
// back out of it.
bool PrepareConversion(Scaler& scaler, int width, int height, int from, int to, bool fromLimited,
                       int threads) {
  if (!scaler.Prepare(width, height, from, width, height, to, 0, threads)) return false;
  int *inverse = nullptr, *table = nullptr, fullIn = 0, fullOut = 0, brightness = 0,
      contrast = 0, saturation = 0;
  sws_getColorspaceDetails(scaler.context(), &inverse, &fullIn, &table, &fullOut, &brightness,
                           &contrast, &saturation);
  const int* coefficients = sws_getCoefficients(AVCOL_SPC_UNSPECIFIED);
  if (fromLimited) fullIn = 0;
  return sws_setColorspaceDetails(scaler.context(), coefficients, fullIn, coefficients, fullOut,
                                  brightness, contrast, saturation) >= 0;
}

}  // namespace

std::string DenoiseFilters(Denoise level) {
  if (level == Denoise::kOff) return "";
  return "format=yuv444p16," + Smoothing(level) + ",format=argb";
}

// hqdn3d works on the three planes at once, and the conversions are split as many ways
// (ThreadBudget::filters, at most 3): about 20 ms a 1080p frame (48 ms on one thread),
// ahead of a painter that takes 35. With a thread a core it was 14 ms, for the same work
// and 45 more threads.
static int DenoiseThreads() { return Threads().filters; }

DenoisedSource::DenoisedSource(std::unique_ptr<FrameSource> source, Denoise level,
                               RestartAt restartAt)
    : ForwardingSource(std::move(source)),
      graphs_{ArgbFilterGraph(Smoothing(level), "the denoising", "cannot denoise a frame",
                              DenoiseThreads(), AV_PIX_FMT_YUV444P16),
              ArgbFilterGraph(Smoothing(level), "the denoising", "cannot denoise a frame",
                              DenoiseThreads(), AV_PIX_FMT_YUV444P16)},
      restartAt_(std::move(restartAt)) {
  yuv_ = av_frame_alloc();
  if (yuv_ == nullptr) throw MediaError("out of memory for the denoising");
}

DenoisedSource::~DenoisedSource() { av_frame_free(&yuv_); }

void DenoisedSource::Push(const ArgbFrame& frame) {
  if (!pushed_ && !graph().Fits(frame)) graph().Reset();
  if (!PrepareConversion(toYuv_, frame.width, frame.height, AV_PIX_FMT_ARGB,
                         AV_PIX_FMT_YUV444P16, false, DenoiseThreads()))
    throw MediaError(ConversionFailure(toYuv_, "frames for the denoising"));
  // The planes of the frame before, unless the graph still holds them.
  if (yuv_->buf[0] == nullptr || !av_frame_is_writable(yuv_) || yuv_->width != frame.width ||
      yuv_->height != frame.height) {
    av_frame_unref(yuv_);
    yuv_->format = AV_PIX_FMT_YUV444P16;
    yuv_->width = frame.width;
    yuv_->height = frame.height;
    if (av_frame_get_buffer(yuv_, 0) < 0) throw MediaError("out of memory for the denoising");
  }
  if (!toYuv_.Scale(frame.pixels.data(), frame.rowBytes(), *yuv_))
    throw MediaError(ConversionFailure(toYuv_, "a frame for the denoising"));
  // As libavfilter tags the converted frame.
  yuv_->color_range = AVCOL_RANGE_MPEG;
  yuv_->colorspace = AVCOL_SPC_UNSPECIFIED;
  yuv_->pts = frame.index;
  times_[frame.index] = {frame.pts, frame.duration};
  if (!pushed_) {
    // hqdn3d keeps the frame before, made on its first frame without looking whether the
    // allocation succeeded (FFmpeg's "TODO: handle error return"): out of memory there, it
    // would crash. The same memory asked for first, and let go just before, fails here.
    void* room = av_malloc(static_cast<size_t>(frame.width) * frame.height * 3 * sizeof(uint16_t));
    if (room == nullptr) throw MediaError("out of memory for the denoising");
    av_free(room);
  }
  graph().PushFrame(yuv_);
  pushed_ = true;
}

ReadResult DenoisedSource::Next(ArgbFrame& frame, AVPacket* packet) {
  // At most one graph built a call: the first while the first frame is decoded, the spare
  // on the call after, while the painter paints.
  const VideoInfo& size = source_->info();
  if (!graph().built())
    graph().Prepare(size.width, size.height);
  else if (!spare().built() && !restarting_)
    spare().Prepare(size.width, size.height);
  for (;;) {
    if (pushed_) {
      const int ret = graph().Pull();
      if (ret >= 0) {
        // Its planes come back to be converted into and filtered again.
        graph().MoveOut(yuv_);
        frame.Resize(yuv_->width, yuv_->height);
        frame.index = yuv_->pts;
        // Each frame keeps its own time through the graph.
        if (auto time = times_.find(frame.index); time != times_.end()) {
          frame.pts = time->second.first;
          frame.duration = time->second.second;
          times_.erase(time);
        }
        if (!PrepareConversion(fromYuv_, frame.width, frame.height, AV_PIX_FMT_YUV444P16,
                               AV_PIX_FMT_ARGB, true, DenoiseThreads()) ||
            !fromYuv_.Scale(*yuv_, frame.pixels.data(), frame.rowBytes()))
          throw MediaError(ConversionFailure(fromYuv_, "a denoised frame"));
        return ReadResult::kFrame;
      }
      if (ret == AVERROR_EOF) {
        if (!restarting_) return ReadResult::kEnd;
        // The old shot is all out: the new one goes into the spare, built ahead. The old
        // graph lets go of its frames first, so that the new one can take their memory.
        graph().Reset();
        current_ = 1 - current_;
        pushed_ = restarting_ = inputEnded_ = false;
        Push(held_);
        held_ = ArgbFrame();  // a frame buffer of its own no longer
        continue;
      }
      if (ret != AVERROR(EAGAIN) || inputEnded_) graph().Fail(ret);
    }
    // The graph wants more: frames go in, audio packets pass straight on.
    const ReadResult read = source_->Next(frame, packet);
    if (read == ReadResult::kPacket) return read;
    if (read == ReadResult::kEnd) {
      if (!pushed_) return read;
      graph().End();
      inputEnded_ = true;
      continue;
    }
    if (pushed_ && restartAt_ && restartAt_(frame.index)) {
      // The filters' memory of the old shot would seep into the new one: what they hold
      // back comes out first, then they start over.
      std::swap(held_, frame);
      graph().End();
      inputEnded_ = restarting_ = true;
      continue;
    }
    Push(frame);
  }
}

}  // namespace vellicor::cli
