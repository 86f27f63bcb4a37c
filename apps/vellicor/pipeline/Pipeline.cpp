#include "apps/vellicor/pipeline/Pipeline.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "apps/vellicor/pipeline/ThreadQueue.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vellicor::cli {

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct WriteItem {
  FramePtr painted;  // a painted frame, with its source's times; else `packet` is audio
  FramePtr source;   // the frame it was painted from, when the writer composites over it
  AVPacket* packet = nullptr;
};

// The first failure of any thread wins; the others stop.
class Failure {
 public:
  void Set(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = error;
  }
  std::exception_ptr Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  std::mutex mutex_;
  std::exception_ptr error_;
};

// One run: the three stages and what they share.
class Stages {
 public:
  Stages(FrameSource& source, const PaintFunction& paint, MediaWriter& writer,
         const std::atomic<bool>& stop)
      : source_(source),
        paint_(paint),
        writer_(writer),
        stop_(stop),
        info_(source.info()),
        keepSource_(writer.needsSource()) {}

  // Decodes ahead of the painter: frames to paint, audio straight to the writer.
  void ReadFrames() {
    AVPacket* packet = av_packet_alloc();
    try {
      if (!packet) throw MediaError("out of memory reading the input");
      while (!stop_.load() && ReadOne(packet)) {
      }
    } catch (...) {
      Fail();
    }
    av_packet_free(&packet);
    toPaint_.Close();
    toWrite_.Close();
  }

  // Paints on the calling thread, in order, each frame building on the last.
  void PaintFrames() {
    try {
      FramePtr input;
      while (toPaint_.Pop(input, &result_.paintStarveSeconds)) {
        // After Ctrl-C frames still queued are dropped; what is painted gets written.
        if (stop_.load()) {
          pool_.Put(std::move(input));
          continue;
        }
        if (!toWrite_.WaitForRoom(&result_.paintBlockSeconds)) break;
        if (!toWrite_.Push(PaintOne(std::move(input)), true)) break;
      }
    } catch (...) {
      Fail();
    }
    toWrite_.Close();
  }

  // Encodes behind the painter and finishes the output once everything is written.
  void WriteFrames() {
    try {
      WriteItem item;
      while (toWrite_.Pop(item, &result_.writeWaitSeconds)) {
        auto t0 = Clock::now();
        WriteOne(item);
        result_.writeSeconds += Since(t0);
      }
      // With nothing painted there is nothing to keep: the caller reports it.
      if (!failure_.Get() && result_.frames > 0) writer_.Finish();
    } catch (...) {
      Fail();
    }
  }

  // Stops every stage, as a failure does.
  void Abandon() {
    toPaint_.Stop();
    toWrite_.Stop();
  }

  // After every thread has stopped: what is still queued, and the outcome.
  PipelineResult Conclude(double wallSeconds) {
    toWrite_.Drain([](WriteItem& item) { av_packet_free(&item.packet); });
    result_.interrupted = stop_.load() && !sourceEnded_;
    result_.wallSeconds = wallSeconds;
    result_.framesAllocated = pool_.allocated();
    result_.paintMedianSeconds = paintTimes_.Median();
    if (std::exception_ptr error = failure_.Get()) std::rethrow_exception(error);
    return result_;
  }

 private:
  // False once the source has ended or a queue was aborted.
  bool ReadOne(AVPacket* packet) {
    if (!toPaint_.WaitForRoom(&result_.readWaitSeconds)) return false;
    FramePtr frame = pool_.Get(info_.width, info_.height);
    auto t0 = Clock::now();
    ReadResult r = source_.Next(*frame, packet);
    result_.readSeconds += Since(t0);
    if (r == ReadResult::kEnd) {
      sourceEnded_ = true;
      pool_.Put(std::move(frame));
      return false;
    }
    if (r == ReadResult::kFrame) return toPaint_.Push(std::move(frame), true);
    pool_.Put(std::move(frame));
    WriteItem item;
    item.packet = av_packet_clone(packet);
    av_packet_unref(packet);
    if (!item.packet) throw MediaError("out of memory reading the input");
    AVPacket* audio = item.packet;
    if (toWrite_.Push(std::move(item), false)) return true;
    av_packet_free(&audio);  // an aborted queue drops the item, not the packet it holds
    return false;
  }

  WriteItem PaintOne(FramePtr input) {
    FramePtr output = pool_.Get(info_.width, info_.height);
    auto t0 = Clock::now();
    paint_(*input, *output, input->index);
    const double seconds = Since(t0);
    result_.paintSeconds += seconds;
    paintTimes_.Add(seconds);
    output->index = input->index;
    output->pts = input->pts;
    output->duration = input->duration;
    WriteItem item;
    item.painted = std::move(output);
    // Most formats keep the paint's alpha: the frame painted from is free again now.
    if (keepSource_)
      item.source = std::move(input);
    else
      pool_.Put(std::move(input));
    return item;
  }

  void WriteOne(WriteItem& item) {
    if (item.packet) {
      writer_.WritePacket(item.packet);
      av_packet_free(&item.packet);
      return;
    }
    writer_.WriteFrame(*item.painted, item.source ? *item.source : *item.painted);
    pool_.Put(std::move(item.painted));
    pool_.Put(std::move(item.source));
    ++result_.frames;
  }

