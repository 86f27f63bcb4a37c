// vellicor-seams PLAN.json PAINTED: how visible the crossfaded seams of a plan are in
// PAINTED (its join, or a plain painting of the same frames to compare with), measured as
// SeamMeasure.h says. One line a seam, then the worst ratio.
#include <cstdio>
#include <exception>

#include "apps/vellicor/farm/SeamMeasure.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace vellicor::cli;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vellicor-seams PLAN.json PAINTED\n");
    return 2;
  }
  try {
    av_log_set_level(AV_LOG_QUIET);
    const Plan plan = ReadPlan(argv[1]);
    MediaReader input(InputOf(plan, argv[1]), plan.start, plan.frames, plan.startNumber);
    MediaReader painted(argv[2], 0, plan.frames);
    const SeamFigures figures = MeasureSeams(plan, input, painted);
    double worst = 0;
    for (const SeamFigures::Seam& seam : figures.seams) {
      const Segment& s = plan.segments[seam.segment];
      std::printf("seam at frames %lld-%lld (segment %zu): worst step %.3f, shot median %.3f, "
                  "ratio %.3f\n",
                  static_cast<long long>(s.keepFrom), static_cast<long long>(s.keepFrom + s.fadeIn - 1),
                  seam.segment, seam.worst, seam.shotMedian, seam.ratio());
      if (seam.ratio() > worst) worst = seam.ratio();
    }
    std::printf("%zu seams, worst ratio %.3f\n", figures.seams.size(), worst);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vellicor-seams: %s\n", e.what());
    return 1;
  }
}
