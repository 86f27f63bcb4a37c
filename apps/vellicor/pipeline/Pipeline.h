// Reading, painting and writing overlap: a reader thread decodes ahead, the painter
// paints on the calling thread, a writer thread encodes behind it. Short queues between
// them keep memory bounded and every stage busy: at most kFramesInFlight frame buffers
// exist at once, whatever the length of the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "apps/vellicor/pipeline/Frame.h"
#include "apps/vellicor/pipeline/ThreadQueue.h"
#include "apps/vellicor/media/Media.h"

namespace vellicor::cli {

// Each stage starts on a frame only once the queue it hands the frame to has room, so it
// never sits on a finished frame: while the painter paints frame n the reader reads n+1
// and the writer encodes n-1, and that is all the frames there are. The painter is much
// the slowest stage; what a neighbour loses to a slow frame it makes up while the
// painter paints the next.
// Every frame buffer of a run: the reader's (reading, or queued for the painter), the
// painter's input and output, the writer's (queued, or being written).
constexpr int kFramesInFlight = 4;
// The frame painted from goes to the writer too when the writer composites over it
// (--background source in formats without alpha): one more queued, one more written.
constexpr int kFramesInFlightWithSource = 6;

// The median of many durations in little memory: counts of quarter milliseconds, up
// to 4 s (longer ones count as 4 s), so a run of any length keeps the same 64 KB.
class MedianTime {
 public:
  void Add(double seconds);
  double Median() const;  // 0 before the first Add

 private:
  static constexpr int kSteps = 16000;  // 0.25 ms each
  std::vector<int64_t> counts_ = std::vector<int64_t>(kSteps, 0);
  int64_t total_ = 0;
};

struct PipelineResult {
  int64_t frames = 0;         // frames painted and written
  double paintSeconds = 0;    // time spent inside `paint`
  // The painter's pace: the median time of one frame. Beside the total it leaves out
  // the few slow first frames of each shot, and the odd frame slowed by the machine.
  double paintMedianSeconds = 0;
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

// Another source run on a thread of its own, one frame ahead of whoever reads it, so that
// the links of a chain of sources (decoding, the cut finding, the denoising, each about
// 10-15 ms a 1080p frame) work side by side instead of one after the other. One frame
// buffer of its own: the frame read ahead. A failure of the source is thrown by Next,
// after what was read before it.
class ReadAheadSource : public ForwardingSource {
 public:
  explicit ReadAheadSource(std::unique_ptr<FrameSource> source);
  ~ReadAheadSource() override;
  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;

  ReadResult Next(ArgbFrame& frame, AVPacket* packet) override;
  // Stops the reading first: a run that ends early (Ctrl-C, a failure) asks while the
  // thread may still be reading.
  std::vector<std::string> warnings() const override;

  // Starts reading now instead of at the first Next, so that the chain's links fill
  // while the caller sets up what else it needs.
  void Start();

  // Frame buffers made so far: one, which Next trades for the caller's each time.
  int buffersMade() const { return buffersMade_.load(); }

 private:
  struct Item {
    ReadResult result = ReadResult::kFrame;
    FramePtr frame;               // kFrame
    AVPacket* packet = nullptr;   // kPacket
  };
  void Read();
  void Stop() const;

  // One frame read ahead; audio packets do not count. The source's end closes it, and
  // its failure closes it with the error.
  mutable ThreadQueue<Item> items_{1};
  // The caller's old buffer, handed back by Next to be read into next.
  mutable ThreadQueue<FramePtr> free_{1};
  bool done_ = false;             // Next has returned kEnd or thrown
  mutable std::thread thread_;    // started by the first Next
  std::atomic<int> buffersMade_{0};
};

}  // namespace vellicor::cli
