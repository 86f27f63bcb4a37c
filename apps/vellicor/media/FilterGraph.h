// A libavfilter chain over the ARGB frames the tool reads: the denoising runs FFmpeg's
// own filter this way (cut finding scores the frames itself: SceneScorer, Shots.cpp).
// Frames go in numbered by their index (as pts, so it survives the graph) and come out
// in order.
#pragma once

#include <string>

#include "apps/vellicor/media/Media.h"

extern "C" {
struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;
}

namespace vellicor::cli {

class ArgbFilterGraph {
 public:
  // `chain` is the filters between ARGB in and the sink; `purpose` names the work in
  // messages ("the denoising"), `frameFailure` starts the message of a frame that fails.
  // `threads` caps the threads of the graph's filters (their slices and conversions):
  // left to itself a graph starts one a core, and each conversion in it as many again,
  // on a machine the painter and the encoder already fill. The bytes do not depend on it.
  // `inputFormat`, when given, is the AVPixelFormat of the frames PushFrame hands in
  // instead of ARGB.
  ArgbFilterGraph(std::string chain, std::string purpose, std::string frameFailure,
                  int threads, int inputFormat = -1);
  ~ArgbFilterGraph();
  ArgbFilterGraph(const ArgbFilterGraph&) = delete;
  ArgbFilterGraph& operator=(const ArgbFilterGraph&) = delete;

  bool built() const { return graph_ != nullptr; }
  // Builds the graph now for frames of this size, if it is not built yet: the set-up (a
  // few tens of milliseconds) need not wait for the first frame.
  void Prepare(int width, int height);
  // Whether the built graph takes frames of this size.
  bool Fits(const ArgbFrame& frame) const {
    return built() && frame.width == width_ && frame.height == height_;
  }
  // Builds the graph for the first frame's size; a later size is refused. The frame is
  // run through the graph's first filter at once, so the chain must begin by converting
  // from ARGB: the graph reads the frame's pixels only within the call.
  void Push(const ArgbFrame& frame);
  // A frame of the input format, its reference taken; the graph is built for its size
  // if it is not built yet (a later size is refused).
  void PushFrame(AVFrame* frame);
  // No more frames: what the filters hold back comes out.
  void End();
  // Forgets every frame so far: the next Push builds the graph afresh, as for a first frame.
  void Reset();
  // av_buffersink_get_frame's answer; on success the frame is in out() until Unref().
  int Pull();
  const AVFrame& out() const { return *out_; }
  void Unref();
  // Hands the pulled frame's reference to `to` instead of dropping it.
  void MoveOut(AVFrame* to);
  // Throws MediaError with the frame failure and FFmpeg's text for `ret`.
  [[noreturn]] void Fail(int ret) const;

 private:
  void Build(int width, int height);
  void CheckSize(int width, int height) const;
  void Release();
  static void LentReturned(void* graph, uint8_t* data);  // the graph let go of a frame

  std::string chain_, purpose_, frameFailure_;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* input_ = nullptr;   // buffer source
  AVFilterContext* output_ = nullptr;  // buffer sink
  AVFrame* in_ = nullptr;
  AVFrame* out_ = nullptr;
  int threads_;
  int inputFormat_;
  int width_ = 0, height_ = 0;
  bool lentReturned_ = true;  // the frame Push lent has come back
};

}  // namespace vellicor::cli
