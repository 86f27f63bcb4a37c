/*
 * Divides an input's frames into shots and overlapping segments, and keeps the result as JSON.
 * PlanInput passes the cuts it scans to MakePlan, and Replan passes the shots of an existing plan
 * through the same function, so both divide shots by one rule. WritePlan stores PlanToJson's text;
 * ReadPlan hands it to ParsePlan, which rebuilds the plan and refuses it unless CheckPlan finds
 * shots and segments that cover its frames without gaps. PlanIdentity hashes that same text, so a
 * change to what PlanToJson writes changes the identity too. MakePlan and PlanInput don't check
 * their options: callers run CheckPlanOptions and CheckPaintingOptions first.
 */
#include "apps/vellicor/farm/Plan.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "apps/vellicor/media/Shots.h"
#include "apps/vellicor/media/Threads.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

namespace fs = std::filesystem;
using nlohmann::json;

namespace vellicor::cli {

namespace {

// 2: the painting options and the planned range are part of the plan.
constexpr int kPlanVersion = 2;

bool OneOf(const std::string& value, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (value == name) return true;
  return false;
}

// The index is padded to four digits so that names sort in segment order up to 9999; 10000 simply
// takes five digits and stays distinct. The buffer holds the longest case: 6 characters, 20
// digits, 4 for the extension and the ending zero make 31.
std::string PartName(const std::string& stem, size_t index) {
  char number[32];
  std::snprintf(number, sizeof number, "-part-%04zu.mkv", index);
  return stem + number;
}

}  // namespace

// Returns the first problem found, or an empty string. CheckPlan runs it again on a plan read
// back, so a limit tightened here also refuses plans already written.
std::string CheckPlanOptions(const PlanOptions& o) {
  if (o.maxSegment < 1) return "--max-segment must be at least 1 frame";
  if (o.warmup < 0) return "--warmup cannot be negative";
  // With a maximum of 100 frames, 100 / 3 is 33, so a fade of 33 passes and 34 is refused.
  if (o.fade < 0) return "--fade cannot be negative";
  // Pieces of a split shot are then longer than a crossfade, so no frame is in three segments.
  if (o.fade > o.maxSegment / 3)  // maxSegment < 3 * fade, which could overflow
    return "--max-segment (" + std::to_string(o.maxSegment) + ") must be at least three times --fade (" +
           std::to_string(o.fade) + ")";
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
  if (!(o.cutThreshold > 0 && o.cutThreshold <= 100)) return "--cut-threshold must be above 0, up to 100";
  return std::string();
}

// Names must match exactly, case included. A new style, rate, quality or denoise name has to be
// listed here too, or ParsePlan refuses the plans that use it.
std::string CheckPaintingOptions(const PaintingOptions& p) {
  if (!OneOf(p.style, {"oily", "watercolor", "chalk"})) return "style '" + p.style + "' is not oily, watercolor or chalk";
  if (!OneOf(p.rate, {"slow", "medium", "fast", "instant"}))
    return "rate '" + p.rate + "' is not slow, medium, fast or instant";
  if (!OneOf(p.quality, {"high", "draft"})) return "quality '" + p.quality + "' is not high or draft";
  if (!OneOf(p.denoise, {"off", "light", "strong"}))
    return "denoise '" + p.denoise + "' is not off, light or strong";
  for (const auto& [name, value] : {std::pair{"brush size", p.brushSize}, std::pair{"opacity", p.opacity},
                                    std::pair{"spacing", p.spacing}}) {
    // An unset value passes, since it is a choice of its own; NaN fails the inner range and is
    // refused.
    if (value && !(*value >= 0 && *value <= 1)) return std::string(name) + " is not from 0 to 1";
  }
  return std::string();
}

// Shots are split evenly, and neighbouring pieces of a split shot overlap by the fade. A shot of
// 1000 frames from 0, with maxSegment 300 and fade 12, gives 4 pieces with boundaries at 0, 250,
// 500, 750 and 1000. The second keeps 238 up to 500: its own 250 frames and the 12 it shares with
// the first.
Plan MakePlan(const std::vector<int64_t>& cuts, int64_t frames, const PlanOptions& options,
              const std::string& partStem, int64_t start) {
  Plan plan;
  plan.start = start;
  plan.frames = frames;
  plan.options = options;
  const int64_t last = start + frames;  // one past the last frame
  std::vector<int64_t> starts = {start};
  // Cuts are expected in rising order, in the same numbering as `start`. One at or before the last
  // accepted start, or past the end, is dropped, so duplicates cannot make an empty shot.
  for (int64_t cut : cuts)
    if (cut > starts.back() && cut < last) starts.push_back(cut);
  // The test on frames keeps an empty range from producing a shot of no frames.
  for (size_t i = 0; i < starts.size() && frames > 0; ++i) {
    const int64_t end = i + 1 < starts.size() ? starts[i + 1] : last;
    plan.shots.push_back({starts[i], end - starts[i]});
  }
  for (size_t s = 0; s < plan.shots.size(); ++s) {
    const Shot& shot = plan.shots[s];
    // A piece keeps its own frames and the crossfade before them.
    const int64_t piece = std::max<int64_t>(options.maxSegment - options.fade, 1);
    // A shot that fits whole is left alone even when it is longer than `piece`: 295 frames stay
    // one segment with maxSegment 300 and fade 12, as there is no crossfade to make room for.
    // Otherwise the division rounds up, so that no piece with its fade exceeds maxSegment.
    const int64_t pieces = shot.count <= options.maxSegment ? 1 : (shot.count + piece - 1) / piece;
    for (int64_t k = 0; k < pieces; ++k) {
      Segment segment;
      segment.shot = static_cast<int>(s);
      // Each boundary is computed from the whole count, and `from` uses the formula of the
      // previous piece's keepTo. Rounding therefore leaves no gap or overlap between pieces: 1001
      // frames in 4 pieces break at 250, 500 and 750.
      const int64_t from = shot.first + k * shot.count / pieces;
      segment.keepTo = shot.first + (k + 1) * shot.count / pieces;
      segment.fadeIn = k == 0 ? 0 : options.fade;
      segment.keepFrom = from - segment.fadeIn;
      // The warm-up frames are painted but not kept. They stop at the start of the shot, so with
      // keepFrom 238 a warm-up of 300 begins at the shot's first frame and not in the shot before.
      segment.paintFrom = k == 0 ? from : std::max(shot.first, segment.keepFrom - options.warmup);
      segment.part = PartName(partStem, plan.segments.size());
      plan.segments.push_back(segment);
    }
  }
  return plan;
}

// Divides the same shots again without reading the input. Everything MakePlan does not set has to
// be copied over here, so a field added to Plan needs a line below or it is lost.
Plan Replan(const Plan& plan, const PlanOptions& options, const std::string& partStem) {
  std::vector<int64_t> cuts;
  // The first shot is skipped because MakePlan opens one at plan.start by itself.
  for (size_t i = 1; i < plan.shots.size(); ++i) cuts.push_back(plan.shots[i].first);
  Plan again = MakePlan(cuts, plan.frames, options, partStem, plan.start);
  again.input = plan.input;
  again.startNumber = plan.startNumber;
  again.width = plan.width;
  again.height = plan.height;
  again.frameRate = plan.frameRate;
  again.painting = plan.painting;
  return again;
}

Plan PlanInput(const std::string& input, const InputRange& range, const PlanOptions& options,
               const PaintingOptions& painting, const std::string& partStem,
               std::vector<std::string>* warnings, int threads) {
  CutScan scan = ScanForCuts(input, range.start, range.count, range.startNumber, options.cutThreshold,
                             threads > 0 ? threads : Threads().total);
  // Handed over before the check for frames, so the caller has the scan's warnings even when this
  // throws.
  if (warnings) *warnings = scan.warnings;
  if (scan.frames == 0)
    throw MediaError("no frames to plan: '" + input + "' has none" +
                     (range.start > 0 ? " from frame " + std::to_string(range.start) : std::string()));
  // The length comes from the frames the scan found, not from the count asked for in `range`.
  Plan plan = MakePlan(scan.cuts, scan.frames, options, partStem, range.start);
  plan.startNumber = range.startNumber;
  plan.painting = painting;
  std::error_code ec;
  fs::path absolute = fs::absolute(input, ec);
  // Stored as an absolute path so that the plan still finds its input from another working
  // directory. The path is normalised as text only, so symbolic links stay as they are; if no
  // absolute path can be had, the name is kept as given.
  plan.input = ec ? input : absolute.lexically_normal().string();
  plan.width = scan.info.width;
  plan.height = scan.info.height;
  plan.frameRate = scan.info.frameRate;
  return plan;
}

// Seconds from the input's frame 0, not from plan.start. At 30000/1001 frames a second, frame 300
// is at 10.01. A rate of 0 gives 0 instead of a division by zero.
double FrameTime(const Plan& plan, int64_t index) {
  return plan.frameRate.num > 0 ? static_cast<double>(index) * plan.frameRate.den / plan.frameRate.num
                                : 0.0;
}

// The index, start and end of each shot and segment are for readers of the file: ParsePlan ignores
// them and goes by the frame numbers. Those times are in seconds, while the `start` at the root is
// a frame number.
std::string PlanToJson(const Plan& plan) {
  json shots = json::array();
  for (size_t i = 0; i < plan.shots.size(); ++i) {
    const Shot& s = plan.shots[i];
    shots.push_back({{"index", i},
                     {"first", s.first},
                     {"count", s.count},
                     {"start", FrameTime(plan, s.first)},
                     {"end", FrameTime(plan, s.first + s.count)}});
  }
  json segments = json::array();
  for (size_t i = 0; i < plan.segments.size(); ++i) {
    const Segment& s = plan.segments[i];
    segments.push_back({{"index", i},
                        {"shot", s.shot},
                        {"paintFrom", s.paintFrom},
                        {"keepFrom", s.keepFrom},
                        {"keepTo", s.keepTo},
                        {"fadeIn", s.fadeIn},
                        {"start", FrameTime(plan, s.keepFrom)},
                        {"end", FrameTime(plan, s.keepTo)},
                        {"part", s.part}});
  }
  // An unset option becomes null, which ParsePlan reads back as unset; 0 would be a real value.
  auto optional = [](const std::optional<double>& v) { return v ? json(*v) : json(nullptr); };
  const PaintingOptions& p = plan.painting;
  json painting = {{"style", p.style},
                   {"brushSize", optional(p.brushSize)},
                   {"opacity", optional(p.opacity)},
                   {"spacing", optional(p.spacing)},
                   {"rate", p.rate},
                   {"overLast", p.overLast},
                   {"quality", p.quality},
                   {"denoise", p.denoise}};
  json root = {{"version", kPlanVersion},
               {"input", plan.input},
               {"startNumber", plan.startNumber},
               {"width", plan.width},
               {"height", plan.height},
               {"frameRate", {plan.frameRate.num, plan.frameRate.den}},
               {"start", plan.start},
               {"frames", plan.frames},
               {"painting", painting},
               {"maxSegment", plan.options.maxSegment},
               {"warmup", plan.options.warmup},
               {"fade", plan.options.fade},
               {"cutThreshold", plan.options.cutThreshold},
               {"shots", shots},
               {"segments", segments}};
  return root.dump(2) + "\n";
}

namespace {

// Frame numbers and counts of a plan are at most this (45 million years at 25 frames a
// second), so that sums of two of them cannot overflow.
constexpr int64_t kMaxFrames = int64_t{1} << 50;

bool InFrames(int64_t value, int64_t least = 0) { return value >= least && value <= kMaxFrames; }

// A part is a file beside the plan: a name of its own, never a path out of the folder.
bool PlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// What is inconsistent about a plan read back, or empty.
std::string CheckPlan(const Plan& plan) {
  // A zero byte would end the name early in C file functions, which would then open another file.
  if (plan.input.empty() || plan.input.find('\0') != std::string::npos)
    return "its input is not a file name";
  if (plan.frames < 1 || plan.width < 1 || plan.height < 1 || plan.frameRate.num < 1 ||
      plan.frameRate.den < 1)
    return "its frame count, size or rate is not positive";
  // The ranges are tested before plan.start and plan.frames are added further down, so that sum
  // cannot overflow.
  if (!InFrames(plan.start) || !InFrames(plan.frames) || plan.startNumber < -1 ||
      plan.startNumber > INT_MAX)
    return "its first frame, frame count or file number is out of range";
  if (std::string why = CheckPlanOptions(plan.options); !why.empty()) return why;
  if (!InFrames(plan.options.maxSegment) || !InFrames(plan.options.warmup) ||
      !InFrames(plan.options.fade))
    return "its segment length, warm-up or crossfade is out of range";
  if (std::string why = CheckPaintingOptions(plan.painting); !why.empty()) return why;
  // `next` is the frame where the coming shot must begin, so a gap, an overlap or a wrong order
  // all fail the one comparison.
  int64_t next = plan.start;
  for (const Shot& s : plan.shots) {
    if (!InFrames(s.first) || !InFrames(s.count, 1) || s.first != next)
      return "its shots do not follow one another";
    next = s.first + s.count;
  }
  if (next != plan.start + plan.frames) return "its shots do not cover its frames";
  // `kept` is the end of the frames covered so far. Segments may reach back over it only by their
  // fade.
  int64_t kept = plan.start;
  std::set<std::string> parts;
  for (size_t i = 0; i < plan.segments.size(); ++i) {
    const Segment& s = plan.segments[i];
    const std::string segment = "segment " + std::to_string(i);
    if (s.shot < 0 || static_cast<size_t>(s.shot) >= plan.shots.size())
      return segment + " belongs to no shot";
    const Shot& shot = plan.shots[s.shot];
    // The range tests come first so that the sums after them cannot overflow. The part after the
    // fade must begin exactly at `kept`: with `kept` at 250 and a fade of 12, only keepFrom 238
    // passes. At least one frame must remain after the fade.
    if (!InFrames(s.paintFrom) || !InFrames(s.keepFrom) || !InFrames(s.keepTo) ||
        !InFrames(s.fadeIn) ||
        !(shot.first <= s.paintFrom && s.paintFrom <= s.keepFrom && s.keepFrom < s.keepTo &&
          s.keepTo <= shot.first + shot.count) ||
        s.keepFrom + s.fadeIn != kept || s.keepFrom + s.fadeIn >= s.keepTo)
      return segment + " does not follow the one before";
    if (s.fadeIn > 0) {
      // The test for the first segment also guards the index i - 1 here and below.
      if (i == 0 || plan.segments[i - 1].shot != s.shot) return segment + " fades from another shot";
      // The join crossfades two segments at a time: no frame may be kept by three.
      const Segment& before = plan.segments[i - 1];
      // If the segment before keeps from 238 with a fade of 12, its shared frames end at 250, so
      // this one may not keep from any frame below 250.
      if (s.keepFrom < before.keepFrom + before.fadeIn)
        return segment + " fades over frames the one before shares with its own";
    }
    if (!PlainFileName(s.part)) return segment + "'s part is not a plain file name";
    // Two segments with one part name would be painted into the same file.
    if (!parts.insert(s.part).second) return segment + "'s part '" + s.part + "' is another segment's too";
    kept = s.keepTo;
  }
  if (kept != plan.start + plan.frames) return "its segments do not cover its frames";
  return std::string();
}

// The plan's values are JSON of the right shape but cannot be what vellicor wrote.
class Damage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A whole number that fits `T`. A fraction or a number beyond `T` is damage, never
// converted: 1e300 as an int is undefined.
template <typename T>
T Whole(const json& value, const std::string& name) {
  // Unsigned is tested first because json counts unsigned numbers as integers too, and one above
  // the int64_t maximum would change value if read as signed. Read as an int, 3000000000 enters
  // this branch, fails the limit and ends at the range error; 2.5 is reported as not whole.
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return static_cast<T>(value.get<uint64_t>());
  } else if (value.is_number_integer()) {
    const int64_t n = value.get<int64_t>();
    if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max())
      return static_cast<T>(n);
  } else if (!value.is_number()) {
    return value.get<T>();  // json's own message names the type it found
  } else {
    throw Damage("'" + name + "' (" + value.dump() + ") is not a whole number");
  }
  throw Damage("'" + name + "' (" + value.dump() + ") is out of range");
}

