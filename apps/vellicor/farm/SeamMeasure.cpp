/*
 * Reads the input and its painting in step and reduces each pair of neighbouring frames to one
 * number: how far the later painting differs from the earlier one moved along the input's flow.
 * MeasureSeams first fills the step list this way, holding on to just the previous luminance and
 * painting. It then works on that list alone, marking the steps that belong to crossfades and
 * comparing each crossfade's largest step with the median of its shot's unmarked ones.
 */
#include "apps/vellicor/farm/SeamMeasure.h"
#include "apps/vellicor/media/FrameLoop.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "flow/OpticalFlow.h"
#include "image/KyImage.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace vellicor::cli {

namespace {

// Pixels are four bytes with alpha first, so p[1] to p[3] are red, green and blue. `out` must
// already have the frame's size.
void Luminance(const ArgbFrame& frame, KyImage& out) {
  for (int y = 0; y < frame.height; ++y) {
    const uint8_t* p = frame.Row(y);
    for (int x = 0; x < frame.width; ++x, p += 4) {
      const float v = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
      out.SetPixel(x, y, &v);
    }
  }
}

// Colour over black, as floats: r, g, b a pixel.
std::vector<float> Premultiplied(const ArgbFrame& frame) {
  std::vector<float> out(static_cast<size_t>(frame.width) * frame.height * 3);
  // Four bytes a pixel go in and three samples come out, hence two counters. Red 200 at alpha 51
  // becomes 200 * 0.2 = 40, still in levels.
  for (size_t i = 0, o = 0; i < frame.pixels.size(); i += 4, o += 3) {
    const float a = frame.pixels[i] / 255.0f;
    for (int c = 0; c < 3; ++c) out[o + c] = frame.pixels[i + 1 + c] * a;
  }
  return out;
}

// Mean |after(x) - before(x + flow(x))| over every colour sample.
double StepAlongFlow(const std::vector<float>& before, const std::vector<float>& after,
                     const KyImage& flow, int width, int height) {
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float d[2];
      flow.GetPixel(x, y, d);
      const float sx = std::clamp(x + d[0], 0.0f, static_cast<float>(width - 1));
      const float sy = std::clamp(y + d[1], 0.0f, static_cast<float>(height - 1));
      // The left sample stops at width - 2 so that it has a right neighbour: at width 10, sx = 9
      // gives x0 = 8, x1 = 9 and fx = 1, exactly the last column. A width of 1 puts both on column
      // 0.
      const int x0 = std::min(static_cast<int>(sx), width - 2 < 0 ? 0 : width - 2);
      const int y0 = std::min(static_cast<int>(sy), height - 2 < 0 ? 0 : height - 2);
      const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
      const float fx = sx - x0, fy = sy - y0;
      auto at = [&](int px, int py, int c) {
        return before[(static_cast<size_t>(py) * width + px) * 3 + c];
      };
      for (int c = 0; c < 3; ++c) {
        const float top = at(x0, y0, c) + fx * (at(x1, y0, c) - at(x0, y0, c));
        const float bottom = at(x0, y1, c) + fx * (at(x1, y1, c) - at(x0, y1, c));
        const float predicted = top + fy * (bottom - top);
        sum += std::fabs(after[(static_cast<size_t>(y) * width + x) * 3 + c] - predicted);
      }
    }
  }
  return sum / (3.0 * width * height);
}

// Sorts its own copy. 1, 2, 4 and 10 give (2 + 4) / 2 = 3; no values give 0, for which ratio()
// answers 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

SeamFigures MeasureSeams(const Plan& plan, FrameSource& input, FrameSource& painted) {
  const int w = plan.width, h = plan.height;
  std::vector<int> shotOf(static_cast<size_t>(plan.frames));
  for (size_t s = 0; s < plan.shots.size(); ++s)
    for (int64_t f = 0; f < plan.shots[s].count; ++f)
      shotOf[static_cast<size_t>(plan.shots[s].first - plan.start + f)] = static_cast<int>(s);

  OpticalFlow estimator(w, h);
  KyImage lumA(w, h, 1, Float, 0), lumB(w, h, 1, Float, 0), flow(w, h, 2, Float, 0);
  KyImage* before = &lumA;
  KyImage* after = &lumB;
  OwnedPacket packet;
  ArgbFrame in, out;
  std::vector<float> paintedBefore;
  SeamFigures figures;
  for (int64_t i = 0; i < plan.frames; ++i) {
    if (!NextFrame(input, in, packet.packet) || !NextFrame(painted, out, packet.packet))
      throw MediaError("the frames end after " + std::to_string(i) + " of the plan's " +
                       std::to_string(plan.frames));
    if (in.width != w || in.height != h || out.width != w || out.height != h)
      throw MediaError("frames of another size than the plan's");
    Luminance(in, *after);
    std::vector<float> paintedAfter = Premultiplied(out);
    if (i > 0) {
      if (shotOf[static_cast<size_t>(i)] != shotOf[static_cast<size_t>(i - 1)]) {
        // A cut still takes its place in the list, so that steps[i - 1] stays the step into frame
        // i.
        figures.steps.push_back(-1);
      } else {
        // Where each pixel of the later frame was in the earlier one.
        estimator.Compute(flow, *after, *before, 1);
        figures.steps.push_back(StepAlongFlow(paintedBefore, paintedAfter, flow, w, h));
      }
    }
    // Only the pointers change places: this luminance becomes the next round's earlier one, and
    // the older image is written over.
    std::swap(before, after);
    paintedBefore = std::move(paintedAfter);
  }

  // Step i goes from frame start+i to start+i+1. A seam of fade f starting at frame k
  // covers the steps from k-1 -> k to k+f-1 -> k+f.
  std::vector<bool> inSeam(figures.steps.size(), false);
  auto seamSteps = [&](const Segment& s) {
    const int64_t first = s.keepFrom - 1 - plan.start;
    // With start 0, keepFrom 10 and fadeIn 4 these are steps 9 to 13, one more than the shared
    // frames. Both ends are held inside the list.
    const int64_t last = std::min<int64_t>(s.keepFrom + s.fadeIn - 1 - plan.start,
                                           static_cast<int64_t>(figures.steps.size()) - 1);
    return std::pair<int64_t, int64_t>{std::max<int64_t>(first, 0), last};
  };
  // All seams are marked before any median is taken, as a shot may have several and none may count
  // as calm.
  for (const Segment& s : plan.segments) {
    if (s.fadeIn == 0) continue;
    auto [first, last] = seamSteps(s);
    for (int64_t i = first; i <= last; ++i) inSeam[static_cast<size_t>(i)] = true;
  }
  for (size_t k = 0; k < plan.segments.size(); ++k) {
    const Segment& s = plan.segments[k];
    if (s.fadeIn == 0) continue;
    const Shot& shot = plan.shots[static_cast<size_t>(s.shot)];
    std::vector<double> calm;
    // A shot of n frames has n - 1 steps inside it; stopping there keeps the -1 of a following cut
    // out of the median.
    for (int64_t f = shot.first; f + 1 < shot.first + shot.count; ++f) {
      const size_t i = static_cast<size_t>(f - plan.start);
      if (!inSeam[i]) calm.push_back(figures.steps[i]);
    }
    SeamFigures::Seam seam;
    seam.segment = k;
    seam.shotMedian = Median(calm);
    auto [first, last] = seamSteps(s);
    for (int64_t i = first; i <= last; ++i)
      seam.worst = std::max(seam.worst, figures.steps[static_cast<size_t>(i)]);
    figures.seams.push_back(seam);
  }
  return figures;
}

}  // namespace vellicor::cli
