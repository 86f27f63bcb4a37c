/*
 * Runs frames through a libavfilter chain given as text, set between a buffer source and a buffer
 * sink. The graph is built by Prepare or by the first push, and holds to that frame size until
 * Reset. After a push the caller collects results with Pull, and after End it pulls until the end
 * is reported. Pushing throws on failure, while Pull returns the raw code, so that the caller can
 * tell a graph wanting more input from one that has ended or failed, and hand real errors to Fail.
 */
#include "apps/vellicor/media/FilterGraph.h"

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

ArgbFilterGraph::ArgbFilterGraph(std::string chain, std::string purpose, std::string frameFailure,
                                 int threads, int inputFormat)
    : chain_(std::move(chain)),
      purpose_(std::move(purpose)),
      frameFailure_(std::move(frameFailure)),
      threads_(threads < 1 ? 1 : threads),
      inputFormat_(inputFormat < 0 ? static_cast<int>(AV_PIX_FMT_ARGB) : inputFormat) {
  in_ = av_frame_alloc();
  out_ = av_frame_alloc();
  if (in_ == nullptr || out_ == nullptr) {
    // The destructor does not run when the constructor throws, so the frame that was allocated is
    // freed here.
    Release();
    throw MediaError("out of memory for " + purpose_);
  }
}

ArgbFilterGraph::~ArgbFilterGraph() { Release(); }

void ArgbFilterGraph::Release() {
  avfilter_graph_free(&graph_);  // frees the filters in it too
  input_ = output_ = nullptr;
  av_frame_free(&in_);
  av_frame_free(&out_);
}

void ArgbFilterGraph::Fail(int ret) const { throw MediaError(frameFailure_ + ": " + AvErrorText(ret)); }

void ArgbFilterGraph::Build(int width, int height) {
  graph_ = avfilter_graph_alloc();
  if (graph_ == nullptr) throw MediaError("out of memory for " + purpose_);
  // Before the filters are made: they take their thread count from the graph.
  graph_->nb_threads = threads_;
  char args[128];
  // With a time base of 1/1 a timestamp is a plain frame index: frame 7 goes in with pts 7.
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/1:pixel_aspect=1/1",
                width, height, inputFormat_);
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
      // "in" and "out" are the names the parser gives a chain's unlabelled ends. They are
      // duplicated because avfilter_inout_free frees them with the entry.
      chainOut->name = av_strdup("in");
      chainOut->filter_ctx = input_;
      chainIn->name = av_strdup("out");
      chainIn->filter_ctx = output_;
      ret = avfilter_graph_parse_ptr(graph_, chain_.c_str(), &chainIn, &chainOut, nullptr);
    }
    // The parser leaves in these pointers whatever ends it did not connect, so they are freed on
    // success as well as on failure.
    avfilter_inout_free(&chainIn);
    avfilter_inout_free(&chainOut);
  }
  // Links and pixel formats are settled here, so a chain that parses can still be refused.
  if (ret >= 0) ret = avfilter_graph_config(graph_, nullptr);
  if (ret < 0) throw MediaError("cannot set up " + purpose_ + ": " + AvErrorText(ret));
  width_ = width;
  height_ = height;
}

void ArgbFilterGraph::Prepare(int width, int height) {
  if (graph_ == nullptr) Build(width, height);
}

// The buffer source was described with one fixed size, so a frame of another size is refused
// before it gets there.
void ArgbFilterGraph::CheckSize(int width, int height) const {
  if (width != width_ || height != height_) {
    throw MediaError("the frame size changed from " + std::to_string(width_) + "x" +
                     std::to_string(height_) + " to " + std::to_string(width) + "x" +
                     std::to_string(height) + "; " + purpose_ + " cannot follow");
  }
}

void ArgbFilterGraph::PushFrame(AVFrame* frame) {
  if (graph_ == nullptr) Build(frame->width, frame->height);
  CheckSize(frame->width, frame->height);
  // On success the graph takes over the reference and leaves the frame blank; on failure the
  // reference stays, and is dropped below. The push flag runs the filters at once.
  const int ret = av_buffersrc_add_frame_flags(input_, frame, AV_BUFFERSRC_FLAG_PUSH);
  if (ret < 0) {
    av_frame_unref(frame);
    Fail(ret);
  }
}

void ArgbFilterGraph::Push(const ArgbFrame& frame) {
  if (graph_ == nullptr) Build(frame.width, frame.height);
  CheckSize(frame.width, frame.height);
  // The frame's own pixels, lent read-only rather than copied (a copy was 8 MB more at
  // 1080p and a memcpy a frame): every chain converts from ARGB first, and pushed
  // through at once, the converter lets go of them before Push returns.
  av_frame_unref(in_);
  in_->format = AV_PIX_FMT_ARGB;
  in_->width = frame.width;
  in_->height = frame.height;
  in_->pts = frame.index;
  // Cleared before the buffer exists, then set by LentReturned when the last reference goes, so
  // the check after the push shows whether a filter still holds the pixels.
  lentReturned_ = false;
  // Marked read-only so that a filter wanting to write in place makes its own copy and leaves the
  // caller's frame unchanged.
  in_->buf[0] = av_buffer_create(const_cast<uint8_t*>(frame.pixels.data()), frame.pixels.size(),
                                 &ArgbFilterGraph::LentReturned, this, AV_BUFFER_FLAG_READONLY);
  if (in_->buf[0] == nullptr) throw MediaError("out of memory for " + purpose_);
  in_->data[0] = in_->buf[0]->data;
  in_->linesize[0] = frame.rowBytes();
  // Takes the frame's reference.
  const int ret = av_buffersrc_add_frame_flags(input_, in_, AV_BUFFERSRC_FLAG_PUSH);
  if (ret < 0 || !lentReturned_) {
    // Nothing may keep the caller's pixels: without the graph no filter can reach them.
    Reset();
    if (ret < 0) Fail(ret);
    throw MediaError(purpose_ + " kept a frame past its turn");
  }
}

// Called in place of a free: the pixels belong to the caller's frame, so only their return is
// noted.
void ArgbFilterGraph::LentReturned(void* graph, uint8_t*) {
  static_cast<ArgbFilterGraph*>(graph)->lentReturned_ = true;
}

void ArgbFilterGraph::End() {
  // A null frame marks the end of input. Pull then gives the frames held back, and after them
  // AVERROR_EOF.
  const int ret = av_buffersrc_add_frame_flags(input_, nullptr, 0);
  if (ret < 0) Fail(ret);
}

// Unlike Release, this keeps in_ and out_ allocated, so the object can build a new graph, of
// another size if need be.
void ArgbFilterGraph::Reset() {
  avfilter_graph_free(&graph_);
  input_ = output_ = nullptr;
  av_frame_unref(in_);
  av_frame_unref(out_);
}

// out_ has to be emptied by Unref or MoveOut before the next call, which fills it without
// releasing what it held.
int ArgbFilterGraph::Pull() { return av_buffersink_get_frame(output_, out_); }

void ArgbFilterGraph::Unref() { av_frame_unref(out_); }

void ArgbFilterGraph::MoveOut(AVFrame* to) {
  // av_frame_move_ref overwrites its target without freeing it, so the old contents are dropped
  // first.
  av_frame_unref(to);
  av_frame_move_ref(to, out_);
}

}  // namespace vellicor::cli