// Field `key` of `object`, as Whole reads it.
template <typename T>
T WholeField(const json& object, const char* key) {
  return Whole<T>(object.at(key), std::string(key));
}

}  // namespace

// An empty file is not caught here: its empty text fails to parse, and ParsePlan reports that it
// is not a plan.
Plan ReadPlan(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw MediaError("cannot read the plan '" + path + "'");
  std::ostringstream text;
  text << file.rdbuf();
  return ParsePlan(text.str(), path);
}

// `path` only serves the messages and the check against the plan's own name; nothing is read from
// it. Wrong JSON and Damage both leave as MediaError, so callers have one type to catch.
Plan ParsePlan(const std::string& text, const std::string& path) {
  Plan plan;
  try {
    json root = json::parse(text);
    // The version is read before the other fields, so that a plan of another version gets its own
    // message and not one about a missing key.
    const int64_t version = WholeField<int64_t>(root, "version");
    // A first-version plan does not say what its segments were painted with; painting the
    // rest with our defaults could change the look between parts, so it is made again.
    if (version == 1)
      throw MediaError("the plan '" + path + "' comes from an earlier vellicor and does not "
                       "record the painting options: make it again with vellicor plan and "
                       "paint its segments again");
    if (version != kPlanVersion)
      throw MediaError("the plan '" + path + "' is of another version of vellicor");
    root.at("input").get_to(plan.input);
    plan.startNumber = WholeField<int64_t>(root, "startNumber");
    plan.width = WholeField<int>(root, "width");
    plan.height = WholeField<int>(root, "height");
    const json& rate = root.at("frameRate");
    plan.frameRate = {Whole<int>(rate.at(0), "frameRate"), Whole<int>(rate.at(1), "frameRate")};
    plan.start = WholeField<int64_t>(root, "start");
    plan.frames = WholeField<int64_t>(root, "frames");
    const json& painting = root.at("painting");
    // The key must be present even when the option is unset: `at` throws if it is missing, and
    // only null means unset.
    auto optional = [&](const char* name) {
      const json& v = painting.at(name);
      return v.is_null() ? std::optional<double>() : std::optional<double>(v.get<double>());
    };
    PaintingOptions& p = plan.painting;
    painting.at("style").get_to(p.style);
    p.brushSize = optional("brushSize");
    p.opacity = optional("opacity");
    p.spacing = optional("spacing");
    painting.at("rate").get_to(p.rate);
    painting.at("overLast").get_to(p.overLast);
    painting.at("quality").get_to(p.quality);
    painting.at("denoise").get_to(p.denoise);
    plan.options.maxSegment = WholeField<int64_t>(root, "maxSegment");
    plan.options.warmup = WholeField<int64_t>(root, "warmup");
    plan.options.fade = WholeField<int64_t>(root, "fade");
    root.at("cutThreshold").get_to(plan.options.cutThreshold);
    for (const json& s : root.at("shots"))
      plan.shots.push_back({WholeField<int64_t>(s, "first"), WholeField<int64_t>(s, "count")});
    for (const json& s : root.at("segments")) {
      Segment segment;
      segment.shot = WholeField<int>(s, "shot");
      segment.paintFrom = WholeField<int64_t>(s, "paintFrom");
      segment.keepFrom = WholeField<int64_t>(s, "keepFrom");
      segment.keepTo = WholeField<int64_t>(s, "keepTo");
      segment.fadeIn = WholeField<int64_t>(s, "fadeIn");
      s.at("part").get_to(segment.part);
      plan.segments.push_back(segment);
    }
  } catch (const json::exception& e) {
    throw MediaError("'" + path + "' is not a plan vellicor wrote: " + e.what());
  } catch (const Damage& e) {
    throw MediaError("the plan '" + path + "' is damaged: its " + e.what());
  }
  if (std::string why = CheckPlan(plan); !why.empty())
    throw MediaError("the plan '" + path + "' is damaged: " + why);
  // Painting a segment into the plan's own name would destroy the plan.
  const std::string self = fs::path(path).filename().string();
  // Only the file name is compared, because parts lie in the plan's folder.
  for (size_t i = 0; i < plan.segments.size(); ++i)
    if (plan.segments[i].part == self)
      throw MediaError("the plan '" + path + "' is damaged: segment " + std::to_string(i) +
                       "'s part is the plan itself");
  return plan;
}

