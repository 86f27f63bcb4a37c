#include "apps/vellicor/Denoise.h"

#include <cstdio>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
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

// hqdn3d works on the three planes at once, and the conversions are split as many ways:
// about 20 ms a 1080p frame (48 ms on one thread), ahead of a painter that takes 35.
// With a thread a core it was 14 ms, for the same work and 45 more threads.
constexpr int kDenoiseThreads = 3;

DenoisedSource::DenoisedSource(std::unique_ptr<FrameSource> source, Denoise level,
                               RestartAt restartAt)
    : source_(std::move(source)),
      graphs_{ArgbFilterGraph(DenoiseFilters(level), "the denoising", "cannot denoise a frame",
                              kDenoiseThreads),
              ArgbFilterGraph(DenoiseFilters(level), "the denoising", "cannot denoise a frame",
                              kDenoiseThreads)},
      restartAt_(std::move(restartAt)) {}

void DenoisedSource::Push(const ArgbFrame& frame) {
  if (!pushed_ && !graph().Fits(frame)) graph().Reset();
  times_[frame.index] = {frame.pts, frame.duration};
  graph().Push(frame);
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
        const AVFrame& out = graph().out();
        frame.Resize(out.width, out.height);
        frame.index = out.pts;
        // Each frame keeps its own time through the graph.
        if (auto time = times_.find(frame.index); time != times_.end()) {
          frame.pts = time->second.first;
          frame.duration = time->second.second;
          times_.erase(time);
        }
        for (int y = 0; y < frame.height; ++y) {
          std::memcpy(frame.Row(y), out.data[0] + static_cast<ptrdiff_t>(y) * out.linesize[0],
                      static_cast<size_t>(frame.rowBytes()));
        }
        graph().Unref();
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
