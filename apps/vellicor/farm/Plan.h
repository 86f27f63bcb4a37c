// A long video's work cut into pieces that can be painted apart: its shots (a painting
// starts afresh at each cut anyway, so a shot needs nothing from the one before), and
// long shots split further into segments. A segment after the first of its shot starts
// painting `warmup` frames early, so that its stroke field has settled when its first
// kept frame comes, and its first `fade` kept frames are the last `fade` of the segment
// before: the join crossfades them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/vellicor/media/Media.h"

namespace vellicor::cli {

struct PlanOptions {
  int64_t maxSegment = 300;  // frames a segment keeps at most, crossfade included
  int64_t warmup = 24;       // frames painted before a split segment's first kept frame
  int64_t fade = 12;         // frames two segments of one shot share, crossfaded
  double cutThreshold = 10;  // the scene score a cut needs
};

// What every segment is painted with: each option of `vellicor paint` that changes the
// painted pixels. The plan carries them, so that segments painted anywhere, at any time,
// paint alike and join without a visible change of look.
struct PaintingOptions {
  std::string style = "oily";         // oily, watercolor, chalk
  std::optional<double> brushSize;    // 0..1; unset: the effect's own default
  std::optional<double> opacity;      // 0..1; unset: the effect's own default
  std::optional<double> spacing;      // 0..1; unset: the effect's own default
  std::string rate = "slow";          // slow, medium, fast, instant
  bool overLast = false;              // each frame over the last result
  std::string quality = "high";       // high, draft
  std::string denoise = "light";      // off, light, strong

  bool operator==(const PaintingOptions&) const = default;
};

// "--style 'x' is not ...": what is wrong with the options, or empty.
std::string CheckPaintingOptions(const PaintingOptions& painting);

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
  std::string input;  // the input: `vellicor plan` writes an absolute path; a relative one
                      // is from the plan's folder (InputOf)
  int64_t startNumber = -1;  // a numbered sequence's first file; -1: the first of 0 to 4
  int width = 0, height = 0;
  Rational frameRate;
  int64_t start = 0;   // the input's first planned frame; shots and segments count from the
                       // input's first frame, like paint's --start
  int64_t frames = 0;  // frames planned, from `start`
  PlanOptions options;
  PaintingOptions painting;
  std::vector<Shot> shots;
  std::vector<Segment> segments;
};

// "--max-segment ...": what is wrong with the options, or empty.
std::string CheckPlanOptions(const PlanOptions& options);

// The shots between `cuts` (frames that begin a new shot, in order) of the `frames` frames
// from `start`, split into segments. `partStem` names the parts: STEM-part-0000.mkv and on.
Plan MakePlan(const std::vector<int64_t>& cuts, int64_t frames, const PlanOptions& options,
              const std::string& partStem, int64_t start = 0);

// The same input and shots split again with other options.
Plan Replan(const Plan& plan, const PlanOptions& options, const std::string& partStem);

// What of the input to plan: `count` frames from `start` (-1: to its end), as paint's
// --start, --frames and --start-number read them.
struct InputRange {
  int64_t start = 0;
  int64_t count = -1;
  int64_t startNumber = -1;
};

// Reads `input` through, finding its cuts, and plans it; `warnings`, when given, gets
// what the reading skipped (MediaReader::warnings). A long input is read as up to
// `threads` stretches at once (0: the process's thread budget), planned as when read in one go.
// Throws MediaError, or Interrupted once a stop is asked for.
Plan PlanInput(const std::string& input, const InputRange& range, const PlanOptions& options,
               const PaintingOptions& painting, const std::string& partStem,
               std::vector<std::string>* warnings = nullptr, int threads = 0);

std::string PlanToJson(const Plan& plan);
// Throws MediaError naming `path` when it cannot be read or is not a consistent plan.
Plan ReadPlan(const std::string& path);
// The plan in `text`, read as ReadPlan reads the file `path` (named in its messages).
Plan ParsePlan(const std::string& text, const std::string& path);

// What a part carries of the plan it was painted for: the same for two plans only when
// they plan the same frames of the same input alike and paint them with the same options
// (a hash of the plan's content, so that a copy of the plan elsewhere is the same plan).
std::string PlanIdentity(const Plan& plan);

// The file the plan at `planPath` reads its input from.
std::string InputOf(const Plan& plan, const std::string& planPath);
// Writes the plan to `path` through a temporary file, so that a failure leaves nothing.
void WritePlan(const Plan& plan, const std::string& path);

// Time of frame `index` in seconds.
double FrameTime(const Plan& plan, int64_t index);

}  // namespace vellicor::cli
