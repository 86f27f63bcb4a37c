// The command line: the option table, read in named steps, and the checks that hold
// between options, ending in the one Command a run carries out.
#include "apps/vellicor/cli/CommandLine.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <CLI/CLI.hpp>

#include "apps/vellicor/cli/HelpText.h"
#include "apps/vellicor/media/Media.h"
#include "apps/vellicor/media/TimeRange.h"

namespace vellicor::cli {

namespace {

// paint's notes, after its options.
const char* kPaintNotes = R"(Alpha: PNG pictures and sequences, .mov (ProRes 4444), .mkv and .avi (Ut Video) and
.webm (VP9) keep the paint over transparent black. Other formats get the paint laid over
--background (default source: the input frame, so that the thin gaps strokes leave along
edges and in busy detail show the picture's own colour, not dark specks); giving
--background composites in every format and keeps the format's own encoder.
A single picture as OUTPUT receives the last frame painted; a numbered name such as
out_%04d.png one picture per frame.
Odd sizes: 4:2:0 video (.mp4, .webm over a background, other lossy encoders that take it)
cannot hold an odd width or height, and players refuse 4:4:4 H.264: such frames are
written one column or row larger, its edge repeated, so that players can play them.
.mkv, .mov and PNG keep the exact size. Standard output (-) gets the paint over the
background in 4:2:0, for the program that encodes it for players; --codec keeps alpha.
An existing OUTPUT is replaced only after asking on a terminal, or with -y; an OUTPUT that
is one of the input's files is refused.)";

// The overview's, after the commands.
const char* kNotes = R"(Examples:
  vellicor demo demo.mp4                               the built-in sample
  vellicor paint holiday.mp4 painted.mov --style watercolor --rate fast
  vellicor paint frames_%04d.png out_%04d.png --brush-size 0.1 --start 100 --frames 50
  vellicor paint clip.mp4 part.mp4 -ss 1:30 -t 10      90 s in, 10 s of it
  vellicor preview clip.mp4 look.png --at 12.5 --style chalk
  vellicor paint -- -odd-name.mp4 out.mkv              -- ends the options

Exit status: 0 done, 1 failed (nothing is left under OUTPUT), 2 bad command line,
130 interrupted (what was painted so far is kept).
The effect module is found through --plugin, $VELLICOR_MODULE, or ../lib/vellicor/
beside this program.)";

// --- Values -------------------------------------------------------------------------

// A whole number from `min` to `max`, in decimal digits; empty when `text` is one, else what
// is wrong with it.
std::string CheckWholeNumber(const std::string& text, int64_t min, const char* what,
                             int64_t max = INT64_MAX) {
  // Steps over one leading minus, so that only digits may follow. An empty text and a lone "-"
  // both fail the next test, and so do " 5", "+5" and "1e3", some of which strtoll would have
  // taken.
  const char* digits = text.c_str() + (text[0] == '-' ? 1 : 0);
  if (!*digits || std::strspn(digits, "0123456789") != std::strlen(digits))
    return "'" + text + "' is not a whole number";
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would be taken for an overflow.
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE) return text + " is too large";
  // With `min` 1, no `max` and `what` "a number of frames", the text "0" gives "0 is out of range:
  // give a number of frames from 1 up".
  if (value < min || value > max)
    return text + " is out of range: give " + what + " from " + std::to_string(min) +
           (max < INT64_MAX ? " to " + std::to_string(max) : std::string(" up"));
  return std::string();
}

// Wraps CheckWholeNumber for CLI11, which takes an empty result as valid and any other as the
// error to show. `what` is captured as a bare pointer, so it must outlive the parse; callers pass
// string literals.
CLI::Validator WholeNumber(int64_t min, const char* what, int64_t max = INT64_MAX) {
  return CLI::Validator(
      [min, what, max](std::string& text) { return CheckWholeNumber(text, min, what, max); },
      "");
}

constexpr const char* kFractionType = "NUMBER in [0 - 1]";

// A finite number from 0 to 1 (NaN and infinities are not: the effect would paint nothing).
CLI::Validator Fraction() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        double value = std::strtod(text.c_str(), &end);
        // strtod stops at the first character it cannot use, so "0.5x" leaves `end` on the "x" and
        // is refused. It also reads the word "nan", which needs the test of its own.
        if (text.empty() || *end || std::isnan(value)) return "'" + text + "' is not a number";
        // Infinity gets past the test above, as strtod reads "inf" as a number, and is refused
        // here for being greater than 1.
        if (!(value >= 0 && value <= 1))
          return text + " is out of range: give a number from 0 to 1";
        return std::string();
      },
      "");
}

// A time as ffmpeg reads one: seconds ("12.5") or [HH:]MM:SS[.frac].
constexpr const char* kTimeType = "TIME";

// Only checks: the text stays as typed in GivenOptions, and CheckTimes parses it again for the
// value. Keeping the text lets a later message quote what the user wrote.
CLI::Validator TimeValue() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        Microseconds t;
        if (!ParseTime(text, t))
          return "'" + text + "' is not a time: give seconds (12.5) or [HH:]MM:SS[.frac] (1:02:03.5)";
        return std::string();
      },
      "");
}

// The styles, with what each looks like: --style's choices and `vellicor styles`.
struct StyleName {
  // In lower case, because StyleChoice lowers the user's text before comparing.
  const char* name;
  const char* look;
};
// PrintStyles lists the styles in this order. StyleChoice's error text and the type name of
// --style spell the names out by hand, so a new style has to be added there too.
constexpr StyleName kStyleNames[] = {
    {"oily", "opaque strokes of thick paint that cover the canvas (the default)"},
    {"watercolor", "washes at half opacity that never cover fully: a wash over what lies under"},
    {"chalk", "dry, grainy strokes"},
};

CLI::Validator StyleChoice() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::string lower;
        // The cast to unsigned char matters for names with bytes above 127: where char is signed
        // they are negative, and std::tolower is undefined for those.
        for (char ch : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // "list" is no style but has to pass here, because Parse answers `--style list` with the
        // table of styles.
        if (lower == "list") return std::string();
        for (const StyleName& s : kStyleNames)
          if (lower == s.name) return std::string();
        return "'" + text + "' is not a style: give oily, watercolor or chalk ('vellicor styles' "
               "shows them)";
      },
      "");
}

void PrintStyles() {
  // Pads the name to 11 columns, one more than "watercolor" needs, so that the descriptions line
  // up.
  for (const StyleName& s : kStyleNames) std::printf("%-11s %s\n", s.name, s.look);
}

}  // namespace

// Compares exact lower-case names, so a rate typed by the user must first go through RecordGiven,
// which lowers it. The help text of --warm-up calls this too, so the defaults shown there follow
// the values returned here.
int DefaultWarmUp(const std::string& rate) {
  // The fewest frames after which a preview is, on average, within 0.25 dB (PSNR against
  // the whole run's frame) of one that painted 48 frames first (README, "Previews"). A
  // painting never becomes the whole run's exactly, short of reaching back to a cut.
  if (rate == "instant" || rate == "fast") return 16;
  // "slow" and "medium", and also any name not known here.
  return 32;
}

