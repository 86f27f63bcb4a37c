// Temporal denoising of the frames on their way to the effect, with FFmpeg's own hqdn3d
// filter. Camera noise changes every pixel a little on every frame; the effect repaints
// the strokes whose colour or reach it changes, so noise that moves a still wall by half
// a level makes its painting shimmer by several. Smoothing over time first keeps still
// parts of the picture still.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/vellicor/media/FilterGraph.h"
#include "apps/vellicor/media/Media.h"
#include "apps/vellicor/media/Scaler.h"

namespace vellicor::cli {

enum class Denoise { kOff, kLight, kStrong };

// "off", "light" or "strong"; throws MediaError otherwise.
Denoise ParseDenoise(const std::string& text);

// The libavfilter chain for a setting, between ARGB in and ARGB out; empty for kOff.
// DenoisedSource runs its conversions itself, and the graph only for hqdn3d between them,
// with the bytes this chain gives.
std::string DenoiseFilters(Denoise level);

// The frames of another source, denoised; its audio packets, notes and warnings pass
// through unchanged. The filter graph is built for the source's frame size (for the first
// frame's, should that differ) before the first frame comes.
class DenoisedSource : public ForwardingSource {
 public:
  // True for a frame where the painting starts afresh (a cut): the filters then forget the
  // frames before it, so that a shot comes out as it would read alone.
  using RestartAt = std::function<bool(int64_t index)>;

  DenoisedSource(std::unique_ptr<FrameSource> source, Denoise level, RestartAt restartAt = {});
  ~DenoisedSource() override;
  DenoisedSource(const DenoisedSource&) = delete;
  DenoisedSource& operator=(const DenoisedSource&) = delete;

  ReadResult Next(ArgbFrame& frame, AVPacket* packet) override;

 private:
  // The graph in use, and the spare: a fresh graph built ahead, between two frames, for
  // the next restart to start on at once (building one takes about 25 ms at 1080p).
  ArgbFilterGraph& graph() { return graphs_[current_]; }
  ArgbFilterGraph& spare() { return graphs_[1 - current_]; }
  // Converted, into the graph in use; the first frame of a graph not of the size it was
  // built for gets one built for it.
  void Push(const ArgbFrame& frame);

  ArgbFilterGraph graphs_[2];
  // The conversions around hqdn3d, kept for the whole run (a restart builds only the
  // graph), and the planes they meet in: hqdn3d filters them in place, and they come
  // back for the next frame.
  Scaler toYuv_, fromYuv_;
  AVFrame* yuv_ = nullptr;
  int current_ = 0;
  bool pushed_ = false;  // the graph in use has taken a frame
  RestartAt restartAt_;
  bool inputEnded_ = false;
  bool restarting_ = false;  // the graph drains before `held_` starts a fresh one
  ArgbFrame held_;
  std::map<int64_t, std::pair<int64_t, int64_t>> times_;  // index -> pts, duration, in the graph
};

}  // namespace vellicor::cli
