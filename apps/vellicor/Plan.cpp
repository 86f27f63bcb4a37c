/*
 * Cuts a run of video frames into shots and the shots into segments that can be painted
 * separately, and keeps the result as JSON. PlanInput decodes the range once to count frames and
 * find cuts, MakePlan turns these into shots and segments by arithmetic alone, and Replan repeats
 * that arithmetic on known shots with other options. WritePlan stores the plan through PlanToJson;
 * ReadPlan parses it and accepts it only after CheckPlan has walked its shots and segments. Frame
 * numbers are those of the input, so a plan runs from start to start + frames, and ranges exclude
 * their last bound.
 */
#include "apps/vellicor/Plan.h"

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "apps/vellicor/Shots.h"

extern "C" {
#include <libavcodec/packet.h>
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

// The index is padded to at least four digits, so 7 gives "-part-0007.mkv" after the stem; larger
// indexes just grow longer. Even a 20-digit index fits the 32 bytes.
std::string PartName(const std::string& stem, size_t index) {
  char number[32];
  std::snprintf(number, sizeof number, "-part-%04zu.mkv", index);
  return stem + number;
}

}  // namespace

// Gives the first problem as text for the user, or an empty string. MakePlan does not call this
// itself, while CheckPlan applies it to plans read back.
std::string CheckPlanOptions(const PlanOptions& o) {
  if (o.maxSegment < 1) return "--max-segment must be at least 1 frame";
  if (o.warmup < 0) return "--warmup cannot be negative";
  if (o.fade < 0) return "--fade cannot be negative";
  // Pieces of a split shot are then longer than a crossfade, so no frame is in three segments.
  if (o.maxSegment < 3 * o.fade)
    return "--max-segment (" + std::to_string(o.maxSegment) + ") must be at least three times --fade (" +
           std::to_string(o.fade) + ")";
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(o.cutThreshold > 0 && o.cutThreshold <= 100)) return "--cut-threshold must be above 0, up to 100";
  return std::string();
}

std::string CheckPaintingOptions(const PaintingOptions& p) {
  if (!OneOf(p.style, {"oily", "watercolor", "chalk"})) return "style '" + p.style + "' is not oily, watercolor or chalk";
  if (!OneOf(p.rate, {"slow", "medium", "fast", "instant"}))
    return "rate '" + p.rate + "' is not slow, medium, fast or instant";
  if (!OneOf(p.quality, {"high", "draft"})) return "quality '" + p.quality + "' is not high or draft";
  if (!OneOf(p.denoise, {"off", "light", "strong"}))
    return "denoise '" + p.denoise + "' is not off, light or strong";
  // An unset option passes, since null in the plan stands for it. NaN is refused here by the same
  // negated test.
  for (const auto& [name, value] : {std::pair{"brush size", p.brushSize}, std::pair{"opacity", p.opacity},
                                    std::pair{"spacing", p.spacing}}) {
    if (value && !(*value >= 0 && *value <= 1)) return std::string(name) + " is not from 0 to 1";
  }
  return std::string();
}

// Works without reading media. Zero frames give a plan with neither shots nor segments. The
// input's name, size, rate and painting options stay unset for PlanInput or Replan to fill in.
Plan MakePlan(const std::vector<int64_t>& cuts, int64_t frames, const PlanOptions& options,
              const std::string& partStem, int64_t start) {
  Plan plan;
  plan.start = start;
  plan.frames = frames;
  plan.options = options;
  const int64_t last = start + frames;  // one past the last frame
  std::vector<int64_t> starts = {start};
  // Cuts are expected in ascending order. One at or before the latest start, or past the end, is
  // dropped, so no shot is empty: start 100, 50 frames and cuts 100, 120, 120, 150 give the shots
  // 100-119 and 120-149.
  for (int64_t cut : cuts)
    if (cut > starts.back() && cut < last) starts.push_back(cut);
  for (size_t i = 0; i < starts.size() && frames > 0; ++i) {
    const int64_t end = i + 1 < starts.size() ? starts[i + 1] : last;
    plan.shots.push_back({starts[i], end - starts[i]});
  }
  for (size_t s = 0; s < plan.shots.size(); ++s) {
    const Shot& shot = plan.shots[s];
    // A piece keeps its own frames and the crossfade before them.
    const int64_t piece = std::max<int64_t>(options.maxSegment - options.fade, 1);
    // Rounded up. With maxSegment 100 and fade 10 a piece has 90 frames of its own, so a shot of
    // 250 needs (250 + 89) / 90 = 3 pieces. A shot of up to 100 stays whole, as it has no
    // crossfade to make room for.
    const int64_t pieces = shot.count <= options.maxSegment ? 1 : (shot.count + piece - 1) / piece;
    for (int64_t k = 0; k < pieces; ++k) {
      Segment segment;
      segment.shot = static_cast<int>(s);
      // Multiplying before dividing spreads the remainder, so piece lengths differ by at most one
      // frame and the last ends exactly at the shot's end: 250 frames in 3 pieces split at 83 and
      // 166.
      const int64_t from = shot.first + k * shot.count / pieces;
      segment.keepTo = shot.first + (k + 1) * shot.count / pieces;
      segment.fadeIn = k == 0 ? 0 : options.fade;
      // The crossfade overlaps the end of the piece before. With fade 10, the piece starting at 83
      // keeps frames from 73, while its predecessor keeps up to 83, so both hold 73-82.
      segment.keepFrom = from - segment.fadeIn;
      // Warmup frames are painted but not kept, so the picture has built up by keepFrom: with
      // warmup 20 and keepFrom 73, painting starts at 53. It never reaches back before the shot,
      // whose first piece needs no warmup.
      segment.paintFrom = k == 0 ? from : std::max(shot.first, segment.keepFrom - options.warmup);
      segment.part = PartName(partStem, plan.segments.size());
      plan.segments.push_back(segment);
    }
  }
  return plan;
}