// Splits at the first lower-case "x" and needs plain digits on both sides: "960x540" gives 960 and
// 540, while "640x480x2" fails because its second side is "480x2". Checks the form only; FrameSize
// checks the range. On failure `width` may already have been written, so use neither value then.
bool ParseSize(const std::string& text, int& width, int& height) {
  auto side = [](const std::string& digits, int& value) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    // std::stoi throws when a number does not fit an int. Anything longer than five digits becomes
    // one more than the largest side instead, which the range check in FrameSize then refuses with
    // a proper message.
    value = digits.size() > 5 ? kMaxCanvasSide + 1 : std::stoi(digits);
    return true;
  };
  size_t x = text.find('x');
  // The test for npos has to come first: npos + 1 wraps round to 0, so without it a text such as
  // "960" would be read as both width and height.
  return x != std::string::npos && side(text.substr(0, x), width) &&
         side(text.substr(x + 1), height);
}

namespace {

CLI::Validator FrameSize() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // Left unset on purpose of use: they are read only after ParseSize has returned true, when
        // both have been written.
        int w, h;
        if (!ParseSize(text, w, h)) return "'" + text + "' is not WIDTHxHEIGHT";
        if (w < kMinCanvasSide || h < kMinCanvasSide || w > kMaxCanvasSide || h > kMaxCanvasSide)
          return text + " is out of range: give sides from " + std::to_string(kMinCanvasSide) +
                 " to " + std::to_string(kMaxCanvasSide);
        return std::string();
      },
      "");
}

// scdet's scores run to 100; at 0 every frame would be a cut.
CLI::Validator CutThreshold() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end || std::isnan(value)) return "'" + text + "' is not a number";
        // Written as a negated range with an open lower end: "0" is refused and "100" accepted.
        // Infinity, which strtod reads as a number, fails the upper bound.
        if (!(value > 0 && value <= 100))
          return text + " is out of range: give a number above 0, up to 100";
        return std::string();
      },
      "");
}

CLI::Validator BackgroundName() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        try {
          // The parser itself is the judge and its result is dropped, so the names accepted here
          // cannot drift from those it understands. Only MediaError counts as a bad name; any
          // other exception passes through.
          ParseBackground(text);
        } catch (const MediaError&) {
          return "'" + text + "' is not black, white, source or #RRGGBB";
        }
        return std::string();
      },
      "");
}

// --- The command line ---------------------------------------------------------------

constexpr const char* kCommands =
    "'paint INPUT OUTPUT', 'demo OUTPUT', 'preview INPUT OUT.png', 'plan INPUT PLAN.json', "
    "'join PLAN.json OUTPUT' or 'farm slurm INPUT OUTPUT' ('vellicor help' lists them)";

// A few of CLI11's messages, reworded to say what to change.
std::string Explain(const CLI::ParseError& e, CLI::App& app) {
  // Works from the exception's type first and its text second. Whatever matches no case below is
  // returned in CLI11's own words, which include the messages of the validators in this file.
  std::string what = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    // `true` also collects what the subcommands left over, which is where a surplus argument after
    // a command may end up.
    std::vector<std::string> extras = app.remaining(true);
    std::string first = extras.empty() ? what : extras.front();
    // ffmpeg's habit: the input named by -i.
    if (first == "-i")
      return "INPUT needs no -i: give it by itself, before OUTPUT, as in 'vellicor paint INPUT "
             "OUTPUT'";
    // A lone "-" stands for standard output, so only a longer word counts as an option.
    if (first.size() > 1 && first[0] == '-')
      return "unknown option '" + first + "'; to give a file whose name starts with '-', "
             "put -- before it";
    bool command = false;
    // An empty filter makes CLI11 return all subcommands, not just those used, hence the test of
    // parsed(). With a command present the leftover word is one argument too many; with none it is
    // most likely a mistyped command.
    for (const CLI::App* sub : app.get_subcommands({}))
      command = command || sub->parsed();
    if (!command)
      return "unknown command '" + first + "': give " + kCommands;
    return "unexpected argument '" + first + "'";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
    // CLI11 words this as the option's name, a colon and what is missing. The name before the
    // colon is kept, so that for --crf the user reads "--crf needs a value".
    size_t colon = what.find(": ");
    if (colon != std::string::npos && what.find(" missing") != std::string::npos)
      return what.substr(0, colon) + " needs a value";
  }
  return what;
}

// The subcommands, each with its files.
struct Subcommands {
  // The pointers belong to the CLI::App they were added to and are valid only as long as it lives,
  // which is until Parse returns.
  CLI::App* paint;
  CLI::App* demo;
  CLI::App* preview;
  CLI::App* join;
  CLI::App* plan;
  CLI::App* farm;
  CLI::App* styles;
  CLI::App* help;
  std::string helpTopic;  // help COMMAND
};

// The options read besides their values: whether they were given.
struct GivenOptions {
  // Filled while the options are added and read by RecordGiven after the parse, which keeps the
  // names of those with a count above 0.
  std::vector<CLI::Option*> planned;  // the options a plan holds (CommandLine::given)
  // These pointers are kept for their count(): the value alone cannot tell an option given with
  // its default value from one not given.
  CLI::Option* brushSize = nullptr;
  CLI::Option* opacity = nullptr;
  CLI::Option* spacing = nullptr;
  CLI::Option* background = nullptr;
  CLI::Option* start = nullptr;
  CLI::Option* frames = nullptr;
  std::string fromText, durationText, toText;  // --from, --duration, --to as given
  // Two flags rather than one setting, so that RecordGiven can refuse a command line that has
  // both.
  bool yes = false, no = false;  // -y, -n
};

// Everything after "--" is a file, even a name that starts with '-': the index of "--",
// or argc.
int OptionCount(int argc, char** argv) {
  // Stops at the first "--", so a second one counts as an argument after it. For "vellicor paint
  // -- -a.mp4 out.mkv" the result is 2: Parse lets CLI11 see only "paint", and
  // TakeArgumentsAfterDashes picks up the two names.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--") == 0) return i;
  return argc;
}

