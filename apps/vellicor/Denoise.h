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

#include "apps/vellicor/FilterGraph.h"
#include "apps/vellicor/Media.h"

namespace vellicor::cli {

enum class Denoise { kOff, kLight, kStrong };

// "off", "light" or "strong"; throws MediaError otherwise.
Denoise ParseDenoise(const std::string& text);

// The libavfilter chain for a setting, between ARGB in and ARGB out; empty for kOff.
std::string DenoiseFilters(Denoise level);

// The frames of another source, denoised; its audio packets, notes and warnings pass
// through unchanged. The filter graph is built for the first frame's size.
class DenoisedSource : public FrameSource {
 public:
  // True for a frame where the painting starts afresh (a cut): the filters then forget the
  // frames before it, so that a shot comes out as it would read alone.
  using RestartAt = std::function<bool(int64_t index)>;

  DenoisedSource(std::unique_ptr<FrameSource> source, Denoise level, RestartAt restartAt = {});
  DenoisedSource(const DenoisedSource&) = delete;
  DenoisedSource& operator=(const DenoisedSource&) = delete;

  const VideoInfo& info() const override { return source_->info(); }
  ReadResult Next(ArgbFrame& frame, AVPacket* packet) override;
  std::vector<const AVStream*> audioStreams() const override { return source_->audioStreams(); }
  std::vector<std::string> notes() const override { return source_->notes(); }
  std::vector<std::string> warnings() const override { return source_->warnings(); }

 private:
  std::unique_ptr<FrameSource> source_;
  ArgbFilterGraph graph_;
  RestartAt restartAt_;
  bool inputEnded_ = false;
  bool restarting_ = false;  // the graph drains before `held_` starts a fresh one
  ArgbFrame held_;
  std::map<int64_t, std::pair<int64_t, int64_t>> times_;  // index -> pts, duration, in the graph
};

}  // namespace vellicor::cli