// SHA-256 of the plan's JSON as 64 lower-case hex digits. The input's path and the part names are
// in that text, so the same video planned under another path has another identity.
std::string PlanIdentity(const Plan& plan) {
  const std::string text = PlanToJson(plan);
  AVSHA* sha = av_sha_alloc();
  if (sha == nullptr) throw std::bad_alloc();
  uint8_t digest[32];
  av_sha_init(sha, 256);
  av_sha_update(sha, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  av_sha_final(sha, digest);
  // Freed before the string is built, so that an exception from the string cannot leak the
  // context.
  av_free(sha);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

// A relative input counts from the plan's folder, not from the working directory: `clips/a.mp4` in
// the plan `/work/p.json` is `/work/clips/a.mp4`.
std::string InputOf(const Plan& plan, const std::string& planPath) {
  const fs::path input(plan.input);
  if (input.is_absolute()) return plan.input;
  std::error_code ec;
  const fs::path folder = fs::absolute(planPath, ec).parent_path();
  return ec ? plan.input : (folder / input).lexically_normal().string();
}

// The text goes into a second file beside the plan, which is renamed only once it is complete, so
// a failed write leaves an existing plan as it was. Being in the same folder, the rename does not
// have to cross file systems.
void WritePlan(const Plan& plan, const std::string& path) {
  const std::string partial = path + ".partial";
  {
    std::ofstream file(partial, std::ios::trunc);
    // Kept at once, because later calls may overwrite errno before the message is made.
    int error = file ? 0 : errno;
    file << PlanToJson(plan);
    // Closed explicitly so that an error while flushing the last bytes shows in the test below;
    // the destructor would swallow it.
    file.close();
    if (!file) {
      if (error == 0) error = errno;
      std::remove(partial.c_str());
      const fs::path folder = fs::path(path).parent_path();
      std::error_code ec;
      const std::string why = !folder.empty() && !fs::is_directory(folder, ec)
                                  ? "its folder '" + folder.string() + "' does not exist"
                                  : std::string(std::strerror(error != 0 ? error : EIO));
      throw MediaError("cannot write the plan '" + path + "': " + why);
    }
  }
  std::error_code ec;
  fs::rename(partial, path, ec);
  if (ec) {
    std::remove(partial.c_str());
    throw MediaError("cannot write the plan '" + path + "': " + ec.message());
  }
}

}  // namespace vellicor::cli
