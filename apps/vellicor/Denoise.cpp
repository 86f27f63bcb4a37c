#include "apps/vellicor/Denoise.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
}

namespace vellicor::cli {

Denoise ParseDenoise(const std::string& text) {
  if (text == "off") return Denoise::kOff;
  if (text == "light") return Denoise::kLight;
  if (text == "strong") return Denoise::kStrong;
  throw MediaError("--denoise '" + text + "' is not off, light or strong");
}

std::string DenoiseFilters(Denoise level) {
  // hqdn3d works on YUV planes; 16 bits a sample make the trip from ARGB and back exact.
  // Light smooths over time only (a spatial strength of 0 would mean the filter's default,
  // so a negligible one stands for none): a still picture and the still parts of clean
  // footage pass unchanged. Strong is the filter's own default, which also evens out
  // differences of a few levels within the frame. Measured on a clean clip with Gaussian
  // noise of 2 levels added, the mean change of still areas from frame to frame: 1.17
  // levels, 0.32 light, 0.09 strong (the clean clip 0.04); where the picture moves, light
  // strays 1.2 levels from the clean frames, strong 1.8 (moving edges trail a little).
  switch (level) {
    case Denoise::kOff:
      return "";
    case Denoise::kLight:
      return "format=yuv444p16,"
             "hqdn3d=luma_spatial=0.001:chroma_spatial=0.001:luma_tmp=6:chroma_tmp=4.5,"
             "format=argb";
    case Denoise::kStrong:
      return "format=yuv444p16,"
             "hqdn3d=luma_spatial=4:chroma_spatial=3:luma_tmp=6:chroma_tmp=4.5,"
             "format=argb";
  }
  return "";
}

DenoisedSource::DenoisedSource(std::unique_ptr<FrameSource> source, Denoise level)
    : source_(std::move(source)), level_(level) {
  in_ = av_frame_alloc();
  out_ = av_frame_alloc();
  if (in_ == nullptr || out_ == nullptr) {
    Release();
    throw MediaError("out of memory for the denoising");
  }
}

DenoisedSource::~DenoisedSource() { Release(); }

void DenoisedSource::Release() {
  avfilter_graph_free(&graph_);  // frees the filters in it too
  input_ = output_ = nullptr;
  av_frame_free(&in_);
  av_frame_free(&out_);
}

void DenoisedSource::Build(int width, int height) {
  graph_ = avfilter_graph_alloc();
  if (graph_ == nullptr) throw MediaError("out of memory for the denoising");
  // Frames are numbered by their pts, so the index survives the graph.
  char args[128];
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/1:pixel_aspect=1/1",
                width, height, static_cast<int>(AV_PIX_FMT_ARGB));
  int ret = avfilter_graph_create_filter(&input_, avfilter_get_by_name("buffer"), "in", args,
                                         nullptr, graph_);
  if (ret >= 0) {
    ret = avfilter_graph_create_filter(&output_, avfilter_get_by_name("buffersink"), "out",
                                       nullptr, nullptr, graph_);
  }
  if (ret >= 0) {
    // The chain's open input is fed by "in", its open output feeds "out".
    AVFilterInOut* chainIn = avfilter_inout_alloc();
    AVFilterInOut* chainOut = avfilter_inout_alloc();
    if (chainIn == nullptr || chainOut == nullptr) {
      ret = AVERROR(ENOMEM);
    } else {
      chainOut->name = av_strdup("in");
      chainOut->filter_ctx = input_;
      chainIn->name = av_strdup("out");
      chainIn->filter_ctx = output_;
      ret = avfilter_graph_parse_ptr(graph_, DenoiseFilters(level_).c_str(), &chainIn, &chainOut,
                                     nullptr);
    }
    avfilter_inout_free(&chainIn);
    avfilter_inout_free(&chainOut);
  }
  if (ret >= 0) ret = avfilter_graph_config(graph_, nullptr);
  if (ret < 0) throw MediaError("cannot set up the denoising: " + AvErrorText(ret));
  width_ = width;
  height_ = height;
}

void DenoisedSource::Push(const ArgbFrame& frame) {
  if (graph_ == nullptr) Build(frame.width, frame.height);
  if (frame.width != width_ || frame.height != height_) {
    throw MediaError("the frame size changed from " + std::to_string(width_) + "x" +
                     std::to_string(height_) + " to " + std::to_string(frame.width) + "x" +
                     std::to_string(frame.height) + "; the denoising cannot follow");
  }
  av_frame_unref(in_);
  in_->format = AV_PIX_FMT_ARGB;
  in_->width = frame.width;
  in_->height = frame.height;
  in_->pts = frame.index;
  times_[frame.index] = {frame.pts, frame.duration};
  int ret = av_frame_get_buffer(in_, 0);
  if (ret < 0) throw MediaError("out of memory for the denoising");
  for (int y = 0; y < frame.height; ++y) {
    std::memcpy(in_->data[0] + static_cast<ptrdiff_t>(y) * in_->linesize[0], frame.Row(y),
                static_cast<size_t>(frame.rowBytes()));
  }
  ret = av_buffersrc_add_frame_flags(input_, in_, 0);  // takes the frame's reference
  if (ret < 0) throw MediaError("cannot denoise a frame: " + AvErrorText(ret));
}

ReadResult DenoisedSource::Next(ArgbFrame& frame, AVPacket* packet) {
  for (;;) {
    if (graph_ != nullptr) {
      const int ret = av_buffersink_get_frame(output_, out_);
      if (ret >= 0) {
        frame.Resize(out_->width, out_->height);
        frame.index = out_->pts;
        // Each frame keeps its own time through the graph.
        if (auto time = times_.find(frame.index); time != times_.end()) {
          frame.pts = time->second.first;
          frame.duration = time->second.second;
          times_.erase(time);
        }
        for (int y = 0; y < frame.height; ++y) {
          std::memcpy(frame.Row(y), out_->data[0] + static_cast<ptrdiff_t>(y) * out_->linesize[0],
                      static_cast<size_t>(frame.rowBytes()));
        }
        av_frame_unref(out_);
        return ReadResult::kFrame;
      }
      if (ret == AVERROR_EOF) return ReadResult::kEnd;
      if (ret != AVERROR(EAGAIN) || inputEnded_) {
        throw MediaError("cannot denoise a frame: " + AvErrorText(ret));
      }
    }
    // The graph wants more: frames go in, audio packets pass straight on.
    const ReadResult read = source_->Next(frame, packet);
    if (read == ReadResult::kPacket) return read;
    if (read == ReadResult::kEnd) {
      if (graph_ == nullptr) return read;
      const int ret = av_buffersrc_add_frame_flags(input_, nullptr, 0);
      if (ret < 0) throw MediaError("cannot denoise a frame: " + AvErrorText(ret));
      inputEnded_ = true;
      continue;
    }
    Push(frame);
  }
}

}  // namespace vellicor::cli
