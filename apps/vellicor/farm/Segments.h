// The two halves of painting a plan apart: one segment painted into a lossless part, and
// the parts joined into the finished video.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/vellicor/pipeline/EffectRenderer.h"
#include "apps/vellicor/media/Media.h"
#include "apps/vellicor/farm/Plan.h"

namespace vellicor::cli {

// Where segment `k`'s part lies: beside the plan. Always with a folder ("./" for a plan
// in the current one), so that FFmpeg never takes a part named "pipe:0" for a protocol.
std::string PartPath(const std::string& planPath, const Segment& segment);

// What of the files a plan's segments and join read writing `output` would replace,
// as "the plan's input '...'", "the plan '...'" or "the part '...' of segment K"; every
// part but segment `own`'s, which its painter writes. Empty when it replaces none.
std::string PlanFileThatOutputReplaces(const Plan& plan, const std::string& planPath,
                                       const std::string& output, size_t own = SIZE_MAX);

// What a part says it was painted for, in its container's tags; empty when it says nothing.
struct PartTag {
  std::string plan;     // PlanIdentity of the plan
  std::string segment;  // the segment's index
  std::string frames;   // the frames it keeps, "FIRST-END" (END one past the last)
};

// The tag of segment `k` of `plan`.
PartTag TagOf(const Plan& plan, size_t k);

// The tag in the part at `path`; throws MediaError when it cannot be read.
PartTag ReadPartTag(const std::string& path);

// What is wrong with `tag` as the tag of segment `k` of `plan` (`identity`: its
// PlanIdentity, or empty to work it out), or empty when it is that segment's. `what` names
// the file in the message, `paint` says how to paint it again.
std::string TagProblem(const PartTag& tag, const Plan& plan, size_t k, const std::string& identity,
                       const std::string& what, const std::string& paint);

// What is wrong with segment `k`'s part ("the part '...' of segment K is missing: paint it
// with ..."), or empty when it is there and painted for this plan and segment. `identity`:
// PlanIdentity(plan), when known already.
std::string PartProblem(const Plan& plan, const std::string& planPath, size_t k,
                        const std::string& identity = std::string());

// Throws when the input's frames are not of the plan's size.
void RefuseOtherSizes(const Plan& plan, const VideoInfo& info);

// Paints segment `k` from `source` (the input's frames from its paintFrom), handing each
// kept frame to `keep` with the input frame it was painted from (its time to be set) and
// how many were kept before it; `what` names what is not written when a stop comes.
// Throws when the input ends early. Returns the frames kept.
using KeptFrame = std::function<void(const ArgbFrame& painted, ArgbFrame& input, int64_t kept)>;
int64_t PaintKeptFrames(const Plan& plan, size_t k, FrameSource& source, EffectRenderer& renderer,
                        const std::atomic<bool>& stop,
                        const std::function<void(int64_t painted)>& progress,
                        const std::string& what, const KeptFrame& keep);

// Paints segment `k` of `plan` from `source` (the input's frames from the segment's
// paintFrom) into `partPath` (FFV1 in Matroska, with alpha, no audio, tagged with TagOf):
// its warm-up painted and dropped, its kept frames written. Returns the frames written;
// throws MediaError or RenderError, leaving nothing under `partPath`.
int64_t PaintSegment(const Plan& plan, size_t k, FrameSource& source,
                     const std::string& partPath, EffectRenderer& renderer,
                     const std::atomic<bool>& stop,
                     const std::function<void(int64_t painted)>& progress);

// The painted frames of a whole plan, from its parts in order: hard cuts between shots,
// crossfades where segments of a shot share frames.
class JoinedFrames {
 public:
  // Looks at every part first, so that a missing one, or one painted for another plan or
  // segment, is named before anything is written.
  JoinedFrames(const Plan& plan, const std::string& planPath);
  ~JoinedFrames();

  // Frame `index` of the plan into `out`; frames are asked for in order. Throws MediaError
  // naming the part that is short, long or of another size.
  void Frame(int64_t index, ArgbFrame& out);

 private:
  struct Part;
  ArgbFrame& Read(size_t segment, int64_t index);  // the part's frame for `index`
  void Close(size_t segment);  // after its last frame: checks that no more follow


  const Plan& plan_;
  std::vector<std::string> paths_;
  std::vector<std::unique_ptr<Part>> parts_;  // open while their frames are joined
  size_t first_ = 0;                          // the earliest segment still keeping frames
};

// The plan's input as the join reads it: `count` frames from the plan's first, as `source`
// gives them. When the input ends short of them the join must fail before its output is
// finished (and moved into place), so Next throws there instead of ending.
class PlannedInput : public ForwardingSource {
 public:
  PlannedInput(std::unique_ptr<FrameSource> source, const std::string& name, int64_t count);
  ReadResult Next(ArgbFrame& frame, AVPacket* packet) override;

 private:
  std::string name_;
  int64_t count_ = 0;
  int64_t delivered_ = 0;
};

}  // namespace vellicor::cli
