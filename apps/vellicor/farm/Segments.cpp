/*
 * Paints one segment of a plan into a tagged part file, and later gives back the plan's frames
 * from all the parts. PaintSegment checks the frame size, sets the tag and lets PaintKeptFrames
 * drive the renderer. JoinedFrames has every tag checked through PartProblem before it reads any
 * frames, then goes through the parts forwards, blending two where segments overlap. TagOf and
 * TagProblem must spell a segment's tag alike, or good parts are refused. PlannedInput holds the
 * input itself to the plan's frame count.
 */
#include "apps/vellicor/farm/Segments.h"
#include "apps/vellicor/media/FrameLoop.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include "apps/vellicor/media/OutputGuard.h"

namespace fs = std::filesystem;

namespace vellicor::cli {

std::string PartPath(const std::string& planPath, const Segment& segment) {
  const fs::path folder = fs::path(planPath).parent_path();
  return ((folder.empty() ? fs::path(".") : folder) / segment.part).string();
}

namespace {

// The container tags of a part.
constexpr const char* kPlanTag = "VELLICOR_PLAN";
constexpr const char* kSegmentTag = "VELLICOR_SEGMENT";
constexpr const char* kFramesTag = "VELLICOR_FRAMES";

// "frames 10 to 19" for a tag's "10-20".
std::string FramesText(const std::string& frames) {
  int64_t first = 0, end = 0;
  char rest = 0;
  // The %c catches anything after the second number: "10-20x" makes three matches and is quoted as
  // it stands, as is a range that does not rise, such as "20-10".
  if (std::sscanf(frames.c_str(), "%" SCNd64 "-%" SCNd64 "%c", &first, &end, &rest) == 2 && end > first)
    return "frames " + std::to_string(first) + " to " + std::to_string(end - 1);
  return "frames '" + frames + "'";
}

}  // namespace

// The input is tried first, then the plan, then the parts, and the first match is the one named.
std::string PlanFileThatOutputReplaces(const Plan& plan, const std::string& planPath,
                                       const std::string& output, size_t own) {
  const std::string input = InputOf(plan, planPath);
  std::string replaced = InputThatOutputReplaces(input, output, plan.startNumber);
  if (replaced.empty()) replaced = FileThatOutputReplaces(output, {input});
  if (!replaced.empty()) return "the plan's input '" + replaced + "'";
  if (!FileThatOutputReplaces(output, {planPath}).empty()) return "the plan '" + planPath + "'";
  std::vector<std::string> parts;
  for (size_t k = 0; k < plan.segments.size(); ++k)
    if (k != own) parts.push_back(PartPath(planPath, plan.segments[k]));
  replaced = FileThatOutputReplaces(output, parts);
  if (replaced.empty()) return std::string();
  size_t k = static_cast<size_t>(std::find(parts.begin(), parts.end(), replaced) - parts.begin());
  // `parts` has no entry for `own`, so places from there on are one short: with own = 1 the list
  // holds segments 0, 2 and 3, and a match at place 1 is segment 2.
  if (k >= own) ++k;
  return "the part '" + replaced + "' of segment " + std::to_string(k);
}

PartTag TagOf(const Plan& plan, size_t k) {
  const Segment& segment = plan.segments.at(k);
  return {PlanIdentity(plan), std::to_string(k),
          std::to_string(segment.keepFrom) + "-" + std::to_string(segment.keepTo)};
}

PartTag ReadPartTag(const std::string& path) {
  AVFormatContext* format = nullptr;
  // A part is Matroska: nothing else is probed, such as a playlist naming other files.
  const int err = avformat_open_input(&format, path.c_str(), av_find_input_format("matroska"), nullptr);
  if (err < 0) throw MediaError(AvErrorText(err));
  auto tag = [&](const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(format->metadata, key, nullptr, 0);
    return entry != nullptr ? std::string(entry->value) : std::string();
  };
  // An absent key reads as an empty string, which TagProblem takes for an untagged part. The
  // values are copied before the close frees the dictionary they sit in.
  PartTag result{tag(kPlanTag), tag(kSegmentTag), tag(kFramesTag)};
  avformat_close_input(&format);
  return result;
}

void RefuseOtherSizes(const Plan& plan, const VideoInfo& info) {
  if (info.width != plan.width || info.height != plan.height)
    throw MediaError("the input has frames of " + std::to_string(info.width) + "x" +
                     std::to_string(info.height) + ", not the plan's " +
                     std::to_string(plan.width) + "x" + std::to_string(plan.height));
}

// Every frame goes through the renderer, but only those from keepFrom on reach `keep`. That test
// uses in.index, so the source must number its frames as the plan does. `progress` counts the
// warm-up too: painting from frame 5 with keepFrom 10, the first kept frame reports 6.
int64_t PaintKeptFrames(const Plan& plan, size_t k, FrameSource& source, EffectRenderer& renderer,
                        const std::atomic<bool>& stop,
                        const std::function<void(int64_t painted)>& progress,
                        const std::string& what, const KeptFrame& keep) {
  const Segment& segment = plan.segments.at(k);
  OwnedPacket packet;
  ArgbFrame in, out;
  out.Resize(plan.width, plan.height);
  int64_t painted = 0, written = 0;
  while (!stop.load() && NextFrame(source, in, packet.packet)) {
    renderer.Render(in, out, in.index);
    ++painted;
    if (in.index >= segment.keepFrom) keep(out, in, written++);
    if (progress) progress(painted);
  }
  // Tested before the count, because a stop can also leave the count short and would then be
  // reported as an input that ended early.
  if (stop.load()) throw MediaError("interrupted; " + what + " not written");
  if (written != segment.keepTo - segment.keepFrom)
    throw MediaError("the input ends before frame " + std::to_string(segment.keepTo) +
                     " of the plan's segment " + std::to_string(k));
  return written;
}

int64_t PaintSegment(const Plan& plan, size_t k, FrameSource& source,
                     const std::string& partPath, EffectRenderer& renderer,
                     const std::atomic<bool>& stop,
                     const std::function<void(int64_t painted)>& progress) {
  const VideoInfo& info = source.info();
  RefuseOtherSizes(plan, info);
  WriterSetup setup;
  setup.path = partPath;
  setup.video = info;
  setup.format = "matroska";
  setup.codec = "ffv1";
  // What the join checks it against: a part painted for another segment or plan, moved
  // under this one's name, is refused instead of joined.
  const PartTag tag = TagOf(plan, k);
  setup.metadata = {{kPlanTag, tag.plan}, {kSegmentTag, tag.segment}, {kFramesTag, tag.frames}};
  MediaWriter writer(setup);
  int64_t firstKeptPts = 0;
  const int64_t written = PaintKeptFrames(
      plan, k, source, renderer, stop, progress, "the part '" + partPath + "' is",
      [&](const ArgbFrame& painted, ArgbFrame& in, int64_t kept) {
        // A part's time starts at its first kept frame.
        if (kept == 0) firstKeptPts = in.pts;
        // Kept frames at 400 and 440 are written at 0 and 40.
        in.pts -= firstKeptPts;
        writer.WriteFrame(painted, in);
      });
  writer.Finish();
  return written;
}

// `next` begins at keepFrom and grows by one a read, so it equals keepTo once all the segment's
// frames are taken; Close waits for that. Read hands out a reference to `frame`, good until the
// part's next read or its release in Close.
struct JoinedFrames::Part {
  std::unique_ptr<MediaReader> reader;
  ArgbFrame frame;
  int64_t next = 0;  // the plan's frame that the next read gives
};

// The plan is compared before the segment, because a segment's number means something only within
// its own plan.
std::string TagProblem(const PartTag& tag, const Plan& plan, size_t k, const std::string& identity,
                       const std::string& what, const std::string& paint) {
  const std::string frames = std::to_string(plan.segments.at(k).keepFrom) + "-" +
                             std::to_string(plan.segments[k].keepTo);
  if (tag.plan.empty())
    return what + " does not say which plan and segment it was painted for: " + paint;
  if (tag.plan != (identity.empty() ? PlanIdentity(plan) : identity))
    return what + " was painted for another plan (its segment " + tag.segment + ", " +
           FramesText(tag.frames) + "): " + paint;
  if (tag.segment != std::to_string(k) || tag.frames != frames)
    return what + " was painted for segment " + tag.segment + " (" + FramesText(tag.frames) +
           "), not for segment " + std::to_string(k) + " (" + FramesText(frames) + "): " + paint;
  return std::string();
}

// Checks in turn that the file is there, that its header can be read and that its tag fits. The
// frames are not counted here: Read and Close find a part that is short or long. The error_code
// form of is_regular_file makes a path that cannot be examined count as missing instead of
// throwing.
std::string PartProblem(const Plan& plan, const std::string& planPath, size_t k,
                        const std::string& identity) {
  const std::string path = PartPath(planPath, plan.segments.at(k));
  const std::string part = "the part '" + path + "' of segment " + std::to_string(k);
  const std::string paint = "paint it with --plan '" + planPath + "' --segment " + std::to_string(k);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return part + " is missing: " + paint;
  PartTag tag;
  try {
    tag = ReadPartTag(path);
  } catch (const MediaError& e) {
    return part + " is damaged: " + e.what();
  }
  return TagProblem(tag, plan, k, identity, part, paint);
}

// Keeps a reference to `plan`, which must outlive this object. The identity is worked out once for
// all parts.
JoinedFrames::JoinedFrames(const Plan& plan, const std::string& planPath) : plan_(plan) {
  const std::string identity = PlanIdentity(plan);
  for (size_t k = 0; k < plan.segments.size(); ++k) {
    paths_.push_back(PartPath(planPath, plan.segments[k]));
    if (std::string problem = PartProblem(plan, planPath, k, identity); !problem.empty())
      throw MediaError(problem);
  }
  parts_.resize(plan.segments.size());
}

// Defined here, where Part is a complete type, as destroying the unique_ptrs in parts_ requires.
JoinedFrames::~JoinedFrames() = default;

// Opens the part's reader at its first use. `index` must be exactly the part's next frame: there
// is no seeking, and a mismatch throws without reading.
ArgbFrame& JoinedFrames::Read(size_t k, int64_t index) {
  const Segment& segment = plan_.segments[k];
  std::unique_ptr<Part>& part = parts_[k];
  const std::string& path = paths_[k];
  if (!part) {
    part = std::make_unique<Part>();
    try {
      part->reader = std::make_unique<MediaReader>(path, 0, -1);
    } catch (const MediaError& e) {
      throw MediaError("the part '" + path + "' of segment " + std::to_string(k) +
                       " is damaged: " + e.what());
    }
    if (part->reader->info().width != plan_.width || part->reader->info().height != plan_.height)
      throw MediaError("the part '" + path + "' of segment " + std::to_string(k) +
                       " has frames of another size than the plan's");
    part->next = segment.keepFrom;
  }
  OwnedPacket packet;
  if (part->next != index || !NextFrame(*part->reader, part->frame, packet.packet))
    throw MediaError("the part '" + path + "' of segment " + std::to_string(k) + " ends after " +
                     std::to_string(part->next - segment.keepFrom) + " of its " +
                     std::to_string(segment.keepTo - segment.keepFrom) + " frames");
  ++part->next;
  return part->frame;
}

// Called after each frame, but does nothing until the last kept one is taken: with keepTo 20, once
// frame 19 is read and `next` is 20. One more read must then give no frame, and the reader is
// released.
void JoinedFrames::Close(size_t k) {
  std::unique_ptr<Part>& part = parts_[k];
  if (!part || part->next != plan_.segments[k].keepTo) return;
  OwnedPacket packet;
  ArgbFrame extra;
  if (NextFrame(*part->reader, extra, packet.packet))
    throw MediaError("the part '" + paths_[k] + "' of segment " + std::to_string(k) +
                     " holds more frames than the segment keeps");
  part.reset();
}

// first_ only moves forwards, so a segment once passed is not returned to. At most two segments
// make up a frame: the one at first_ and the one after it.
void JoinedFrames::Frame(int64_t index, ArgbFrame& out) {
  while (first_ < plan_.segments.size() && plan_.segments[first_].keepTo <= index) ++first_;
  if (first_ == plan_.segments.size() || plan_.segments[first_].keepFrom > index)
    throw MediaError("the plan has no frame " + std::to_string(index));
  const ArgbFrame& a = Read(first_, index);
  out.Resize(a.width, a.height);
  const size_t next = first_ + 1;
  if (next < plan_.segments.size() && plan_.segments[next].keepFrom <= index) {
    // The crossfade: the next segment's weight grows a step a frame, in premultiplied
    // colour, so that transparent paint brings no colour of its own.
    const Segment& segment = plan_.segments[next];
    const ArgbFrame& b = Read(next, index);
    // Dividing by fadeIn + 1 gives both sides a share in every shared frame: with keepFrom 10 and
    // fadeIn 3, frames 10, 11 and 12 weigh the next segment 1/4, 2/4 and 3/4.
    const double w = static_cast<double>(index - segment.keepFrom + 1) / (segment.fadeIn + 1);
    const size_t n = a.pixels.size();
    for (size_t i = 0; i < n; i += 4) {
      const double alphaA = a.pixels[i] * (1 - w), alphaB = b.pixels[i] * w;
      const double alpha = alphaA + alphaB;
      out.pixels[i] = static_cast<uint8_t>(std::lround(alpha));
      for (size_t c = 1; c < 4; ++c) {
        // Dividing by alpha turns the mix back into straight colour. Opaque red 200 halfway to a
        // fully transparent pixel has alpha 127.5, stored as 128, and red stays 200. Where both
        // are transparent the colour is 0, as there is nothing to divide by.
        const double v = alpha > 0 ? (a.pixels[i + c] * alphaA + b.pixels[i + c] * alphaB) / alpha : 0;
        out.pixels[i + c] = static_cast<uint8_t>(std::lround(v));
      }
    }
    Close(next);
  } else {
    out.pixels = a.pixels;
  }
  // Comes last, because releasing the part destroys the frame that `a` refers to.
  Close(first_);
}

PlannedInput::PlannedInput(std::unique_ptr<FrameSource> source, const std::string& name,
                           int64_t count)
    : ForwardingSource(std::move(source)), name_(name), count_(count) {}

// Counts frames as they pass and compares at the end, so too many throw as well as too few: 97 or
// 103 against a count of 100. A caller that stops before kEnd gets no check.
ReadResult PlannedInput::Next(ArgbFrame& frame, AVPacket* packet) {
  const ReadResult r = source_->Next(frame, packet);
  if (r == ReadResult::kFrame) ++delivered_;
  if (r == ReadResult::kEnd && delivered_ != count_)
    throw MediaError("'" + name_ + "' has " + std::to_string(delivered_) + " frames, not the plan's " +
                     std::to_string(count_) + ": it is no longer the input the plan was made of");
  return r;
}

}  // namespace vellicor::cli