// The commands take their positionals into `cl.files` without limiting how many; CheckFiles counts
// them later, so that it can say which one is missing or too many. The description of each
// positional doubles as the usage line, because UsageOf puts it after the command's name.
Subcommands AddCommands(CLI::App& app, CommandLine& cl) {
  Subcommands c{};
  c.paint = app.add_subcommand("paint", "Paint INPUT into OUTPUT (the format from OUTPUT's extension)");
  // Hands options the command does not know up to the program. Without it, program options such as
  // --style would have to stand before "paint".
  c.paint->fallthrough();
  c.paint->add_option("files", cl.files, "INPUT OUTPUT");
  c.demo = app.add_subcommand("demo", "Paint the built-in sample into OUTPUT");
  c.demo->fallthrough();
  c.demo->add_option("output", cl.files, "OUTPUT");
  c.preview = app.add_subcommand(
      "preview", "Paint the frame of INPUT at --at TIME into the picture OUT.png as a whole "
                 "run paints it there: the frames before it are painted too (--warm-up), so "
                 "that the painting has settled");
  c.preview->fallthrough();
  c.preview->add_option("files", cl.files, "INPUT OUT.png");
  c.plan = app.add_subcommand(
      "plan", "Write PLAN.json: INPUT's shots, split into segments that can be painted apart");
  c.plan->fallthrough();
  c.plan->add_option("files", cl.files, "INPUT PLAN.json");
  c.join = app.add_subcommand(
      "join", "Join the painted parts of PLAN.json into OUTPUT, with the input's audio");
  c.join->fallthrough();
  c.join->add_option("files", cl.files, "PLAN.json OUTPUT");
  c.farm = app.add_subcommand(
      "farm", "Plan INPUT and hand its segments and their join to a render farm's queue "
              "(slurm): one job array, one join job");
  c.farm->fallthrough();
  // CLI11 fills positionals in the order they were added, so the engine must come before the
  // files: "farm slurm a.mp4 b.mov" gives the engine "slurm" and two files. Any word is accepted
  // here; TakeArgumentsAfterDashes refuses an unknown engine.
  c.farm->add_option("engine", cl.farmEngine, "slurm, or status or resume of a farm's plan");
  c.farm->add_option("files", cl.files, "INPUT OUTPUT, or the farm's PLAN.json");
  c.styles = app.add_subcommand("styles", "List the brush styles (also --style list)");
  c.help = app.add_subcommand("help", "Show the commands, or COMMAND's options");
  c.help->add_option("command", c.helpTopic, "[COMMAND]");
  return c;
}

// farm's own options: where its jobs run and keep their files.
void AddFarmOptions(CLI::App* farm, CommandLine& cl) {
  // Added to the command and not to the program, so these options are known only after "farm".
  farm->add_option("--partition", cl.partition, "The Slurm partition the jobs run in")
      ->type_name("NAME");
  farm->add_option("--folder", cl.farmFolder,
                   "Where the plan, its parts, the batch script and the jobs' logs go, on "
                   "storage every node sees [default: OUTPUT.farm beside OUTPUT]")
      ->type_name("DIR");
  farm->add_option("--tool", cl.farmTool,
                   "The vellicor the jobs run, as the nodes see it [default: this program]")
      ->type_name("FILE");
  // default_val also stores the 3 in `cl.attempts`, whereas default_str, used for most options
  // here, changes only what the help shows and leaves the variable with its own initial value.
  farm->add_option("--attempts", cl.attempts,
                   "How many times a task tries its segment before it counts as failed")
      ->check(CLI::Range(1, 100))
      ->default_val(3);
  farm->add_option("--join-cpus", cl.joinCpus, "The cores the join job asks for")
      ->check(CLI::Range(1, 1024))
      ->default_val(4);
}

// preview's own: which frame, and how many before it.
void AddPreviewOptions(CLI::App* preview, CommandLine& cl) {
  // A transform and not a check, because the text itself is replaced: "12.5" becomes "12500000",
  // the microseconds that CLI11 then converts into `cl.atTime`. The variable stays negative when
  // the option is not given, which CheckPreview relies on.
  preview->add_option("--at", cl.atTime,
                      "The time of the frame to paint, as ffmpeg reads times (12.5, 1:02.5); "
                      "or give --start FRAME")
      ->transform(CLI::Validator(
          [](std::string& text) -> std::string {
            Microseconds t;
            if (!ParseTime(text, t))
              return "'" + text + "' is not a time: give seconds (12.5) or [HH:]MM:SS[.frac]";
            text = std::to_string(t);
            return std::string();
          },
          ""))
      ->type_name(kTimeType);
  // No fixed default is registered, because it depends on --rate; the help lists what
  // DefaultWarmUp returns, 32 for slow and medium and 16 for fast and instant. plan and farm have
  // a --warmup of their own with another meaning, which does not clash because each belongs to its
  // own command.
  preview->add_option("--warm-up,--warmup", cl.warmUp,
                      "Frames painted before it so that the painting settles (fewer where a "
                      "cut comes first: the painting starts afresh there anyway) [default: "
                      "by --rate: slow " + std::to_string(DefaultWarmUp("slow")) + ", medium " +
                          std::to_string(DefaultWarmUp("medium")) + ", fast " +
                          std::to_string(DefaultWarmUp("fast")) + ", instant " +
                          std::to_string(DefaultWarmUp("instant")) + "]")
      ->check(WholeNumber(0, "a number of frames"))
      ->type_name("FRAMES");
}

// How plan and farm split the input into segments.
void AddSplittingOptions(CLI::App* planning, CommandLine& cl) {
  // The defaults shown are read from a fresh PlanOptions, at present 300, 24 and 12 frames, so the
  // help follows the struct. Each value is checked alone here; CheckPlanning passes them together
  // to CheckPlanOptions after the parse.
  planning->add_option("--max-segment", cl.planOptions.maxSegment,
                       "Frames a segment keeps at most; longer shots are split")
      ->check(WholeNumber(1, "a number of frames"))
      ->type_name("FRAMES")
      ->default_str(std::to_string(PlanOptions{}.maxSegment));
  planning->add_option("--warmup", cl.planOptions.warmup,
                       "Frames a split segment paints before its first kept frame, so that its "
                       "strokes have settled there")
      ->check(WholeNumber(0, "a number of frames"))
      ->type_name("FRAMES")
      ->default_str(std::to_string(PlanOptions{}.warmup));
  planning->add_option("--fade", cl.planOptions.fade,
                       "Frames two segments of a split shot share, crossfaded when joined")
      ->check(WholeNumber(0, "a number of frames"))
      ->type_name("FRAMES")
      ->default_str(std::to_string(PlanOptions{}.fade));
}

