#include "flow/OpticalFlow.h"

#include <cstdio>
#include <initializer_list>

#include "analysis/Smoothing.h"
#include "flow/detail/FlowSteps.h"
#include "image/FloatRow.h"
#include "image/Owned.h"
#include "image/Parallel.h"
#include "image/Progress.h"

namespace vellicor {

namespace {

KyImage* NewImage(int width, int height, int channels) {
  return MakeOwned<KyImage>(width, height, channels, Float, 0);
}

KyImage** NewArray(int count) {
  KyImage** array = static_cast<KyImage**>(AllocOrThrow(sizeof(KyImage*) * count));
  for (int i = 0; i < count; ++i) array[i] = nullptr;
  return array;
}

void DeleteArray(KyImage**& array, int count) {
  if (array == nullptr) return;
  for (int i = 0; i < count; ++i) DeleteOwned(array[i]);
  FreeMemory(array);
  array = nullptr;
}

// Puts the caller's reporter back however Compute ends; the filters run with none so
// that only the estimator's own reports reach it.
class SilencedProgress {
 public:
  SilencedProgress() : saved_(GetProgressReporter()) { SetProgressReporter(nullptr); }
  ~SilencedProgress() { SetProgressReporter(saved_); }
  SilencedProgress(const SilencedProgress&) = delete;
  SilencedProgress& operator=(const SilencedProgress&) = delete;

  void Report(float fraction) const {
    SetProgressReporter(saved_);
    ReportProgress(fraction);
    SetProgressReporter(nullptr);
  }

 private:
  ProgressReporter* saved_;
};

constexpr float kTensorWidth = 7.0f;    // structure tensor pooled over 15 taps
constexpr float kMismatchWidth = 7.0f;  // mismatch pooled over the same window
constexpr float kFlowWidth = 5.0f;      // estimate smoothed over 11 taps after each update
constexpr int kIterations = 3;          // refinements per level

// The pyramid of `input`, level 0 first. Each reduction leaves the smoothed finer level
// in `smoothed`: exactly the low-pass copies the band-pass takes away, so only the
// coarsest level needs its own, smoothed in the coarsest `smoothed` image as well. The
// first level is reduced straight from the input and becomes the input less its low
// pass (or a copy of it): no copy of the input first (the copies were an eighth of
// flow_bench BM_OpticalFlow/w:960/h:540/threads:1).
void BuildPyramid(KyImage** image, KyImage** smoothed, const KyImage& input, int levels,
                  int bandPass) {
  const int width = input.width, height = input.height;
  if (levels == 1) image[0]->ConvertPartFrom(0, 0, input, 0, 0, width, height);
  for (int f = 1; f < levels; ++f) {
    flow_detail::ReduceLevel(*image[f], *smoothed[f - 1], f == 1 ? input : *image[f - 1]);
  }
  if (levels > 1) {
    if (bandPass == 1) {
      flow_detail::SubtractSmoothed(*image[0], input, *smoothed[0]);
    } else {
      image[0]->ConvertPartFrom(0, 0, input, 0, 0, width, height);
    }
  }
  if (bandPass != 1) return;
  for (int level = 1; level < levels - 1; ++level) {
    flow_detail::SubtractSmoothed(*image[level], *smoothed[level]);
  }
  flow_detail::RemoveLowPass(*image[levels - 1], *smoothed[levels - 1]);
}

// The estimate of every level from the coarsest down, each starting from the doubled
// estimate of the level above; the coarsest starts from no motion. Each step's rows go
// straight into the blur that follows it, not stored whole and read back: per iteration
// two images fewer written and read, and the copies of the row pass gone (callgrind,
// AVX2, flow_bench BM_OpticalFlow/w:960/h:540/threads:1: 227 -> 215 million
// instructions a call).
void RefineLevels(OpticalFlow& o, const SilencedProgress& progress) {
  const float zero[2] = {0.0f, 0.0f};
  o.flow[o.levels - 1]->Fill(zero);
  long long total = 0;
  for (int level = 0; level < o.levels; ++level) {
    total += 3LL * o.image2[level]->width * o.image2[level]->height;
  }
  long long done = 0;
  const auto tensorOf = [&](int f) {
    flow_detail::BlurredTensor(*o.tensor[f], *o.dx[f], *o.dy[f], *o.image2[f], kTensorWidth);
  };
  const auto refine = [&](int f) {
    const long long area = static_cast<long long>(o.image2[f]->width) * o.image2[f]->height;
    for (int iteration = 0; iteration < kIterations; ++iteration) {
      flow_detail::BlurredMismatch(*o.mismatch[f], *o.image1[f], *o.image2[f], *o.dx[f],
                                   *o.dy[f], *o.flow[f], kMismatchWidth);
      flow_detail::BlurredUpdate(*o.flow[f], *o.tensor[f], *o.mismatch[f], kFlowWidth);
      done += area;
      progress.Report(static_cast<float>(done) / static_cast<float>(total));
    }
    if (f > 0) flow_detail::UpsampleFlow(*o.flow[f - 1], *o.flow[f]);
  };
  // A level's tensor and derivatives come from its reference image alone, not from the
  // estimate: the finest level's, the largest, is made beside the coarser levels, whose
  // passes are too small to keep the threads busy, and which touch none of its images.
  // flow_bench BM_OpticalFlow/w:960/h:540/threads:8, median of three: 6.6-7.7 -> 4.4-6.9
  // ms (four alternated rounds at load 30: noisy); one thread the same, 13.6-14.3 ms.
  RunBeside(
      [&] {
        for (int f = o.levels - 1; f >= 1; --f) {
          tensorOf(f);
          refine(f);
        }
      },
      [&] { tensorOf(0); });
  refine(0);
}

// The estimate says where each reference pixel came from in the warped frame; the
// field says where it goes. A Float output takes it at once, others through the
// negated estimate (which is overwritten).
void StoreNegated(KyImage& output, KyImage& estimate, int width, int height) {
  KyImage& negated = output.pixelType == Float ? output : estimate;
  ParallelFor(height, RowsPerPiece(2 * width), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const ConstFloatRow v(static_cast<const KyImage&>(estimate), y);
      const FloatRow o(negated, y);
      int i = 0;
      for (; i + 4 <= 2 * width; i += 4) {
        using Floats4 = float __attribute__((vector_size(16)));
        Floats4 four;
        LoadVector(four, v.At(i));
        StoreVector(o.At(i), -four);
      }
      for (; i < 2 * width; ++i) o.Set(i, -v[i]);
    }
  });
  if (&negated != &output) output.ConvertPartFrom(0, 0, estimate, 0, 0, width, height);
}

}  // namespace

