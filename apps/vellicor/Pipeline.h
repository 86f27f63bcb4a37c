// Reading, painting and writing overlap: a reader thread decodes ahead, the painter
// paints on the calling thread, a writer thread encodes behind it. Short queues between
// them keep memory bounded and every stage busy: at most kFramesInFlight frame buffers
// exist at once, whatever the length of the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "apps/vellicor/Frame.h"
#include "apps/vellicor/Media.h"

namespace vellicor::cli {

// Frames queued between the reader and the painter, and between the painter and the
// writer. One more frame each is held by the stage that waits to hand it on, so the
// painter has two frames ready and two painted ones may wait for the encoder: enough to
// ride out a slow frame of either neighbour.
constexpr int kQueuedFrames = 1;
// Every frame buffer of a run: the reader's, the queued ones, the painter's input and
// output, the writer's. The frame painted from also goes to the writer when the writer
// composites over it (--background source in formats without alpha): then each queued
// painted frame and the writer's hold one more.
constexpr int kFramesInFlight = 1 + kQueuedFrames + 2 + kQueuedFrames + 1;
constexpr int kFramesInFlightWithSource = kFramesInFlight + kQueuedFrames + 1;

struct PipelineResult {
  int64_t frames = 0;         // frames painted and written
  double paintSeconds = 0;    // time spent inside `paint`
  double wallSeconds = 0;     // the whole run, from the first read to the trailer
  bool interrupted = false;   // `stop` was raised before the source ended
  // Where the time of each stage goes: its own work, and waiting on its neighbours.
  double readSeconds = 0;       // inside the source, decoding and converting
  double readWaitSeconds = 0;   // the reader waiting for room ahead of the painter
  double paintStarveSeconds = 0;  // the painter waiting for a frame to paint
  double paintBlockSeconds = 0;   // the painter waiting for room ahead of the writer
  double writeSeconds = 0;      // converting, encoding and muxing
  double writeWaitSeconds = 0;  // the writer waiting for a painted frame
  int framesAllocated = 0;      // frame buffers made over the run
};

// Paints frame `index` from `input` into `output` (same size).
using PaintFunction = std::function<void(ArgbFrame& input, ArgbFrame& output, int64_t index)>;

// Runs until the source ends or `stop` is raised, then finishes the writer (so an
// interrupted run keeps what was painted). Rethrows the first failure of any stage,
// after all threads have stopped; the writer is then left unfinished.
PipelineResult RunPipeline(FrameSource& source, const PaintFunction& paint, MediaWriter& writer,
                           const std::atomic<bool>& stop);

}  // namespace vellicor::cli