// The options that change the painted pixels; all but --background are held by a plan.
void AddPaintingOptions(CLI::App& app, CommandLine& cl, GivenOptions& given) {
  // Notes the option as one a plan holds and returns it, so that it can wrap a whole chain of
  // calls or stand at its start. An option that changes the pixels of a segment but is not wrapped
  // would be missing from the names in `cl.given`.
  auto planned = [&](CLI::Option* option) {
    given.planned.push_back(option);
    return option;
  };
  planned(app.add_option("--style", cl.style,
                         "Brush style; watercolor paints at half opacity by design and never "
                         "covers fully, so over black it comes out darker")
      ->check(StyleChoice())
      ->type_name("oily|watercolor|chalk|list")
      ->default_str("oily"));
  // The pointers for brush size, opacity and spacing are kept so that RecordGiven can tell
  // "--brush-size 0.198" from no --brush-size at all.
  given.brushSize = planned(
      app.add_option("--brush-size", cl.brushSize,
                     "Largest brush: 0 = 0.15% of the frame's larger side, 1 = a fifth of it")
          ->check(Fraction())
          ->type_name(kFractionType)
          ->default_str("0.198"));
  given.opacity = planned(app.add_option("--opacity", cl.opacity, "Opacity of the paint")
                         ->check(Fraction())
                         ->type_name(kFractionType)
                         ->default_str("1"));
  given.spacing = planned(app.add_option("--spacing", cl.spacing, "Extra distance between brushes")
                         ->check(Fraction())
                         ->type_name(kFractionType)
                         ->default_str("0"));
  // The check ignores case but leaves the text as typed, so "FAST" arrives in `cl.rate` unchanged
  // until RecordGiven lowers it. The same goes for --quality and --denoise.
  planned(app.add_option("--rate", cl.rate,
                 "How fast stroke colour, angle and length follow the picture: slow (a "
                 "dissolve-like effect; the steadiest, for camera footage and still "
                 "shots) .. instant (a livelier effect, for fast action; it repaints "
                 "camera noise every frame, so still parts shimmer as much as the input)")
      ->check(CLI::IsMember({"slow", "medium", "fast", "instant"}, CLI::ignore_case))
      ->default_str("slow"));
  planned(app.add_flag("--over-last", cl.overLast, "Paint each frame over the last result (multiple exposure)"));
  planned(app.add_option("--quality", cl.quality, "Render quality; high samples the brushes trilinearly")
      ->check(CLI::IsMember({"high", "draft"}, CLI::ignore_case))
      ->default_str("high"));
  // The pointer is kept because giving this option means more than its value: "--background
  // source" composites in every format, while the same value by default applies only to formats
  // without alpha.
  given.background =
      app.add_option("--background", cl.background,
                     "Under the paint, for formats without alpha: source (the input frame, "
                     "so gaps between strokes show no dark specks), black, white or #RRGGBB")
          ->check(BackgroundName())
          ->default_str("source");
  planned(app.add_option("--denoise", cl.denoise,
                 "Smooth camera noise over time before painting (FFmpeg's hqdn3d), so that "
                 "still parts of the picture do not shimmer in the painting: off, light or strong")
      ->check(CLI::IsMember({"off", "light", "strong"}, CLI::ignore_case))
      ->default_str("light"));
  // One variable with two names: the "!" makes the second form store false. As the last one given
  // wins, "--no-restart-at-cuts --restart-at-cuts" leaves it on.
  planned(app.add_flag("--restart-at-cuts,!--no-restart-at-cuts", cl.restartAtCuts,
               "Start the painting afresh at each cut between shots, so that the old shot's "
               "colours do not linger in the new one [default: on]"));
  // Stored once for painting and planning alike; CheckPlanning copies it into the plan's options.
  // The cast to int in the default keeps std::to_string from showing six decimals, and would cut
  // off the fraction of a default that had one.
  planned(app.add_option("--cut-threshold", cl.cutThreshold,
                 "How different a frame must be from the one before to count as a cut, on "
                 "FFmpeg's scene score (scdet): from 0 (the same picture) to 100")
      ->check(CutThreshold())
      ->type_name("NUMBER in (0 - 100]")
      ->default_str(std::to_string(static_cast<int>(kDefaultCutThreshold))));
}

// paint --plan --segment and paint --jobs: a plan painted in parts.
void AddPartOptions(CLI::App& app, CommandLine& cl) {
  app.add_option("--plan", cl.planPath,
                 "With --segment: paint one segment of a plan (vellicor plan) into OUTPUT, "
                 "a lossless part (FFV1 in Matroska, with alpha) for vellicor join")
      ->type_name("PLAN.json");
  // A negative `cl.segment` means that the option was not given. The check refuses negative
  // numbers, so a user cannot produce that value.
  app.add_option("--segment", cl.segment, "The segment of --plan to paint, counting from 0")
      ->check(WholeNumber(0, "a segment number"))
      ->type_name("K");
  app.add_option("--encode-for", cl.encodeFor,
                 "With --plan and --segment: encode the segment into pieces of FILE as it will "
                 "be written (its format, --codec, --background), for a join that copies them, "
                 "where FILE's codec allows it (H.264, H.265, VP9, ProRes in .mp4, .mov, .mkv, "
                 ".webm)")
      ->type_name("FILE");
  // A value of 1 means an ordinary run in this process; only a larger one makes DecideCommand
  // choose the split run.
  app.add_option("--jobs", cl.jobs,
                 "Paint the input's shots and segments (as vellicor plan splits them) in this "
                 "many processes at once, then join them")
      ->check(WholeNumber(1, "a number of processes", 1024))
      ->type_name("NUMBER in [1 - 1024]")
      ->default_str("1");
}

// Which frames of which input.
void AddInputOptions(CLI::App& app, CommandLine& cl, GivenOptions& given) {
  given.start = app.add_option("--start", cl.start, "First input frame to paint (counting from 0)")
      ->check(WholeNumber(0, "a frame number"))
      ->type_name("FRAME")
      ->default_str("0");
  given.frames = app.add_option("--frames", cl.frames, "Number of frames to paint [default: all]")
      ->check(WholeNumber(1, "a number of frames"))
      ->type_name("COUNT");
  // The frame range is part of what a plan holds. These two are recorded here by hand because
  // their pointers are needed as well; the three time options below are not recorded by name but
  // turned into times in CheckTimes.
  given.planned.push_back(given.start);
  given.planned.push_back(given.frames);
  // In time, as ffmpeg's -ss, -t and -to (which are taken too); found among the input's
  // frames by their own times.
  app.add_option("--from", given.fromText,
                 "Where to begin, in time (ffmpeg's -ss works too): seconds (12.5) or "
                 "[HH:]MM:SS[.frac] (1:02:03.5); the first frame at or after it")
      ->check(TimeValue())
      ->type_name(kTimeType);
  app.add_option("--duration", given.durationText,
                 "How long to paint, in time (ffmpeg's -t works too)")
      ->check(TimeValue())
      ->type_name(kTimeType);
  app.add_option("--to", given.toText,
                 "Where to end, in time (ffmpeg's -to works too): the frames before it")
      ->check(TimeValue())
      ->type_name(kTimeType);
  given.planned.push_back(app.add_option("--start-number", cl.startNumber,
                 "Number of the first file of a numbered image sequence [default: the first "
                 "of 0 to 4 that exists]")
      ->check(WholeNumber(0, "a file number", INT_MAX))  // FFmpeg counts files in an int
      ->type_name("NUMBER"));
  // Does the same as the demo command: Parse merges the two into `cl.demo` before the checks, so
  // these need to look at one flag only.
  app.add_flag("--demo", cl.demo, "Paint the built-in sample (a pan over a painted landscape)");
  app.add_option("--demo-size", cl.demoSize, "Size of the built-in sample")
      ->check(FrameSize())
      ->type_name("WIDTHxHEIGHT")
      ->default_str("960x540");
}