int OpticalFlow::LevelCount(int width, int height) {
  int count = 1;
  for (int w = width / 2, h = height / 2; w >= 30 && h >= 30; w /= 2, h /= 2) ++count;
  return count;
}

OpticalFlow::OpticalFlow(int width_, int height_)
    : width(width_), height(height_), levels(LevelCount(width_, height_)) {
  try {
    tensor = NewArray(levels);
    mismatch = NewArray(levels);
    image1 = NewArray(levels);
    image2 = NewArray(levels);
    flow = NewArray(levels);
    dx = NewArray(levels);
    dy = NewArray(levels);
    int w = width;
    int h = height;
    for (int level = 0; level < levels; ++level, w /= 2, h /= 2) {
      image1[level] = NewImage(w, h, 1);
      tensor[level] = NewImage(w, h, 3);
      mismatch[level] = NewImage(w, h, 2);
      flow[level] = NewImage(w, h, 2);
      image2[level] = NewImage(w, h, 1);
      dx[level] = NewImage(w, h, 1);
      dy[level] = NewImage(w, h, 1);
    }
  } catch (...) {
    Release();
    throw;
  }
}

OpticalFlow::~OpticalFlow() { Release(); }

void OpticalFlow::Release() {
  DeleteArray(tensor, levels);
  DeleteArray(mismatch, levels);
  DeleteArray(image1, levels);
  DeleteArray(image2, levels);
  DeleteArray(flow, levels);
  DeleteArray(dx, levels);
  DeleteArray(dy, levels);
}

std::size_t OpticalFlow::MemoryBytes() const {
  std::size_t bytes = 0;
  for (KyImage** member : {tensor, mismatch, image1, image2, flow, dx, dy}) {
    for (int level = 0; level < levels; ++level) {
      bytes += static_cast<std::size_t>(member[level]->rowBytes) * member[level]->height;
    }
  }
  return bytes;
}

void OpticalFlow::Compute(KyImage& output, const KyImage& reference, const KyImage& warped,
                          int bandPass) {
  // A second channel in an input, or an output smaller or of another shape than the
  // field, would be read or written past its end: refuse those too.
  const bool inputsFit = reference.pixelType == Float && warped.pixelType == Float &&
                         reference.channels == 1 && warped.channels == 1 &&
                         reference.width == width && reference.height == height &&
                         warped.width == width && warped.height == height;
  const bool outputFits =
      output.channels == 2 && output.width >= width && output.height >= height;
  if (!inputsFit || !outputFits) {
    std::fputs("calculating flow, incompatible inputs!\n", stderr);
    return;
  }

  SilencedProgress progress;
  const float zero[2] = {0.0f, 0.0f};
  KyImage& result = *flow[0];

  // Below two columns or two rows nothing can be sampled between pixels, and no motion
  // can be measured: the answer is no motion.
  if (width < 2 || height < 2) {
    result.Fill(zero);
    output.ConvertPartFrom(0, 0, result, 0, 0, width, height);
    return;
  }

  // The warped pyramid is reduced through dx, the reference's through dy (not needed
  // before the estimation). The two pyramids share nothing: they are built beside each
  // other, so that the coarse levels, too small to share out, of one overlap those of
  // the other.
  RunBeside([&] { BuildPyramid(image1, dx, warped, levels, bandPass); },
            [&] { BuildPyramid(image2, dy, reference, levels, bandPass); });
  RefineLevels(*this, progress);
  StoreNegated(output, result, width, height);
}

}  // namespace vellicor
