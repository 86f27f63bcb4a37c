// Cuts between shots, found by the score of FFmpeg's scene detection (libavfilter's scdet). At
// a cut the picture changes completely, and a stroke field carried over from the old shot
// only smears its colours over the new one; so a painting starts afresh there.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "apps/vellicor/media/Media.h"

namespace vellicor::cli {

// scdet's score runs from 0 (the same picture) to 100. On real footage cuts score 12 to 16
// and motion within a shot below 1 (the sample film clip: a fade from black 11.8, its three
// cuts 13.6, 14.4 and 15.3, nothing else above 0.9); 10 is scdet's own default and lies
// well inside the gap.
constexpr double kDefaultCutThreshold = 10;

// Scores each frame against the one before it, as scdet does on the frame's colour
// (its RGB bytes; the alpha of the frames we read is always opaque): the same score and the
// same cuts, without a filter graph and the conversion to packed RGB in front of it, which
// took a filter graph's set-up (12 ms) before the first frame and 3 ms a 1080p frame.
class SceneScorer {
 public:
  explicit SceneScorer(double threshold);

  struct Score {
    double value = 0;  // 0..100 to three decimals, as scdet reports it; 0 for the first frame
    bool cut = false;  // scdet flags the frame as the first of a new shot
  };
  // Frames come in order, all of the first frame's size (another size throws MediaError).
  Score Next(const ArgbFrame& frame);

  // The sum of the absolute differences of the red, green and blue bytes of two frames of
  // the same size: scdet's measure on packed RGB.
  static uint64_t ColourDifference(const ArgbFrame& a, const ArgbFrame& b);

 private:
  double threshold_;
  ArgbFrame last_;  // the frame before, copied
  bool started_ = false;
  double lastMean_ = 0;  // scdet's mean difference of the frame before ("mafd")
};

// The frames of another source, unchanged, with the cuts among them found as they pass.
// The painter asks about a frame after the reader has handed it on, so IsCut may be
// called from another thread than Next.
class CutFindingSource : public ForwardingSource {
 public:
  CutFindingSource(std::unique_ptr<FrameSource> source, double threshold);

  ReadResult Next(ArgbFrame& frame, AVPacket* packet) override;

  // True when frame `index` (already read) begins a new shot.
  bool IsCut(int64_t index) const;
  // The frames that begin a new shot, in order.
  std::vector<int64_t> Cuts() const;

 private:
  SceneScorer scorer_;
  mutable std::mutex mutex_;
  std::set<int64_t> cuts_;
};

// The cuts of `count` frames (-1: to the end) from frame `start` of `path`, read through.
struct CutScan {
  std::vector<int64_t> cuts;  // frames that begin a new shot, in order
  int64_t frames = 0;         // frames read
  VideoInfo info;             // the input's, as a reader from `start` has it
  std::vector<std::string> warnings;
  int stretches = 1;          // read at once, each by a reader of its own
};

// Frames a stretch has at least: past the decoding of a group of pictures to reach its
// first frame, a stretch should be mostly its own frames.
constexpr int64_t kMinimumStretch = 600;

// Reads the frames as up to `stretches` stretches at once where the input is a file long
// enough (each reader seeks to its own), with the same cuts, frames and warnings as one
// reading from the first frame; 1 reads it in one go. Throws MediaError, or Interrupted
// once a stop is asked for.
CutScan ScanForCuts(const std::string& path, int64_t start, int64_t count, int64_t startNumber,
                    double threshold, int stretches, int64_t minimumStretch = kMinimumStretch);

}  // namespace vellicor::cli