// How OUTPUT is written, and how the run speaks.
void AddOutputOptions(CLI::App& app, CommandLine& cl, GivenOptions& given) {
  // CheckFiles insists on it when OUTPUT is "-", which has no extension to take the format from.
  app.add_option("--format", cl.format,
                 "Output format by its FFmpeg name (matroska, nut, mp4...) instead of OUTPUT's "
                 "extension; needed when OUTPUT is - (standard output)")
      ->type_name("NAME");
  app.add_option("--codec", cl.codec, "Video encoder to use instead of the format's own (e.g. libx264)")
      ->type_name("NAME");
  // The encoder's quality, as ffmpeg's -crf, -preset and -b:v (media/MediaWriter.cpp has
  // the defaults and why).
  app.add_option("--crf", cl.crf,
                 "Constant quality of a lossy encoder, lower is better (libx264 and libx265: "
                 "0 to 51, libvpx-vp9: 0 to 63) [default: 17 for libx264, 30 for VP9]")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            if (text.empty() || *end || std::isnan(value)) return "'" + text + "' is not a number";
            // The limit is the widest of the encoders' ranges. The encoder is not looked at here,
            // so 60 passes whether or not the codec in use goes that high.
            if (!(value >= 0 && value <= 63)) return text + " is out of range: give a number from 0 to 63";
            return std::string();
          },
          ""))
      ->type_name("NUMBER");
  app.add_option("--preset", cl.preset,
                 "The encoder's speed against size (libx264, libx265: ultrafast .. veryslow; "
                 "libvpx-vp9: good, best, realtime) [default: veryfast for libx264, good for libvpx-vp9]")
      ->type_name("NAME");
  app.add_option("--bitrate", cl.bitrate,
                 "Average video bit rate of a lossy encoder instead of a constant quality, "
                 "in bits a second (4M, 2500k)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // "4M" gives the value 4 with `end` on the "M" and nothing after it; "4Mb" is refused.
            // The end of the text must be tested first: strchr also finds the terminating zero,
            // and end[1] would then read beyond the string.
            const bool unit = *end == '\0' || (std::strchr("kKMG", *end) && end[1] == '\0');
            // `end` still at the start means no number at all, as in "M". The negated comparison
            // refuses zero, negative values and NaN together.
            if (text.empty() || end == text.c_str() || !unit || !(value > 0))
              return "'" + text + "' is not a bit rate: give one such as 4M or 2500k";
            return std::string();
          },
          ""))
      ->type_name("RATE");
  // Without either flag RecordGiven settles on asking.
  app.add_flag("-y,--overwrite", given.yes, "Replace an existing OUTPUT without asking");
  app.add_flag("-n,--no-overwrite", given.no, "Never replace an existing OUTPUT");
}

// What every command takes: how the run speaks, and what it runs on.
void AddRunOptions(CLI::App& app, CommandLine& cl) {
  // These options go into the General group, which MakeHelpTable also gives to any command it has
  // no entry for.
  app.add_option("--plugin", cl.plugin, "The effect module to load")->type_name("FILE");
  app.add_flag("-q,--quiet", cl.quiet, "No progress bar and no notes");
  app.add_flag("-v,--verbose", cl.verbose, "Show FFmpeg's own warnings and errors too");
  app.add_flag("--stats", cl.stats, "Print the time spent painting and the time of the whole run");
  app.add_option("--threads", cl.threads, "Threads the run may use, shared between the painting, decoding, encoding and "
                 "conversions [default: the cores it may run on]")
      ->check(WholeNumber(1, "a number of threads", 1024))
      ->type_name("NUMBER in [1 - 1024]");
}

// The program's options are in groups, one for each step that adds them; each command
// takes the groups it reads.
constexpr const char* kFrames = "Frames";
// The name of a group is both what InGroup stamps on the options and what MakeHelpTable lists for
// a command, so both use these constants.
constexpr const char* kPainting = "Painting";
constexpr const char* kParts = "Parts";
constexpr const char* kOutput = "Output";
constexpr const char* kGeneral = "General";
constexpr const char* kOther = "Other";  // options added outside the steps: every command

// The options `step` adds go into `group`.
template <typename Step>
void InGroup(CLI::App& app, const char* group, Step step) {
  // Remembers the options that exist before the step runs; those found afterwards and not in this
  // set are the step's own. The steps therefore need not name their group. Only options added to
  // `app` itself are seen, not those a step would add to a subcommand.
  std::set<const CLI::Option*> before;
  for (const CLI::Option* o : app.get_options()) before.insert(o);
  step();
  for (CLI::Option* o : app.get_options())
    if (!before.count(o)) o->group(group);
}

// Used twice: as the description of the CLI11 program and as the summary in the help table.
const char* kSummary =
    "Paints every frame of a video, image sequence or picture as brush strokes that live on "
    "from frame to frame.";

// The man page's sections besides the commands and options ("# TITLE", then paragraphs).
const char* kManNotes = R"(# EXIT STATUS
0 done, 1 failed (nothing is left under OUTPUT), 2 bad command line, 130 interrupted (what was painted so far is kept).
# ENVIRONMENT
VELLICOR_MODULE names the effect module when --plugin does not; otherwise it is ../lib/vellicor/vellicor_effect.so beside the program.
# SEE ALSO
ffmpeg(1))";

// "paint INPUT OUTPUT": the command and what its positionals say they take.
std::string UsageOf(const CLI::App* command) {
  std::string usage = command->get_name();
  // Only positionals count, and their descriptions are the words shown: paint's single positional
  // "files" is described as "INPUT OUTPUT", which gives "paint INPUT OUTPUT".
  for (const CLI::Option* o : command->get_options())
    if (!o->nonpositional()) usage += " " + o->get_description();
  return usage;
}

