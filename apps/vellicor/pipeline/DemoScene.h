// The built-in sample: a landscape drawn from formulas (sky, sun, mountains, a lake,
// a field, a house and trees: colour regions, hard edges and texture) seen through a
// camera that pans and zooms slowly, so that the painting has motion to follow.
#pragma once

#include "apps/vellicor/media/Media.h"

namespace vellicor::cli {

class DemoScene : public FrameSource {
 public:
  static constexpr int kDefaultFrames = 48;  // two seconds at 24 frames a second

  // Frames `start` .. `start + count - 1` of the sample at width x height.
  DemoScene(int width, int height, int64_t start, int64_t count);
  const VideoInfo& info() const override { return info_; }
  ReadResult Next(ArgbFrame& frame, AVPacket* packet) override;

  // Draws frame `index` (of a nominal clip of kDefaultFrames frames; later frames go on
  // moving the same way).
  void Draw(int64_t index, ArgbFrame& frame) const;

 private:
  VideoInfo info_;
  int64_t start_;
  int64_t next_;
  int64_t end_;
};

}  // namespace vellicor::cli