// Reuses the shots already found without decoding again, so a changed cutThreshold is recorded but
// moves no cut. Segments and part names are made anew.
Plan Replan(const Plan& plan, const PlanOptions& options, const std::string& partStem) {
  std::vector<int64_t> cuts;
  // The first shot is skipped because MakePlan puts plan.start in front itself.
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

// Frames are counted by decoding to the end, so the plan covers what can really be read. Throws
// MediaError when that is nothing.
Plan PlanInput(const std::string& input, const InputRange& range, const PlanOptions& options,
               const PaintingOptions& painting, const std::string& partStem) {
  // Cuts are found as a side effect of reading through this source, so they are asked for only
  // after the loop has reached the end.
  CutFindingSource source(std::make_unique<MediaReader>(input, range.start, range.count, range.startNumber),
                          options.cutThreshold);
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) throw MediaError("out of memory reading the input");
  ArgbFrame frame;
  int64_t frames = 0;
  try {
    for (;;) {
      const ReadResult read = source.Next(frame, packet);
      if (read == ReadResult::kEnd) break;
      if (read == ReadResult::kFrame) ++frames;
      // Audio packets are of no use to a plan; their data is released before the packet is filled
      // again.
      av_packet_unref(packet);
    }
  } catch (...) {
    av_packet_free(&packet);
    throw;
  }
  av_packet_free(&packet);
  if (frames == 0)
    throw MediaError("no frames to plan: '" + input + "' has none" +
                     (range.start > 0 ? " from frame " + std::to_string(range.start) : std::string()));
  Plan plan = MakePlan(source.Cuts(), frames, options, partStem, range.start);
  plan.startNumber = range.startNumber;
  plan.painting = painting;
  std::error_code ec;
  // An absolute path keeps the plan usable from another working directory. Neither step needs the
  // file to exist, so a numbered image pattern works as well; if the path cannot be made absolute,
  // the name stays as given.
  fs::path absolute = fs::absolute(input, ec);
  plan.input = ec ? input : absolute.lexically_normal().string();
  plan.width = source.info().width;
  plan.height = source.info().height;
  plan.frameRate = source.info().frameRate;
  return plan;
}

// Seconds from frame 0 of the input, not from the plan's start: at 30000/1001, frame 300 is at 300
// * 1001 / 30000 = 10.01. Converting to double first keeps the product from overflowing an
// integer.
double FrameTime(const Plan& plan, int64_t index) {
  return plan.frameRate.num > 0 ? static_cast<double>(index) * plan.frameRate.den / plan.frameRate.num
                                : 0.0;
}

// The index, start and end entries of shots and segments are there for people and other tools:
// ReadPlan ignores them and relies on array order and frame numbers. The keys it does read must
// match those here.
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
  // An unset option is written as null instead of being left out, because ReadPlan requires the
  // key.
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

