// What the video editors get from us: the files `cmake --install` puts where Shotcut and
// Kdenlive read them, and a project saved the way Shotcut saves one, with the filter
// properties our Shotcut panel writes, rendered through melt. Outputs stay in
// editors_out/<test>/ of the build folder for a person to look at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vellicor::frei0r {
namespace {

namespace fs = std::filesystem;

constexpr int kW = 160, kH = 120, kFrames = 25;
constexpr size_t kPixels = static_cast<size_t>(kW) * kH;
constexpr size_t kFrameBytes = kPixels * 4;

using Frame = std::vector<uint8_t>;  // RGBA
using Frames = std::vector<Frame>;
using Properties = std::map<std::string, std::string>;

// The folder holding `tool` on PATH, or an empty path.
fs::path OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return dir + "/" + tool;
  }
  return {};
}

#define REQUIRE_HOST(tool)                                                     \
  if (OnPath(tool).empty())                                                    \
  GTEST_SKIP() << tool << " is not installed: the test with the real " << tool \
               << " host is skipped (Debian: apt-get install " << tool << ")"

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EditorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::absolute(fs::path("editors_out") /
                        (std::string(info->test_suite_name()) + "." + info->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs a command line (a host with our module on its frei0r path when `host`); its
  // output goes to a log that is shown when it fails.
  void Run(const std::string& command, bool host = true) {
    const int status = Try(command, host);
    if (status != 0) FAIL() << "exit status " << status << " from\n" << command << "\n" << Slurp(Path("log.txt"));
  }

  // Runs it and answers its exit status. A host that hangs is ended after five minutes
  // (status 124) rather than holding up the whole run.
  int Try(const std::string& command, bool host = true) {
    const std::string log = Path("log.txt");
    std::string line;
    if (host) {
      line = "FREI0R_PATH=" + Quote(VELLICOR_FREI0R_DIR) + " ";
#ifdef VELLICOR_HOST_PRELOAD
      // The sanitizer build: the hosts are not instrumented, so the runtime must come first.
      line += "LD_PRELOAD=" + Quote(VELLICOR_HOST_PRELOAD) +
              " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 ";
#endif
    }
    line += "timeout 300 env " + command + " >>" + Quote(log) + " 2>&1";
    { std::ofstream(log, std::ios::app) << "$ " << command << "\n"; }
    return std::system(line.c_str());
  }

  fs::path dir_;
};

// ---------------------------------------------------------------------------------------
// Installed files

// Shotcut reads its filters from <its program's folder>/../share/shotcut/qml/filters
// only: beside the shotcut on PATH, or (with none) one installed in our prefix.
fs::path ShotcutQmlDir(const fs::path& prefix) {
  const fs::path program = OnPath("shotcut");
  if (program.empty()) return prefix / "share/shotcut/qml";
  return fs::canonical(program).parent_path().parent_path() / "share/shotcut/qml";
}

// Under DESTDIR, where an absolute install path lands.
fs::path Staged(const fs::path& destdir, const fs::path& path) {
  return destdir / path.relative_path();
}

TEST_F(EditorsTest, InstallPutsEachFileWhereItsEditorReadsIt) {
  const fs::path destdir = Path("staged");
  // All of it, as the component every rule is in: its manifest is a file of its own, and
  // install_manifest.txt stays what frei0r_install reads back.
  Run("DESTDIR=" + Quote(destdir.string()) + " " + Quote(VELLICOR_CMAKE) + " --install " +
          Quote(VELLICOR_BUILD_DIR) + " --component Unspecified",
      false);
  const fs::path prefix = VELLICOR_INSTALL_PREFIX;
  const fs::path source = VELLICOR_EDITORS_SOURCE;

  // Shotcut: a folder of its own under filters/, meta.qml and every file it names.
  const fs::path shotcut = Staged(destdir, ShotcutQmlDir(prefix) / "filters/vellicor");
  for (const char* name : {"meta.qml", "ui.qml"}) {
    ASSERT_TRUE(fs::exists(shotcut / name)) << (shotcut / name) << " is not installed";
    EXPECT_EQ(Slurp(shotcut / name), Slurp(source / "shotcut" / name)) << name;
  }
  // The files meta.qml names (`qml: 'ui.qml'`, `icon: ...`) must be beside it.
  std::istringstream meta(Slurp(shotcut / "meta.qml"));
  int files = 0;
  for (std::string line; std::getline(meta, line);) {
    const size_t key = line.find_first_not_of(' ');
    if (key == std::string::npos) continue;
    for (const std::string property : {"qml:", "vui:", "icon:"}) {
      if (line.compare(key, property.size(), property) != 0) continue;
      const size_t open = line.find_first_of("'\"", key);
      const size_t close = open == std::string::npos ? open : line.find(line[open], open + 1);
      ASSERT_NE(close, std::string::npos) << line;
      const std::string named = line.substr(open + 1, close - open - 1);
      EXPECT_TRUE(fs::exists(shotcut / named))
          << "meta.qml names " << named << ", which is not installed beside it";
      ++files;
    }
  }
  EXPECT_GE(files, 1) << "meta.qml names no panel";

  // Kdenlive: every effects folder of its data folders is read (XDG_DATA_DIRS, which
  // hold <prefix>/share for /usr and /usr/local).
  const fs::path kdenlive = Staged(destdir, prefix / "share/kdenlive/effects/frei0r_vellicor.xml");
  ASSERT_TRUE(fs::exists(kdenlive)) << kdenlive << " is not installed";
  const std::string effect = Slurp(kdenlive);
  EXPECT_NE(effect.find(R"(tag="frei0r.vellicor")"), std::string::npos);
  EXPECT_NE(effect.find(R"(type="video")"), std::string::npos);
  // Kdenlive's search looks at the names only: "paint" has to be in it.
  const size_t name = effect.find("<name>");
  std::string title = effect.substr(name, effect.find("</name>", name) - name);
  for (char& c : title) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(title.find("paint"), std::string::npos) << title;

  // Kdenlive's categories: the first list found wins, so the prefix's copy of Kdenlive's
  // own (when there is a Kdenlive) files the effect under Stylize.
  const fs::path categories = Staged(destdir, prefix / "share/kdenlive/kdenliveeffectscategory.rc");
  const fs::path ours = prefix / "share/kdenlive/kdenliveeffectscategory.rc";
  const char* xdg = std::getenv("XDG_DATA_DIRS");
  std::stringstream dirs(xdg != nullptr && *xdg != '\0' ? xdg : "/usr/local/share:/usr/share");
  bool kdenlive_installed = false;
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path list = fs::path(dir) / "kdenlive/kdenliveeffectscategory.rc";
    kdenlive_installed |= list.lexically_normal() != ours.lexically_normal() && fs::exists(list);
  }
  if (!kdenlive_installed) {
    EXPECT_FALSE(fs::exists(categories)) << "a category list without a Kdenlive to take it from";
  } else if (prefix != "/usr") {
    const std::string rc = Slurp(categories);
    const size_t stylize = rc.find("<text>Stylize</text>");
    ASSERT_NE(stylize, std::string::npos) << categories;
    const size_t group = rc.rfind("<group ", stylize);
    EXPECT_NE(rc.substr(group, stylize - group).find("frei0r.vellicor"), std::string::npos)
        << "not in the Stylize group of " << categories;
  }
}

