#include "apps/vellicor/Shots.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
}

namespace vellicor::cli {

SceneScorer::SceneScorer(double threshold) : threshold_(threshold) {
  in_ = av_frame_alloc();
  out_ = av_frame_alloc();
  if (in_ == nullptr || out_ == nullptr) {
    Release();
    throw MediaError("out of memory for the scene detection");
  }
}

SceneScorer::~SceneScorer() { Release(); }

void SceneScorer::Release() {
  avfilter_graph_free(&graph_);
  input_ = output_ = nullptr;
  av_frame_free(&in_);
  av_frame_free(&out_);
}

void SceneScorer::Build(int width, int height) {
  graph_ = avfilter_graph_alloc();
  if (graph_ == nullptr) throw MediaError("out of memory for the scene detection");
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
    AVFilterInOut* chainIn = avfilter_inout_alloc();
    AVFilterInOut* chainOut = avfilter_inout_alloc();
    if (chainIn == nullptr || chainOut == nullptr) {
      ret = AVERROR(ENOMEM);
    } else {
      chainOut->name = av_strdup("in");
      chainOut->filter_ctx = input_;
      chainIn->name = av_strdup("out");
      chainIn->filter_ctx = output_;
      // The alpha of the frames we read is always opaque: scoring colour alone is enough.
      // Every frame passes (sc_pass off), each with its score in the metadata.
      char chain[96];
      std::snprintf(chain, sizeof chain, "format=rgb24,scdet=threshold=%.6f", threshold_);
      ret = avfilter_graph_parse_ptr(graph_, chain, &chainIn, &chainOut, nullptr);
    }
    avfilter_inout_free(&chainIn);
    avfilter_inout_free(&chainOut);
  }
  if (ret >= 0) ret = avfilter_graph_config(graph_, nullptr);
  if (ret < 0) throw MediaError("cannot set up the scene detection: " + AvErrorText(ret));
  width_ = width;
  height_ = height;
}

SceneScorer::Score SceneScorer::Next(const ArgbFrame& frame) {
  if (graph_ == nullptr) Build(frame.width, frame.height);
  if (frame.width != width_ || frame.height != height_) {
    throw MediaError("the frame size changed from " + std::to_string(width_) + "x" +
                     std::to_string(height_) + " to " + std::to_string(frame.width) + "x" +
                     std::to_string(frame.height) + "; the scene detection cannot follow");
  }
  av_frame_unref(in_);
  in_->format = AV_PIX_FMT_ARGB;
  in_->width = frame.width;
  in_->height = frame.height;
  in_->pts = frame.index;
  int ret = av_frame_get_buffer(in_, 0);
  if (ret < 0) throw MediaError("out of memory for the scene detection");
  for (int y = 0; y < frame.height; ++y) {
    std::memcpy(in_->data[0] + static_cast<ptrdiff_t>(y) * in_->linesize[0], frame.Row(y),
                static_cast<size_t>(frame.rowBytes()));
  }
  ret = av_buffersrc_add_frame_flags(input_, in_, 0);
  if (ret >= 0) ret = av_buffersink_get_frame(output_, out_);
  // scdet hands each frame on as it arrives, so one in is one out.
  if (ret < 0) throw MediaError("cannot score a frame for the scene detection: " + AvErrorText(ret));
  Score score;
  if (const AVDictionaryEntry* e = av_dict_get(out_->metadata, "lavfi.scd.score", nullptr, 0))
    score.value = std::strtod(e->value, nullptr);
  score.cut = av_dict_get(out_->metadata, "lavfi.scd.time", nullptr, 0) != nullptr;
  av_frame_unref(out_);
  return score;
}

CutFindingSource::CutFindingSource(std::unique_ptr<FrameSource> source, double threshold)
    : source_(std::move(source)), scorer_(threshold) {}

ReadResult CutFindingSource::Next(ArgbFrame& frame, AVPacket* packet) {
  const ReadResult read = source_->Next(frame, packet);
  if (read != ReadResult::kFrame) return read;
  if (scorer_.Next(frame).cut) {
    std::lock_guard<std::mutex> lock(mutex_);
    cuts_.insert(frame.index);
  }
  return read;
}

bool CutFindingSource::IsCut(int64_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cuts_.count(index) > 0;
}

std::vector<int64_t> CutFindingSource::Cuts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {cuts_.begin(), cuts_.end()};
}

}  // namespace vellicor::cli
