#include "apps/vellicor/media/Shots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

}  // namespace vellicor::cli
