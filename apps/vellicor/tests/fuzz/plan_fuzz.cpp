// The plan reader on any bytes: a MediaError naming the plan, or a plan whose parts lie
// beside it, whose segments keep every planned frame once (twice where two crossfade,
// never three times), and which is written and read back as the same plan.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "apps/vellicor/farm/Plan.h"
#include "apps/vellicor/farm/Segments.h"

namespace {

constexpr const char* kPlanPath = "/plans/p.json";

void Check(const vellicor::cli::Plan& plan) {
  using namespace vellicor::cli;
  namespace fs = std::filesystem;
  if (plan.segments.empty() || plan.shots.empty()) std::abort();
  int64_t kept = plan.start;
  for (size_t i = 0; i < plan.segments.size(); ++i) {
    const Segment& s = plan.segments[i];
    const fs::path part(PartPath(kPlanPath, s));
    if (part.parent_path() != "/plans" || part.filename() != s.part) std::abort();
    if (s.keepFrom + s.fadeIn != kept || s.keepTo <= kept) std::abort();
    if (i > 0 && s.keepFrom < plan.segments[i - 1].keepFrom + plan.segments[i - 1].fadeIn) std::abort();
    kept = s.keepTo;
  }
  if (kept != plan.start + plan.frames) std::abort();
  if (!fs::path(InputOf(plan, kPlanPath)).is_absolute()) std::abort();
  const std::string json = PlanToJson(plan);
  const Plan again = ParsePlan(json, kPlanPath);  // throws, and so fails, if it is refused
  if (PlanToJson(again) != json || PlanIdentity(again) != PlanIdentity(plan)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellicor::cli;
  Plan plan;
  try {
    plan = ParsePlan(std::string(reinterpret_cast<const char*>(data), size), kPlanPath);
  } catch (const MediaError& e) {
    if (std::string(e.what()).find(kPlanPath) == std::string::npos) std::abort();
    return 0;
  }
  Check(plan);
  return 0;
}
