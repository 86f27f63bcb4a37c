#include "apps/vellicor/media/Shots.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavcodec/packet.h>
}

namespace vellicor::cli {

SceneScorer::SceneScorer(double threshold) : threshold_(threshold) {}

uint64_t SceneScorer::ColourDifference(const ArgbFrame& a, const ArgbFrame& b) {
  uint64_t sum = 0;
  const size_t rowBytes = static_cast<size_t>(a.rowBytes());
  for (int y = 0; y < a.height; ++y) {
    const uint8_t* p = a.Row(y);
    const uint8_t* q = b.Row(y);
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, the alpha bytes masked out of both: the sums of absolute
    // differences are exact, so the total is the scalar loop's.
    const __m128i colour = _mm_set1_epi32(static_cast<int>(0xFFFFFF00u));
    __m128i total = _mm_setzero_si128();
    for (; i + 16 <= rowBytes; i += 16) {
      const __m128i u = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), colour);
      const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i)), colour);
      total = _mm_add_epi64(total, _mm_sad_epu8(u, v));
    }
    sum += static_cast<uint64_t>(_mm_cvtsi128_si64(total)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
#endif
    for (; i < rowBytes; ++i)
      if (i % 4 != 0) sum += static_cast<uint64_t>(std::abs(int{p[i]} - int{q[i]}));
  }
  return sum;
}

SceneScorer::Score SceneScorer::Next(const ArgbFrame& frame) {
  if (started_ && (frame.width != last_.width || frame.height != last_.height)) {
    throw MediaError("the frame size changed from " + std::to_string(last_.width) + "x" +
                     std::to_string(last_.height) + " to " + std::to_string(frame.width) + "x" +
                     std::to_string(frame.height) + "; the scene detection cannot follow");
  }
  Score score;
  if (started_) {
    // scdet's arithmetic, step for step: the mean difference in percent of the full
    // scale, and the score the smaller of it and its change since the frame before.
    const uint64_t count = 3 * static_cast<uint64_t>(frame.width) * static_cast<uint64_t>(frame.height);
    const double mean = static_cast<double>(ColourDifference(last_, frame)) * 100. /
                        static_cast<double>(count) / 256.;
    const double change = std::fabs(mean - lastMean_);
    const double raw = std::clamp(std::min(mean, change), 0., 100.);
    lastMean_ = mean;
    score.cut = raw >= threshold_;
    // Reported as scdet writes it in the frame's metadata.
    char text[64];
    std::snprintf(text, sizeof text, "%0.3f", raw);
    score.value = std::strtod(text, nullptr);
  }
  last_.Resize(frame.width, frame.height);
  std::memcpy(last_.pixels.data(), frame.pixels.data(), frame.pixels.size());
  started_ = true;
  return score;
}

CutFindingSource::CutFindingSource(std::unique_ptr<FrameSource> source, double threshold)
    : ForwardingSource(std::move(source)), scorer_(threshold) {}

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

namespace {

// What one reader found among the frames it was given.
struct StretchScan {
  int64_t first = -1;  // the first frame counted
  int64_t frames = 0;  // frames counted
  std::vector<int64_t> cuts;
  std::vector<std::string> warnings;
};

// Scores the frames of `reader` from its first and keeps what it finds from frame `from`
// to `to` (-1: the end); ends early, with nothing, once `abandoned` (another stretch failed).
StretchScan ScanStretch(FrameSource& reader, int64_t from, int64_t to, double threshold,
                        const std::atomic<bool>& abandoned) {
  SceneScorer scorer(threshold);
  StretchScan scan;
  ArgbFrame frame;
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) throw MediaError("out of memory reading the input");
  try {
    for (;;) {
      if (StopRequested()) throw Interrupted("interrupted while reading the input; nothing written");
      if (abandoned.load(std::memory_order_relaxed)) break;
      const ReadResult read = reader.Next(frame, packet);
      if (read == ReadResult::kEnd) break;
      av_packet_unref(packet);
      if (read != ReadResult::kFrame) continue;
      const bool cut = scorer.Next(frame).cut;
      if (frame.index < from) continue;
      if (scan.frames++ == 0) scan.first = frame.index;
      if (cut) scan.cuts.push_back(frame.index);
      if (to >= 0 && frame.index + 1 >= to) break;
    }
  } catch (...) {
    av_packet_free(&packet);
    throw;
  }
  av_packet_free(&packet);
  scan.warnings = reader.warnings();
  return scan;
}

