// OpticalFlow::Compute on frame pairs of the painter's half-resolution sizes. With
// VELLICOR_WITH_OPENCV (set by bench/CMakeLists.txt when the library is found), the
// dense polynomial-expansion flow of OpenCV runs on the same pairs as a yardstick.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <optional>

#include <oneapi/tbb/global_control.h>

#include "flow/OpticalFlow.h"
#include "flow/tests/SyntheticTexture.h"

#ifdef VELLICOR_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>
#endif

namespace {

using vellicor::Float;
using vellicor::KyImage;

// Draws one synthetic texture twice, the second time moved by a known fraction of a pixel, and
// times the flow between the two images. Because the true motion is known, each case reports its
// mean error in pixels beside its time. Both flow methods get their input from the same image pair
// type and are scored by the same function, so their errors can be compared directly.
constexpr double kShiftX = 1.5;
constexpr double kShiftY = -0.75;

struct FramePair {
  FramePair(int w, int h) : previous(w, h, 1, Float, 0), current(w, h, 1, Float, 0) {
    // One texture object draws both images, so the shift is the only intended difference and the
    // expected flow is the same at every pixel.
    const vellicor::test::SyntheticTexture texture(21);
    texture.Draw(previous, 0, 0);
    texture.Draw(current, kShiftX, kShiftY);
  }
  KyImage previous, current;
};

// Mean endpoint error against the known shift, away from the borders.
template <typename Get>
double EndpointError(int w, int h, Get get) {
  // Both sides must be longer than 48 pixels, or no pixel is counted and the mean becomes 0 / 0.
  // At 360 x 243 the inner area is 312 x 195 = 60,840 pixels.
  const int margin = 24;
  double sum = 0;
  int count = 0;
  for (int y = margin; y < h - margin; ++y) {
    for (int x = margin; x < w - margin; ++x) {
      float u, v;
      get(x, y, &u, &v);
      // A method that found no motion at all would score hypot(1.5, 0.75), about 1.68 pixels,
      // which gives a scale for reading epe_px.
      sum += std::hypot(u - kShiftX, v - kShiftY);
      ++count;
    }
  }
  return sum / count;
}

// Arguments: width, height and threads (0: every core).
void BM_OpticalFlow(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  std::optional<oneapi::tbb::global_control> limit;
  if (state.range(2) > 0) {
    limit.emplace(oneapi::tbb::global_control::max_allowed_parallelism,
                  static_cast<size_t>(state.range(2)));
  }
  const FramePair pair(w, h);
  // Built once outside the loop, so the time of its construction is not measured.
  vellicor::OpticalFlow flow(w, h);
  KyImage field(w, h, 2, Float, 0);
  for (auto _ : state) {
    flow.Compute(field, pair.previous, pair.current, 1);
    benchmark::ClobberMemory();
  }
  state.counters["levels"] = flow.levels;
  state.counters["memory_MiB"] = static_cast<double>(flow.MemoryBytes()) / (1024.0 * 1024.0);
  // Runs after the timed loop and scores the field left by the last iteration; channel 0 is the x
  // motion and channel 1 the y motion.
  state.counters["epe_px"] = EndpointError(w, h, [&](int x, int y, float* u, float* v) {
    float f[2];
    field.GetPixel(x, y, f);
    *u = f[0];
    *v = f[1];
  });
}
// Wall time is needed because the default, the calling thread's processor time, would miss work
// done on pool threads.
BENCHMARK(BM_OpticalFlow)
    ->ArgNames({"w", "h", "threads"})
    ->Args({360, 243, 0})->Args({640, 360, 0})->Args({960, 540, 0})
    ->Args({960, 540, 1})->Args({960, 540, 2})->Args({960, 540, 4})->Args({960, 540, 8})
    ->Args({960, 540, 15})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef VELLICOR_WITH_OPENCV
void BM_OpenCvFarneback(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const FramePair pair(w, h);
  // cv::Mat takes rows before columns, so the height comes first, and at() below takes y before x
  // for the same reason.
  cv::Mat previous(h, w, CV_8UC1), current(h, w, CV_8UC1), field;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float a, b;
      pair.previous.GetPixel(x, y, &a);
      pair.current.GetPixel(x, y, &b);
      // The cast truncates, so adding a half rounds to nearest: 127.6 becomes 128 and 127.2 stays
      // 127. This relies on the texture keeping to the range of a byte.
      previous.at<unsigned char>(y, x) = static_cast<unsigned char>(a + 0.5f);
      current.at<unsigned char>(y, x) = static_cast<unsigned char>(b + 0.5f);
    }
  }
  // One thread, like the effect; the same number of levels and iterations.
  cv::setNumThreads(1);
  const int levels = vellicor::OpticalFlow::LevelCount(w, h);
  for (auto _ : state) {
    // OpenCV allocates the field on the first call and reuses it afterwards, as the size and type
    // stay the same.
    cv::calcOpticalFlowFarneback(previous, current, field, 0.5, levels, 15, 3, 5, 1.1, 0);
    benchmark::ClobberMemory();
  }
  state.counters["epe_px"] = EndpointError(w, h, [&](int x, int y, float* u, float* v) {
    const cv::Point2f f = field.at<cv::Point2f>(y, x);
    *u = f.x;
    *v = f.y;
  });
}
BENCHMARK(BM_OpenCvFarneback)->Args({360, 243})->Args({640, 360})->Args({960, 540})
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