// Gathers what the help, the man page and the shell completions are printed from. The table points
// into `app` and its commands, so it must not outlive them.
HelpTable MakeHelpTable(CLI::App& app, const Subcommands& c) {
  HelpTable table;
  table.root = &app;
  table.summary = kSummary;
  table.notes = kNotes;
  table.manNotes = kManNotes;
  // The groups of the program's options each command reads; a command not named here
  // shows its own options and the General ones.
  const std::vector<CommandHelp> known = {
      {c.paint, "", {kFrames, kPainting, kOutput, kParts, kGeneral}, kPaintNotes},
      {c.demo, "", {kFrames, kPainting, kOutput, kGeneral}, ""},
      {c.preview, "", {kFrames, kPainting, kOutput, kGeneral},
       "Give --at TIME or --start FRAME. The picture is painted over the input frame, as a\n"
       "format without alpha (.mp4) gives it, unless --background says otherwise."},
      {c.plan, "", {kFrames, kPainting, kGeneral}, ""},
      {c.join, "", {kOutput, kGeneral}, ""},
      {c.farm, "", {kFrames, kPainting, kOutput, kGeneral},
       "Everything after -- goes to sbatch for both jobs."},
      {c.styles, "", {}, ""},
      {c.help, "", {}, ""},
  };
  // Walks the commands of the program rather than the list above, so that a new command appears in
  // the help even before it has an entry there.
  for (CLI::App* command : app.get_subcommands({})) {
    CommandHelp help{command, "", {kGeneral}, ""};
    // A match replaces the whole default entry, groups included.
    for (const CommandHelp& k : known)
      if (k.app == command) help = k;
    // Set after the loop, because copying a known entry would overwrite it.
    help.usage = UsageOf(command);
    // styles and help list no groups and so do not get the "Other" options either.
    if (!help.groups.empty()) help.groups.push_back(kOther);
    table.commands.push_back(help);
  }
  return table;
}

// The help of the command given (help COMMAND, or COMMAND --help), or the overview.
int PrintHelp(const HelpTable& table, const std::string& topic) {
  // Null stands for the overview; otherwise it points into `table.commands`, which does not change
  // while this runs.
  const CommandHelp* command = nullptr;
  for (const CommandHelp& c : table.commands)
    if (c.app->get_name() == topic) command = &c;
  // An empty topic is a plain request for the overview, not a mistake. The 0 returned below
  // becomes the exit status.
  if (!topic.empty() && command == nullptr)
    throw UsageError("unknown command '" + topic + "': give " + kCommands);
  std::cout << HelpText(table, command);
  return 0;
}

// The command whose --help was asked for: the one parsed, if any.
std::string ParsedCommand(const CLI::App& app) {
  // Parse allows one command at most, so the first one found is the only one. An empty result
  // means that no command was given.
  for (const CLI::App* sub : app.get_subcommands({}))
    if (sub->parsed()) return sub->get_name();
  return std::string();
}

// After --, files; for farm, the engine's own options.
void TakeArgumentsAfterDashes(int optionCount, int argc, char** argv, CommandLine& cl, bool farm) {
  // Starts one past the "--"; without one `optionCount` equals `argc` and nothing is added. The
  // files join those CLI11 already stored, so in "paint in.mp4 -- -out.mkv" the input still comes
  // first. In "farm slurm a.mp4 b.mov -- --mem=8G" the last word goes to the engine's options
  // instead.
  for (int i = optionCount + 1; i < argc; ++i) (farm ? cl.engineOptions : cl.files).push_back(argv[i]);
  // The engine is checked here and nowhere else, which is why DecideCommand can take any farm that
  // is neither status nor resume for slurm.
  if (farm && cl.farmEngine != "slurm" && cl.farmEngine != "status" && cl.farmEngine != "resume")
    throw UsageError(cl.farmEngine.empty() ? "give farm slurm INPUT OUTPUT"
                                           : "unknown farm '" + cl.farmEngine +
                                                 "': give farm slurm INPUT OUTPUT, or farm status "
                                                 "or farm resume PLAN.json");
}

// --jobs, --plan and --segment: what they go with.
void CheckPartOptions(const CommandLine& cl, const Subcommands& c) {
  // Expects `cl.demo` to include the demo command already, so Parse merges the two first.
  if (cl.jobs > 1) {
    if (!c.paint->parsed() || cl.demo || !cl.planPath.empty())
      throw UsageError("--jobs belongs to paint INPUT OUTPUT");
    if (!cl.restartAtCuts)
      throw UsageError("--jobs splits the painting at cuts: --no-restart-at-cuts cannot go with it");
  }
  // Each side says that its option is missing, so they differ exactly when one of the two was
  // given without the other: with only --plan, false against true.
  if (cl.planPath.empty() != (cl.segment < 0))
    throw UsageError("--plan and --segment go together: give both to paint one segment");
  if (!cl.planPath.empty() && (!c.paint->parsed() || cl.demo))
    throw UsageError("--plan and --segment belong to paint INPUT PART.mkv");
  if (!cl.encodeFor.empty() && cl.planPath.empty())
    throw UsageError("--encode-for goes with --plan and --segment");
}

// plan and farm: a real input, split at its cuts, into segments that can be made.
void CheckPlanning(CommandLine& cl, const Subcommands& c) {
  // Copied before the early return, so that the value is in place for every command, including
  // paint --jobs, which splits its input the way plan does.
  cl.planOptions.cutThreshold = cl.cutThreshold;
  const bool plan = c.plan->parsed();
  if (!plan && !c.farm->parsed()) return;
  if (cl.demo)
    throw UsageError(std::string(plan ? "plan" : "farm") +
                     " needs an INPUT file, not the built-in sample");
  if (!cl.restartAtCuts)
    throw UsageError("a plan splits the painting at cuts: --no-restart-at-cuts cannot go with it");
  // Reached only by plan and farm, after the single values have passed their own checks.
  if (std::string why = CheckPlanOptions(cl.planOptions); !why.empty()) throw UsageError(why);
}

// What was given, beside the values; the names in lower case.
// --from, --duration, --to: one kind of range at a time, and a time range that can end.
void CheckTimes(CommandLine& cl, const GivenOptions& given, const Subcommands& c) {
  auto time = [](const std::string& text) {
    // -1 stands for a time that was not given; the tests below and in CheckPreview look for values
    // of 0 and above.
    Microseconds t = -1;
    if (!text.empty()) ParseTime(text, t);  // checked as it was read
    return t;
  };
  cl.fromTime = time(given.fromText);
  cl.durationTime = time(given.durationText);
  cl.toTime = time(given.toText);
  const bool from = cl.fromTime >= 0, ends = cl.durationTime >= 0 || cl.toTime >= 0;
  // count() is needed here because --start has 0 as its default, so its value cannot show whether
  // it was given.
  if (from && given.start->count() > 0)
    throw UsageError("--from (-ss) and --start both say where to begin: give one, --from in "
                     "time or --start in frames");
  if (ends && given.frames->count() > 0)
    throw UsageError(std::string(cl.durationTime >= 0 ? "--duration (-t)" : "--to (-to)") +
                     " and --frames both say where to end: give one, in time or in frames");
  if (cl.durationTime >= 0 && cl.toTime >= 0)
    throw UsageError("--duration (-t) and --to (-to) both say where to end: give one");
  if (cl.durationTime == 0) throw UsageError("--duration (-t) 0 paints nothing: give a longer one");
  // Without --from the beginning is -1, which the maximum turns into 0, so "--to 0" is refused as
  // well. With "--from 10 --to 8" the message names 10 seconds as the beginning.
  if (cl.toTime >= 0 && cl.toTime <= std::max<Microseconds>(cl.fromTime, 0))
    throw UsageError("--to (-to) " + given.toText + " is not after where the painting begins (" +
                     SecondsText(std::max<Microseconds>(cl.fromTime, 0)) + ")");
  if ((from || ends) && c.join->parsed())
    throw UsageError("join paints what its plan holds: --from, --duration and --to belong to "
                     "the plan (vellicor plan)");
}