// ---------------------------------------------------------------------------------------
// The Kdenlive category list the install writes

const char* const kCategories = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE kpartgui SYSTEM "kpartgui.dtd">
<data name="effects" version="0">
<group list="frei0r.glow,charcoal">
<text>Stylize</text>
</group>
<group list="frei0r.nervous">
<text>Motion</text>
</group>
</data>
)";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(EditorsTest, KdenliveCategoryListGetsTheEffectUnderStylize) {
  struct Case {
    const char* what;
    std::string kdenlive;  // Kdenlive's own list, or empty for none
    std::string written;   // what the install writes, or empty for nothing
  };
  const std::string added = Replaced(kCategories, "charcoal\"", "charcoal,frei0r.vellicor\"");
  const std::string without = Replaced(kCategories, "<text>Stylize</text>", "<text>Blur</text>");
  const std::vector<Case> cases = {
      {"added to the Stylize group, the rest as it was", kCategories, added},
      {"already there: the same list", added, added},
      {"no Stylize group: a new one at the end", without,
       Replaced(without, "</data>", "<group list=\"frei0r.vellicor\">\n<text>Stylize</text>\n</group>\n\n</data>")},
      {"no Kdenlive: nothing", "", ""},
  };
  for (const Case& c : cases) {
    const fs::path folder = Path(std::to_string(&c - cases.data()));
    fs::create_directories(folder / "system/kdenlive");
    if (!c.kdenlive.empty()) std::ofstream(folder / "system/kdenlive/kdenliveeffectscategory.rc") << c.kdenlive;
    const fs::path target = folder / "prefix/share/kdenlive/kdenliveeffectscategory.rc";
    Run("XDG_DATA_DIRS=" + Quote((folder / "prefix/share").string() + ":" + (folder / "system").string()) +
            " " + Quote(VELLICOR_CMAKE) + " -DTARGET=" + Quote(target.string()) + " -P " +
            Quote(std::string(VELLICOR_EDITORS_SOURCE) + "/kdenlive/category.cmake"),
        false);
    if (c.written.empty()) {
      EXPECT_FALSE(fs::exists(target)) << c.what;
    } else {
      EXPECT_EQ(Slurp(target), c.written) << c.what;
    }
  }
}