  // Keeps the first failure and stops every stage.
  void Fail() {
    failure_.Set(std::current_exception());
    toPaint_.Stop();
    toWrite_.Stop();
  }

  FrameSource& source_;
  const PaintFunction& paint_;
  MediaWriter& writer_;
  const std::atomic<bool>& stop_;
  const VideoInfo& info_;
  const bool keepSource_;
  FramePool pool_;
  // One frame each: the other producers are the reader's audio packets, which do not count.
  ThreadQueue<FramePtr> toPaint_{1, 1};
  ThreadQueue<WriteItem> toWrite_{1, 2};  // producers: the reader (audio) and the painter
  Failure failure_;
  // Each field has one writer: read* the reader thread, paint* the painter, frames and
  // write* the writer thread; read by Conclude after the threads have joined.
  PipelineResult result_;
  MedianTime paintTimes_;  // the painter's
  std::atomic<bool> sourceEnded_{false};
};

}  // namespace

void MedianTime::Add(double seconds) {
  const double steps = seconds * 4000.0;
  const int step = steps <= 0 ? 0 : steps >= kSteps - 1 ? kSteps - 1 : static_cast<int>(steps);
  ++counts_[static_cast<size_t>(step)];
  ++total_;
}

double MedianTime::Median() const {
  if (total_ == 0) return 0;
  // The middle duration (the lower of the two middle ones), at the middle of its step.
  const int64_t middle = (total_ + 1) / 2;
  int64_t seen = 0;
  for (int step = 0; step < kSteps; ++step) {
    seen += counts_[static_cast<size_t>(step)];
    if (seen >= middle) return (step + 0.5) / 4000.0;
  }
  return (kSteps - 0.5) / 4000.0;
}

PipelineResult RunPipeline(FrameSource& source, const PaintFunction& paint, MediaWriter& writer,
                           const std::atomic<bool>& stop) {
  auto begin = std::chrono::steady_clock::now();
  Stages stages(source, paint, writer, stop);
  std::thread reader([&] { stages.ReadFrames(); });
  std::thread writerThread;
  try {
    writerThread = std::thread([&] { stages.WriteFrames(); });
  } catch (...) {
    // No thread for the writer (short of memory for its stack): the reader stops first.
    stages.Abandon();
    reader.join();
    throw;
  }
  stages.PaintFrames();
  reader.join();
  writerThread.join();
  return stages.Conclude(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
}

ReadAheadSource::ReadAheadSource(std::unique_ptr<FrameSource> source) : ForwardingSource(std::move(source)) {}

ReadAheadSource::~ReadAheadSource() {
  Stop();
  items_.Drain([](Item& item) { av_packet_free(&item.packet); });
}

void ReadAheadSource::Stop() const {
  items_.Stop();
  free_.Stop();
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> ReadAheadSource::warnings() const {
  Stop();
  return source_->warnings();
}

void ReadAheadSource::Read() {
  AVPacket* packet = av_packet_alloc();
  FramePtr buffer;  // ours to read into; kept after an audio packet
  std::exception_ptr error;
  try {
    if (!packet) throw MediaError("out of memory reading the input");
    // The next frame is read once the last has been taken: the reading overlaps the
    // reader's work on the last, and one buffer of our own is enough. Without one, we wait
    // for the caller's old buffer rather than make another that would then stay idle.
    while (items_.WaitForRoom()) {
      if (!buffer && buffersMade_.load() == 0) {
        buffer = std::make_unique<ArgbFrame>();
        buffersMade_.fetch_add(1);
      }
      if (!buffer && !free_.Pop(buffer)) break;
      Item item;
      item.result = source_->Next(*buffer, packet);
      if (item.result == ReadResult::kEnd) break;
      if (item.result == ReadResult::kFrame) {
        item.frame = std::move(buffer);
        if (!items_.Push(std::move(item))) break;
        continue;
      }
      // Audio packets do not wait their turn: they are small, and a frame downstream may
      // wait on them.
      item.packet = av_packet_alloc();
      if (!item.packet) throw MediaError("out of memory reading the input");
      av_packet_move_ref(item.packet, packet);
      AVPacket* audio = item.packet;
      if (!items_.Push(std::move(item), false)) {
        av_packet_free(&audio);  // a stopped queue drops the item, not the packet it holds
        break;
      }
    }
  } catch (...) {
    if (packet) av_packet_unref(packet);
    error = std::current_exception();
  }
  av_packet_free(&packet);
  items_.Close(error);
}

void ReadAheadSource::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Read(); });
}

ReadResult ReadAheadSource::Next(ArgbFrame& frame, AVPacket* packet) {
  if (done_) return ReadResult::kEnd;
  Start();
  Item item;
  bool more = false;
  try {
    more = items_.Pop(item);
  } catch (...) {
    done_ = true;
    throw;
  }
  if (!more) {
    done_ = true;
    return ReadResult::kEnd;
  }
  if (item.result == ReadResult::kPacket) {
    av_packet_move_ref(packet, item.packet);
    av_packet_free(&item.packet);
    return ReadResult::kPacket;
  }
  std::swap(frame, *item.frame);
  free_.Push(std::move(item.frame));  // the caller's old buffer is read into next
  return ReadResult::kFrame;
}

}  // namespace vellicor::cli