// preview: one frame, by time or by number, into one picture.
void CheckPreview(CommandLine& cl, const GivenOptions& given, const Subcommands& c) {
  // Has to run after CheckTimes, which fills in the times read here. On success either `cl.atTime`
  // is set or --start was given, and no other range is left.
  if (!c.preview->parsed()) return;
  if (cl.atTime >= 0 && (given.start->count() > 0 || cl.fromTime >= 0))
    throw UsageError("--at and " + std::string(cl.fromTime >= 0 ? "--from" : "--start") +
                     " both name the frame to preview: give one");
  // "preview clip.mp4 look.png -ss 5" thus means the same as "--at 5". The start of the range is
  // cleared afterwards, so that the time is not applied a second time as a place to begin.
  if (cl.fromTime >= 0) cl.atTime = cl.fromTime;  // as ffmpeg's -ss
  cl.fromTime = -1;
  if (given.frames->count() > 0 || cl.durationTime >= 0 || cl.toTime >= 0)
    throw UsageError("preview paints one frame: give --at TIME or --start FRAME, without "
                     "--frames, --duration or --to");
  // --start 0 counts as an answer, so the test is whether it was given and not what its value is.
  if (cl.atTime < 0 && given.start->count() == 0)
    throw UsageError("which frame? give preview INPUT OUT.png --at TIME (or --start FRAME)");
  if (cl.jobs > 1 || !cl.planPath.empty())
    throw UsageError("preview paints one frame in one process: --jobs, --plan and --segment "
                     "belong to paint");
}

void RecordGiven(CommandLine& cl, const GivenOptions& given) {
  if (given.yes && given.no)
    throw UsageError("-y (--overwrite) and -n (--no-overwrite) contradict each other");
  // -y and -n cannot both be set at this point, so the order of the two tests does not matter.
  cl.overwrite = given.yes ? Overwrite::kAlways : given.no ? Overwrite::kNever : Overwrite::kAsk;
  cl.startGiven = given.start->count() > 0;
  cl.framesGiven = given.frames->count() > 0;
  cl.brushSizeGiven = given.brushSize->count() > 0;
  cl.opacityGiven = given.opacity->count() > 0;
  cl.spacingGiven = given.spacing->count() > 0;
  cl.backgroundGiven = given.background->count() > 0;
  // The names are kept with their dashes, such as "--style". An option with a negative form, like
  // --no-restart-at-cuts, is recorded under its first name.
  for (CLI::Option* o : given.planned)
    if (o->count() > 0) cl.given.insert(o->get_name());
  // The checks accepted these words in any case, but later code such as DefaultWarmUp compares
  // them with lower-case names.
  for (std::string* name : {&cl.style, &cl.rate, &cl.quality, &cl.denoise})
    for (char& ch : *name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
}

// The one thing this run does. --version wins over all; the others are told apart in the
// order the checks above leave open.
Command DecideCommand(const CommandLine& cl, const Subcommands& c) {
  // Comes before the commands because --version needs none, and when both are given the version is
  // what is printed.
  if (cl.version) return Command::kVersion;
  if (c.preview->parsed()) return Command::kPreview;
  if (c.plan->parsed()) return Command::kPlan;
  if (c.join->parsed()) return Command::kJoin;
  // status and resume must be tested before the plain farm, which would otherwise catch them.
  if (c.farm->parsed() && cl.farmEngine == "status") return Command::kFarmStatus;
  if (c.farm->parsed() && cl.farmEngine == "resume") return Command::kFarmResume;
  if (c.farm->parsed()) return Command::kFarm;
  // A segment and --jobs cannot both be asked for, as CheckPartOptions has refused that.
  if (!cl.planPath.empty()) return Command::kSegment;
  if (cl.jobs > 1) return Command::kJobs;
  // Only paint and demo are left; --demo given with paint also ends up as the demo.
  return cl.demo ? Command::kDemo : Command::kPaint;
}

// ffmpeg's -ss, -t and -to, which CLI11 would read as clusters of one-letter options:
// the long names they stand for, before "--" only.
std::vector<std::string> WithFfmpegTimes(int optionCount, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < optionCount; ++i) {
    std::string a = argv[i];
    // Only whole words are replaced: "-ss 1:30 -t 10" becomes "--from 1:30 --duration 10". The
    // words are copied, so `argv` stays as it was, and those after "--" are never looked at.
    args.push_back(a == "-ss" ? "--from" : a == "-t" ? "--duration" : a == "-to" ? "--to" : a);
  }
  return args;
}

// vellicor --generate man|bash|zsh: what the build installs, from this very table.
int Generate(const std::string& what, const HelpTable& table) {
  // Everything goes to standard output for the build to redirect, and an unknown word is a usage
  // error like any other.
  if (what == "man") std::cout << ManPage(table);
  else if (what == "bash") std::cout << BashCompletion(table);
  else if (what == "zsh") std::cout << ZshCompletion(table);
  else throw UsageError("--generate: give man, bash or zsh");
  return 0;
}

}  // namespace