// Installing into Kdenlive's own folder (prefix /usr) must not rewrite Kdenlive's list.
TEST_F(EditorsTest, KdenliveCategoryListOfKdenliveItselfIsLeftAlone) {
  const fs::path own = Path("usr/share/kdenlive/kdenliveeffectscategory.rc");
  fs::create_directories(fs::path(own).parent_path());
  std::ofstream(own) << kCategories;
  const std::string script = Quote(std::string(VELLICOR_EDITORS_SOURCE) + "/kdenlive/category.cmake");
  // Directly, and as the same file under DESTDIR.
  Run(Quote(VELLICOR_CMAKE) + " -DTARGET=" + Quote(own.string()) + " -DSOURCE=" + Quote(own.string()) +
          " -P " + script,
      false);
  const fs::path staged = Path("staged") + own.string();
  Run("DESTDIR=" + Quote(Path("staged")) + " " + Quote(VELLICOR_CMAKE) + " -DTARGET=" +
          Quote(staged.string()) + " -DSOURCE=" + Quote(own.string()) + " -P " + script,
      false);
  EXPECT_EQ(Slurp(own), kCategories);
  EXPECT_FALSE(fs::exists(staged));
}

// ---------------------------------------------------------------------------------------
// A Shotcut project through melt

// What our Shotcut panel writes for a new filter (tst_shotcut_ui.qml checks it does).
const Properties kNewFilter = {
    {"style", "0"},          {"brush_size", "0.198364"}, {"opacity", "1"},
    {"spacing", "0"},        {"rate", "0"},              {"over_last", "0"},
    {"force_rerender", "0"}, {"high_quality", "1"},      {"background", "0"},
};

// One clip on the first video track over Shotcut's black background, with the filter
// attached to the clip, as Shotcut 22.12 writes a project (clips are MLT chains there).
std::string ShotcutProject(const std::string& clip, const Properties& filter) {
  std::ostringstream p;
  p << R"(<?xml version="1.0" standalone="no"?>
<mlt LC_NUMERIC="C" version="7.12.0" title="Shotcut version 22.12.21" producer="main_bin">
  <profile description="automatic" width=")" << kW << R"(" height=")" << kH
    << R"(" progressive="1" sample_aspect_num="1" sample_aspect_den="1" display_aspect_num="4" display_aspect_den="3" frame_rate_num="25" frame_rate_den="1" colorspace="709"/>
  <playlist id="main_bin">
    <property name="xml_retain">1</property>
  </playlist>
  <producer id="black" in="00:00:00.000" out="00:00:00.960">
    <property name="length">00:00:01.000</property>
    <property name="eof">pause</property>
    <property name="resource">0</property>
    <property name="aspect_ratio">1</property>
    <property name="mlt_service">color</property>
    <property name="mlt_image_format">rgba</property>
    <property name="set.test_audio">0</property>
  </producer>
  <playlist id="background">
    <entry producer="black" in="00:00:00.000" out="00:00:00.960"/>
  </playlist>
  <chain id="chain0" out="00:00:00.960">
    <property name="length">00:00:01.000</property>
    <property name="eof">pause</property>
    <property name="resource">)" << clip << R"(</property>
    <property name="mlt_service">avformat-novalidate</property>
    <property name="seekable">1</property>
    <property name="audio_index">-1</property>
    <property name="video_index">0</property>
    <property name="mute_on_pause">0</property>
    <property name="shotcut:caption">clip.mkv</property>
    <filter id="filter0" out="00:00:00.960">
      <property name="version">2.2</property>
      <property name="mlt_service">frei0r.vellicor</property>
      <property name="shotcut:filter">frei0r.vellicor</property>
)";
  for (const auto& [name, value] : filter)
    p << "      <property name=\"" << name << "\">" << value << "</property>\n";
  p << R"(    </filter>
  </chain>
  <playlist id="playlist0">
    <property name="shotcut:video">1</property>
    <property name="shotcut:name">V1</property>
    <entry producer="chain0" in="00:00:00.000" out="00:00:00.960"/>
  </playlist>
  <tractor id="tractor0" title="Shotcut version 22.12.21" in="00:00:00.000" out="00:00:00.960">
    <property name="shotcut">1</property>
    <property name="shotcut:projectAudioChannels">2</property>
    <property name="shotcut:projectFolder">0</property>
    <track producer="background"/>
    <track producer="playlist0"/>
    <transition id="transition0">
      <property name="a_track">0</property>
      <property name="b_track">1</property>
      <property name="mlt_service">mix</property>
      <property name="always_active">1</property>
      <property name="sum">1</property>
    </transition>
    <transition id="transition1">
      <property name="a_track">0</property>
      <property name="b_track">1</property>
      <property name="version">0.1</property>
      <property name="mlt_service">frei0r.cairoblend</property>
      <property name="threads">0</property>
      <property name="disable">1</property>
    </transition>
  </tractor>
