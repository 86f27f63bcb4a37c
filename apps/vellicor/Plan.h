// A long video's work cut into pieces that can be painted apart: its shots (a painting
// starts afresh at each cut anyway, so a shot needs nothing from the one before), and
// long shots split further into segments. A segment after the first of its shot starts
// painting `warmup` frames early, so that its stroke field has settled when its first
// kept frame comes, and its first `fade` kept frames are the last `fade` of the segment
// before: the join crossfades them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/vellicor/Media.h"

namespace vellicor::cli {

struct PlanOptions {
  int64_t maxSegment = 300;  // frames a segment keeps at most, crossfade included
  int64_t warmup = 24;       // frames painted before a split segment's first kept frame
  int64_t fade = 12;         // frames two segments of one shot share, crossfaded
  double cutThreshold = 10;  // the scene score a cut needs
};

struct Shot {
  int64_t first = 0;  // its first frame
  int64_t count = 0;  // its frames
};

struct Segment {
  int shot = 0;           // the shot it belongs to
  int64_t paintFrom = 0;  // the first frame painted (warm-up included)
  int64_t keepFrom = 0;   // the first frame kept
  int64_t keepTo = 0;     // one past the last frame kept
  int64_t fadeIn = 0;     // kept frames shared with the segment before, crossfaded
  std::string part;       // its painted frames, beside the plan (a relative name)
};

struct Plan {
  std::string input;  // the input, as an absolute path
  int width = 0, height = 0;
  Rational frameRate;
  int64_t frames = 0;
  PlanOptions options;
  std::vector<Shot> shots;
  std::vector<Segment> segments;
};

// "--max-segment ...": what is wrong with the options, or empty.
std::string CheckPlanOptions(const PlanOptions& options);

// The shots between `cuts` (frames that begin a new shot, in order) of `frames` frames,
// split into segments. `partStem` names the parts: STEM-part-0000.mkv and on.
Plan MakePlan(const std::vector<int64_t>& cuts, int64_t frames, const PlanOptions& options,
              const std::string& partStem);

// Reads `input` through, finding its cuts, and plans it. Throws MediaError.
Plan PlanInput(const std::string& input, const PlanOptions& options, const std::string& partStem);

std::string PlanToJson(const Plan& plan);
// Throws MediaError naming `path` when it cannot be read or is not a consistent plan.
Plan ReadPlan(const std::string& path);
// Writes the plan to `path` through a temporary file, so that a failure leaves nothing.
void WritePlan(const Plan& plan, const std::string& path);

// Time of frame `index` in seconds.
double FrameTime(const Plan& plan, int64_t index);

}  // namespace vellicor::cli