// What is inconsistent about a plan read back, or empty.
std::string CheckPlan(const Plan& plan) {
  if (plan.frames < 1 || plan.width < 1 || plan.height < 1 || plan.frameRate.num < 1 ||
      plan.frameRate.den < 1)
    return "its frame count, size or rate is not positive";
  // A startNumber of -1 means that the first existing file of an image sequence is looked for.
  if (plan.start < 0 || plan.startNumber < -1 || plan.startNumber > INT_MAX)
    return "its first frame or file number is out of range";
  if (std::string why = CheckPlanOptions(plan.options); !why.empty()) return why;
  if (std::string why = CheckPaintingOptions(plan.painting); !why.empty()) return why;
  // The shots must tile the range: next is where the coming shot has to begin, and after the last
  // one it must equal the end.
  int64_t next = plan.start;
  for (const Shot& s : plan.shots) {
    if (s.first != next || s.count < 1) return "its shots do not follow one another";
    next = s.first + s.count;
  }
  if (next != plan.start + plan.frames) return "its shots do not cover its frames";
  // The first frame that no segment has kept yet; the segments must move it from the start to the
  // end without gaps.
  int64_t kept = plan.start;
  for (size_t i = 0; i < plan.segments.size(); ++i) {
    const Segment& s = plan.segments[i];
    // Checked before the number is used as an index into the shots.
    if (s.shot < 0 || static_cast<size_t>(s.shot) >= plan.shots.size())
      return "segment " + std::to_string(i) + " belongs to no shot";
    const Shot& shot = plan.shots[s.shot];
    // Past its crossfade a segment must begin just where the last one ended and add at least one
    // frame: after a keepTo of 83, keepFrom 73 with fadeIn 10 fits, and keepFrom 74 does not.
    // Painting and keeping must both stay inside the shot.
    if (!(shot.first <= s.paintFrom && s.paintFrom <= s.keepFrom && s.keepFrom < s.keepTo &&
          s.keepTo <= shot.first + shot.count) ||
        s.fadeIn < 0 || s.keepFrom + s.fadeIn != kept || s.keepFrom + s.fadeIn >= s.keepTo)
      return "segment " + std::to_string(i) + " does not follow the one before";
    // A crossfade needs frames of the same shot from the segment before, so the first segment of a
    // shot has none.
    if (s.fadeIn > 0 && (i == 0 || plan.segments[i - 1].shot != s.shot))
      return "segment " + std::to_string(i) + " fades from another shot";
    if (s.part.empty() || s.part.find('/') != std::string::npos || s.part[0] == '.')
      return "segment " + std::to_string(i) + "'s part is not a plain file name";
    kept = s.keepTo;
  }
  if (kept != plan.start + plan.frames) return "its segments do not cover its frames";
  return std::string();
}

}  // namespace

// A plan that is returned has passed CheckPlan, so callers can index its shots and segments
// without checking again. Failures to open, parse or validate it arrive as MediaError.
Plan ReadPlan(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw MediaError("cannot read the plan '" + path + "'");
  Plan plan;
  try {
    json root = json::parse(file);
    // The version is looked at before the other keys, so a plan of another version gets its own
    // message and not a complaint about a missing key.
    const int version = root.at("version").get<int>();
    // A first-version plan does not say what its segments were painted with; painting the
    // rest with our defaults could change the look between parts, so it is made again.
    if (version == 1)
      throw MediaError("the plan '" + path + "' comes from an earlier vellicor and does not "
                       "record the painting options: make it again with vellicor plan and "
                       "paint its segments again");
    if (version != kPlanVersion)
      throw MediaError("the plan '" + path + "' is of another version of vellicor");
    root.at("input").get_to(plan.input);
    root.at("startNumber").get_to(plan.startNumber);
    root.at("width").get_to(plan.width);
    root.at("height").get_to(plan.height);
    plan.frameRate = {root.at("frameRate").at(0).get<int>(), root.at("frameRate").at(1).get<int>()};
    root.at("start").get_to(plan.start);
    root.at("frames").get_to(plan.frames);
    const json& painting = root.at("painting");
    // A missing key throws, unlike a null, which reads as unset.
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
    root.at("maxSegment").get_to(plan.options.maxSegment);
    root.at("warmup").get_to(plan.options.warmup);
    root.at("fade").get_to(plan.options.fade);
    root.at("cutThreshold").get_to(plan.options.cutThreshold);
    for (const json& s : root.at("shots")) plan.shots.push_back({s.at("first"), s.at("count")});
    for (const json& s : root.at("segments")) {
      Segment segment;
      s.at("shot").get_to(segment.shot);
      s.at("paintFrom").get_to(segment.paintFrom);
      s.at("keepFrom").get_to(segment.keepFrom);
      s.at("keepTo").get_to(segment.keepTo);
      s.at("fadeIn").get_to(segment.fadeIn);
      s.at("part").get_to(segment.part);
      plan.segments.push_back(segment);
    }
  } catch (const json::exception& e) {
    // Broken JSON, missing keys and wrong types all end up here; the MediaErrors about the version
    // pass by this handler unchanged.
    throw MediaError("'" + path + "' is not a plan vellicor wrote: " + e.what());
  }
  if (std::string why = CheckPlan(plan); !why.empty())
    throw MediaError("the plan '" + path + "' is damaged: " + why);
  return plan;
}

// Writes beside the target and renames at the end, so a failed write leaves an earlier plan at
// this path as it was. The partial file is removed on the failures handled here.
void WritePlan(const Plan& plan, const std::string& path) {
  const std::string partial = path + ".partial";
  {
    std::ofstream file(partial, std::ios::trunc);
    file << PlanToJson(plan);
    // Buffered text may reach the disk only on closing, so a full disk can show up this late; the
    // stream is therefore tested after close.
    file.close();
    if (!file) {
      std::remove(partial.c_str());
      throw MediaError("cannot write the plan '" + path + "'");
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