</mlt>
)";
  return p.str();
}

class ShotcutProjectTest : public EditorsTest {
 protected:
  // The test clip: lossless, moving, opaque.
  std::string Clip() {
    const std::string clip = Path("clip.mkv");
    if (!fs::exists(clip)) {
      Run("ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc2=size=" +
              std::to_string(kW) + "x" + std::to_string(kH) +
              ":rate=25:duration=1 -c:v ffv1 -pix_fmt bgra " + Quote(clip),
          false);
    }
    return clip;
  }

  // The project rendered as Shotcut's export does (one thread), frames as raw RGBA.
  Frames Render(const std::string& name, const Properties& filter) {
    const std::string project = Path(name + ".mlt");
    std::ofstream(project) << ShotcutProject(Clip(), filter);
    const std::string raw = Path(name + ".rgba");
    const std::string melt = "melt -quiet " + Quote(project) + " -consumer " +
                             Quote("avformat:" + raw) +
                             " f=rawvideo vcodec=rawvideo pix_fmt=rgba mlt_image_format=rgba"
                             " real_time=-1 an=1";
    // melt now and then stalls or stops early on a heavily loaded machine (its consumer
    // thread gone, nothing written); the same project renders at once when run again,
    // so a short render gets two more tries before it counts as a failure.
    int status = 0;
    std::string bytes;
    for (int attempt = 0; attempt < 3; ++attempt) {
      status = Try(melt);
      bytes = Slurp(raw);
      if (status == 0 && bytes.size() == kFrameBytes * kFrames) break;
    }
    EXPECT_EQ(status, 0) << melt << "\n" << Slurp(Path("log.txt"));
    EXPECT_EQ(bytes.size(), kFrameBytes * kFrames) << name;
    Frames frames;
    for (size_t at = 0; at + kFrameBytes <= bytes.size(); at += kFrameBytes)
      frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + kFrameBytes));
    return frames;
  }
};

// Pixels whose colour is more than a little off between two frames.
size_t DifferentPixels(const Frame& a, const Frame& b) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    int d = 0;
    for (size_t c = 0; c < 3; ++c) d += std::abs(int(a[i + c]) - int(b[i + c]));
    n += d > 12;
  }
  return n;
}

// Frames of `a` that differ from `b` in at least 1% of their pixels.
int DifferentFrames(const Frames& a, const Frames& b) {
  int n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += DifferentPixels(a[i], b[i]) > kPixels / 100;
  return n;
}

