// Reading, painting and writing overlap: a reader thread decodes ahead, the painter
// paints on the calling thread, a writer thread encodes behind it. Short queues between
// them keep memory bounded and every stage busy.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "apps/vellicor/Frame.h"
#include "apps/vellicor/Media.h"

namespace vellicor::cli {

struct PipelineResult {
  int64_t frames = 0;         // frames painted and written
  double paintSeconds = 0;    // time spent inside `paint`
  double wallSeconds = 0;     // the whole run, from the first read to the trailer
  bool interrupted = false;   // `stop` was raised before the source ended
};

// Paints frame `index` from `input` into `output` (same size).
using PaintFunction = std::function<void(ArgbFrame& input, ArgbFrame& output, int64_t index)>;

// Runs until the source ends or `stop` is raised, then finishes the writer (so an
// interrupted run keeps what was painted). Rethrows the first failure of any stage,
// after all threads have stopped; the writer is then left unfinished.
PipelineResult RunPipeline(FrameSource& source, const PaintFunction& paint, MediaWriter& writer,
                           const std::atomic<bool>& stop);

}  // namespace vellicor::cli