CutScan WholeScan(MediaReader& reader, int64_t start, double threshold) {
  const std::atomic<bool> never{false};
  StretchScan scan = ScanStretch(reader, start, -1, threshold, never);
  return {std::move(scan.cuts), scan.frames, reader.info(), std::move(scan.warnings), 1};
}

// A frame's score depends on it and the two frames before it (the difference to the one
// before, and how that differs from the difference before): a stretch read from two frames
// before its own first scores each of its frames as one reading from the first frame does.
constexpr int64_t kScoreReach = 2;

}  // namespace

CutScan ScanForCuts(const std::string& path, int64_t start, int64_t count, int64_t startNumber,
                    double threshold, int stretches, int64_t minimumStretch) {
  auto first = std::make_unique<MediaReader>(path, start, count, startNumber);
  const int64_t estimate = first->info().frameCount;  // the container's word, not always right
  std::error_code ec;
  // A pipe or a numbered sequence cannot seek: every stretch would decode from the start.
  const bool seekable = startNumber < 0 && std::filesystem::is_regular_file(path, ec);
  int n = estimate > 0 ? static_cast<int>(std::min<int64_t>(stretches, estimate / minimumStretch)) : 1;
  if (!seekable || n < 2) return WholeScan(*first, start, threshold);

  std::vector<int64_t> bounds;  // stretch i holds frames bounds[i] to bounds[i + 1]
  for (int i = 0; i <= n; ++i) bounds.push_back(start + estimate * i / n);
  const int64_t end = count >= 0 ? start + count : -1;
  // The last stretch's reader is opened first: one that cannot seek to its frames would
  // decode from the first frame, as would every other.
  std::unique_ptr<MediaReader> last;
  try {
    last = std::make_unique<MediaReader>(path, bounds[static_cast<size_t>(n) - 1] - kScoreReach,
                                         end < 0 ? -1 : end - bounds[static_cast<size_t>(n) - 1] + kScoreReach,
                                         startNumber);
  } catch (const MediaError&) {
    return WholeScan(*first, start, threshold);  // which says what is wrong, if anything is
  }
  if (!last->seeksToStart()) {
    last.reset();
    return WholeScan(*first, start, threshold);
  }
  std::vector<StretchScan> scans(static_cast<size_t>(n));
  std::vector<std::exception_ptr> failures(static_cast<size_t>(n));
  std::atomic<bool> failed{false};
  auto scanStretch = [&](int i) {
    try {
      const int64_t from = bounds[static_cast<size_t>(i)];
      const int64_t to = i + 1 == n ? end : bounds[static_cast<size_t>(i) + 1];
      if (i == 0 || i + 1 == n) {
        scans[static_cast<size_t>(i)] = ScanStretch(i == 0 ? *first : *last, from, to, threshold, failed);
        return;
      }
      MediaReader reader(path, from - kScoreReach, to - from + kScoreReach, startNumber);
      scans[static_cast<size_t>(i)] = ScanStretch(reader, from, to, threshold, failed);
    } catch (...) {
      failures[static_cast<size_t>(i)] = std::current_exception();
      failed = true;
    }
  };
  {
    std::vector<std::jthread> readers;
    for (int i = 1; i < n; ++i) readers.emplace_back(scanStretch, i);
    scanStretch(0);
  }
  // A stop, or memory, ends the plan; any other failure is left to one reading through,
  // which fails where and as a plan read in one go fails, or does not fail at all.
  bool fits = true;
  for (const std::exception_ptr& failure : failures) {
    if (!failure) continue;
    try {
      std::rethrow_exception(failure);
    } catch (const MediaError&) {
      fits = false;
    }
  }

  // Where the container's frame count was long, the stretches after the input's end found
  // nothing. Anything else that does not fit one reading through (frames damaged, numbered
  // otherwise after a seek) is left to one reading through, which then says what it says.
  CutScan result{{}, 0, first->info(), {}, n};
  bool ended = false;
  for (int i = 0; i < n && fits; ++i) {
    const StretchScan& scan = scans[static_cast<size_t>(i)];
    fits = scan.warnings.empty() && (scan.frames == 0 || (!ended && scan.first == bounds[static_cast<size_t>(i)]));
    ended = ended || (i + 1 < n && scan.frames < bounds[static_cast<size_t>(i) + 1] - bounds[static_cast<size_t>(i)]);
    result.frames += scan.frames;
    result.cuts.insert(result.cuts.end(), scan.cuts.begin(), scan.cuts.end());
  }
  if (fits) return result;
  first.reset();
  last.reset();
  MediaReader again(path, start, count, startNumber);
  return WholeScan(again, start, threshold);
}

}  // namespace vellicor::cli