// Returns -1 when `cl` is filled in and the run should go on, or else the exit status of something
// already answered here, such as help or the list of styles. Mistakes are thrown as UsageError.
// The number of files is not checked here but in CheckFiles.
int Parse(int argc, char** argv, CommandLine& cl) {
  // CLI11 sees only what stands before "--"; the rest is taken over by hand after the parse.
  const int optionCount = OptionCount(argc, argv);
  CLI::App app{kSummary, "vellicor"};
  app.set_help_all_flag("", "");
  app.get_help_ptr()->group(kGeneral)->description("Show this help, or with a command its own");
  // No command at all is allowed, so that --version and --generate work alone and a bare
  // "vellicor" gets the overview instead of CLI11's error.
  app.require_subcommand(0, 1);
  // As in ffmpeg, an option given twice takes the last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  std::string generate;
  InGroup(app, kGeneral, [&] {
    app.add_flag("--version", cl.version, "Print the effect's version and exit");
  });
  app.add_option("--generate", generate, "The man page or a shell's completion")->group("");
  // Must follow the defaults set above: CLI11 copies them into options and subcommands when these
  // are created, so anything added earlier would not take its last value.
  const Subcommands c = AddCommands(app, cl);
  AddFarmOptions(c.farm, cl);
  // Both commands write into the same plan options. That causes no conflict, since only one
  // command can be given.
  for (CLI::App* planning : {c.plan, c.farm}) AddSplittingOptions(planning, cl);
  AddPreviewOptions(c.preview, cl);
  // CLI11 keeps references to the members of this and of `cl` and writes to them during the parse,
  // so both must stay in place until then.
  GivenOptions given;
  InGroup(app, kFrames, [&] { AddInputOptions(app, cl, given); });
  InGroup(app, kPainting, [&] { AddPaintingOptions(app, cl, given); });
  InGroup(app, kOutput, [&] { AddOutputOptions(app, cl, given); });
  InGroup(app, kParts, [&] { AddPartOptions(app, cl); });
  InGroup(app, kGeneral, [&] { AddRunOptions(app, cl); });
  // An option added outside the steps above still shows in every help, never nowhere.
  for (CLI::Option* o : app.get_options())
    if (o->get_group() == "Options") o->group(kOther);
  // Built before the parse, because a request for help leaves app.parse as an exception and is
  // answered from this table.
  const HelpTable table = MakeHelpTable(app, c);

  std::vector<std::string> args = WithFfmpegTimes(optionCount, argv);
  // CLI11 expects the program's name first, as in main's argv. The other pointers lead into the
  // strings of `args`, which must therefore not be changed or moved until the parse is over.
  std::vector<char*> pointers = {argv[0]};
  for (std::string& a : args) pointers.push_back(a.data());
  try {
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::CallForHelp&) {
    // Caught before ParseError, its base class, which would otherwise take it. "paint --help"
    // shows paint's options, because the command has been marked as parsed by then; "--help" alone
    // shows the overview.
    return PrintHelp(table, ParsedCommand(app));
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help-like requests
    throw UsageError(Explain(e, app));
  }
  // Answered before a command is asked for, since the build calls the program with nothing else.
  if (!generate.empty()) return Generate(generate, table);
  if (c.help->parsed()) return PrintHelp(table, c.helpTopic);
  // This too comes before the test for a missing command, so "vellicor --style list" works by
  // itself.
  if (c.styles->parsed() || cl.style == "list" || cl.style == "LIST") {
    PrintStyles();
    return 0;
  }
  // --version is the one request left that needs no command.
  if (!cl.version && ParsedCommand(app).empty()) {
    if (optionCount < argc)
      throw UsageError("give a command before --: " + std::string(kCommands));
    // Nothing to do: say how, and fail like any other incomplete command line.
    std::cerr << HelpText(table, nullptr);
    return kExitUsage;
  }
  // The order from here on matters. The arguments after "--" and the merged demo flag come first
  // because the checks read them, CheckTimes comes before CheckPreview, and DecideCommand comes
  // last because it relies on the combinations refused before it.
  TakeArgumentsAfterDashes(optionCount, argc, argv, cl, c.farm->parsed());
  cl.demo = cl.demo || c.demo->parsed();
  CheckPartOptions(cl, c);
  CheckPlanning(cl, c);
  CheckTimes(cl, given, c);
  CheckPreview(cl, given, c);
  RecordGiven(cl, given);
  cl.command = DecideCommand(cl, c);
  return -1;
}

// The sample is painted only when asked for by name, so a forgotten OUTPUT never paints
// over the INPUT.
void CheckFiles(const CommandLine& cl) {
  // Uses `cl.command` and `cl.demo`, so it can only run after Parse has returned -1. Returning
  // normally means that the number of files fits the command; otherwise it throws a UsageError
  // worded for that command.
  if (cl.command == Command::kVersion) return;
  if (cl.command == Command::kFarmStatus || cl.command == Command::kFarmResume) {
    if (cl.files.size() == 1) return;
    throw UsageError("give farm " + cl.farmEngine + " PLAN.json (the farm.json in the farm's folder)");
  }
  if (cl.command == Command::kPreview) {
    // The built-in sample takes the place of INPUT, which leaves one file instead of two.
    if (cl.files.size() != (cl.demo ? 1u : 2u))
      throw UsageError(cl.demo ? "give preview --demo OUT.png --at TIME"
                               : "give preview INPUT OUT.png --at TIME");
    const std::string& out = cl.files.back();
    // Takes what follows the last dot, in any case: "look.PNG" passes. In "a.b/look" that is
    // "b/look", which is no known extension, so the name is refused like one without a dot.
    const size_t dot = out.rfind('.');
    std::string ext = dot == std::string::npos ? "" : out.substr(dot + 1);
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const bool picture = ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "bmp" ||
                         ext == "tif" || ext == "tiff" || ext == "webp" || ext == "ppm";
    // A "%" marks a numbered name such as out_%04d.png, which stands for a sequence and not for
    // one picture.
    if (!picture || out.find('%') != std::string::npos)
      throw UsageError("preview writes one picture: give OUT.png (or .jpg), not '" + out + "'");
    return;
  }
  size_t wanted = cl.demo ? 1 : 2;
  if (cl.files.size() == wanted) {
    // There is no extension to tell the format by, so it has to be named. The last file is OUTPUT
    // both with the sample and with an INPUT.
    if (cl.files.back() == "-" && cl.format.empty())
      throw UsageError("writing to standard output (-) needs a format: add --format NAME, "
                       "for example --format matroska");
    return;
  }
  // From here on the count is known to be wrong, and what remains is choosing the message.
  if (cl.demo) {
    if (cl.files.empty()) throw UsageError("OUTPUT is missing: give demo OUTPUT");
    // Neither zero nor one file is left at this point, so the first two can be quoted.
    throw UsageError("the built-in sample needs only OUTPUT, but " +
                     std::to_string(cl.files.size()) + " files are given: '" + cl.files[0] +
                     "', '" + cl.files[1] + "'" + (cl.files.size() > 2 ? " ..." : ""));
  }
  if (cl.command == Command::kFarm) {
    if (cl.files.size() < 2) throw UsageError("give farm slurm INPUT OUTPUT");
    throw UsageError("too many files: give farm slurm INPUT OUTPUT (sbatch's options after --)");
  }
  if (cl.command == Command::kPlan) {
    if (cl.files.size() < 2) throw UsageError("give plan INPUT PLAN.json");
    throw UsageError("too many files: give plan INPUT PLAN.json");
  }
  if (cl.command == Command::kJoin) {
    if (cl.files.size() < 2) throw UsageError("give join PLAN.json OUTPUT");
    throw UsageError("too many files: give join PLAN.json OUTPUT");
  }
  // What is left are the forms of paint, which all want two files.
  if (cl.files.empty()) throw UsageError("INPUT and OUTPUT are missing: give paint INPUT OUTPUT");
  if (cl.files.size() == 1)
    throw UsageError("OUTPUT is missing: give paint INPUT OUTPUT (demo OUTPUT paints the "
                     "built-in sample)");
  // Counts of 0, 1 and 2 have been dealt with, so a third file exists to be named.
  throw UsageError("too many files: give paint INPUT OUTPUT, but " +
                   std::to_string(cl.files.size()) + " are given ('" + cl.files[2] +
                   "' is the third)");
}

}  // namespace vellicor::cli
