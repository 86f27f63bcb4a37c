#include "apps/vellicor/Shots.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/frame.h>
}

namespace vellicor::cli {

namespace {

// The alpha of the frames we read is always opaque: scoring colour alone is enough.
// Every frame passes (sc_pass off), each with its score in the metadata.
std::string ScoringChain(double threshold) {
  char chain[96];
  std::snprintf(chain, sizeof chain, "format=rgb24,scdet=threshold=%.6f", threshold);
  return chain;
}

}  // namespace

// One thread: the scoring and its byte shuffle take a few milliseconds a 1080p frame.
SceneScorer::SceneScorer(double threshold)
    : graph_(ScoringChain(threshold), "the scene detection",
             "cannot score a frame for the scene detection", 1) {}

SceneScorer::Score SceneScorer::Next(const ArgbFrame& frame) {
  graph_.Push(frame);
  // scdet hands each frame on as it arrives, so one in is one out.
  const int ret = graph_.Pull();
  if (ret < 0) graph_.Fail(ret);
  const AVFrame& out = graph_.out();
  Score score;
  if (const AVDictionaryEntry* e = av_dict_get(out.metadata, "lavfi.scd.score", nullptr, 0))
    score.value = std::strtod(e->value, nullptr);
  score.cut = av_dict_get(out.metadata, "lavfi.scd.time", nullptr, 0) != nullptr;
  graph_.Unref();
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