TEST_F(ShotcutProjectTest, PaintsAndTheFilterTickTurnsItOff) {
  REQUIRE_HOST("melt");
  REQUIRE_HOST("ffmpeg");
  const Frames painted = Render("painted", kNewFilter);
  Properties off = kNewFilter;
  off["disable"] = "1";  // Shotcut's tick beside the filter, cleared
  const Frames plain = Render("off", off);
  ASSERT_EQ(painted.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(plain.size(), static_cast<size_t>(kFrames));
  for (size_t i = 0; i < painted.size(); ++i)
    EXPECT_GT(DifferentPixels(painted[i], plain[i]), kPixels / 5) << "frame " << i << " is not painted";
}

// What a new filter paints in Shotcut is what the tool paints from the same clip (with
// neither denoising nor cuts, which the module does not have): the paint over the
// clip's own frames. The paint alone is what the tool keeps in PNG.
TEST_F(ShotcutProjectTest, ANewFilterPaintsWhatTheToolPaints) {
  REQUIRE_HOST("melt");
  REQUIRE_HOST("ffmpeg");
  struct Case {
    const char* what;
    Properties filter;
    std::string toolOptions;
  };
  Properties alone = kNewFilter;
  alone["background"] = "1";
  const std::vector<Case> cases = {
      {"over the clip", kNewFilter, "--background source"},
      {"the paint alone", alone, ""},
  };
  for (const Case& c : cases) {
    const std::string name = c.toolOptions.empty() ? "alone" : "over";
    const Frames editor = Render(name, c.filter);
    fs::create_directories(Path(name));
    Run(Quote(VELLICOR_TOOL) + " paint " + Quote(Clip()) + " " + Quote(Path(name) + "/%03d.png") +
            " --denoise off --no-restart-at-cuts " + c.toolOptions + " -y -q",
        false);
    const std::string raw = Path(name + "_tool.rgba");
    Run("ffmpeg -hide_banner -nostdin -v error -y -i " + Quote(Path(name) + "/%03d.png") +
            " -f rawvideo -pix_fmt rgba " + Quote(raw),
        false);
    const std::string bytes = Slurp(raw);
    ASSERT_EQ(editor.size(), static_cast<size_t>(kFrames)) << c.what;
    ASSERT_EQ(bytes.size(), kFrameBytes * kFrames) << c.what;
    for (size_t i = 0; i < editor.size(); ++i)
      EXPECT_EQ(std::memcmp(editor[i].data(), bytes.data() + i * kFrameBytes, kFrameBytes), 0)
          << c.what << ": frame " << i << " differs from the tool's";
  }
}

// Each setting the panel writes, in the form it writes it, changes the render.
TEST_F(ShotcutProjectTest, EverySettingOfThePanelReachesThePainting) {
  REQUIRE_HOST("melt");
  REQUIRE_HOST("ffmpeg");
  struct Setting {
    std::string name;
    Properties changes;
    std::string against;  // the render it must differ from
  };
  const std::vector<Setting> settings = {
      {"chalk", {{"style", "1"}}, "new"},
      {"watercolor", {{"style", "0.5"}}, "new"},
      {"instantaneous", {{"rate", "1"}}, "new"},
      {"larger_brushes", {{"brush_size", "0.5"}}, "new"},
      // Keyframes as Shotcut writes them: clock times, linear (=) and smooth (~=).
      {"keyframed_brushes",
       {{"brush_size", "00:00:00.000=0.05;00:00:00.480~=0.6;00:00:00.960=0.3"}},
       "new"},
      {"half_opacity", {{"opacity", "0.5"}}, "new"},
      {"spaced", {{"spacing", "1"}}, "new"},
      // Painting over the last result shows where canvas is left bare between strokes.
      {"spaced_over_last", {{"spacing", "1"}, {"over_last", "1"}}, "spaced"},
      {"draft", {{"high_quality", "0"}}, "new"},
      // Nothing under the paint: Shotcut's black shows where canvas is left bare.
      {"spaced_paint_alone", {{"spacing", "1"}, {"background", "1"}}, "spaced"},
  };
  std::map<std::string, Frames> renders = {{"new", Render("new", kNewFilter)}};
  for (const auto& setting : settings) {
    Properties filter = kNewFilter;
    for (const auto& [key, value] : setting.changes) filter[key] = value;
    const Frames& frames = renders[setting.name] = Render(setting.name, filter);
    // Half of the frames at least: the first frame of a painting is the same whatever
    // the rate and the exposure.
    EXPECT_GE(DifferentFrames(frames, renders.at(setting.against)), kFrames / 2)
        << setting.name << " looks as " << setting.against;
  }
}

}  // namespace
}  // namespace vellicor::frei0r
