#include "strokes/AdvectPoint.h"

#include <cmath>

namespace vellicor {
namespace {

// The sampling position along one axis: the point, held inside the field.
float SamplePosition(float q, int size) {
  if (!(q >= 0.0f)) return 0.0f;  // NaN as well: never hand the sampler a wild index
  if (q >= static_cast<float>(size)) return static_cast<float>(size - 1);
  return q;
}

}  // namespace

FlowPoint AdvectPoint(float x, float y, const KyImage& flow, int targetWidth) {
  const FlowPoint unmoved{x, y};
  // The bilinear sampler needs a 2 x 2 cell; a 1-pixel target gives no scale factor.
  if (targetWidth < 2 || flow.width < 2 || flow.height < 2 || flow.channels < 2 ||
      flow.data == nullptr || (flow.pixelType != Float && flow.pixelType != UShort)) {
    return unmoved;
  }
  const float r =
      static_cast<float>(flow.width - 1) / static_cast<float>(targetWidth - 1);
  const float qx = x * r;
  const float qy = y * r;
  const float sx = SamplePosition(qx, flow.width);
  const float sy = SamplePosition(qy, flow.height);
  const int larger = flow.width > flow.height ? flow.width : flow.height;
  float fx = 0.0f;
  float fy = 0.0f;
  SampleFlow(flow, sx, sy, &fx, &fy, larger);
  const float limit = static_cast<float>(larger / 4);
  if (std::fabs(fx) <= limit && std::fabs(fy) <= limit) {
    return FlowPoint{(qx + fx) / r, (qy + fy) / r};
  }
  return unmoved;
}

}  // namespace vellicor
