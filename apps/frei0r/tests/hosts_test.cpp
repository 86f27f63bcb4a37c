// vellicor.so in the real hosts: ffmpeg's frei0r filter and MLT's melt. Each test is
// skipped, saying so, when its host is not installed. Outputs stay in
// hosts_out/<test>/ of the build folder for a person to look at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace vellicor::frei0r {
namespace {

namespace fs = std::filesystem;

constexpr int kW = 160, kH = 120, kFrames = 25;
constexpr size_t kFrameBytes = static_cast<size_t>(kW) * kH * 4;

using Frame = std::vector<uint8_t>;  // RGBA
using Frames = std::vector<Frame>;

bool Installed(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
  }
  return false;
}

#define REQUIRE_HOST(tool)                                                     \
  if (!Installed(tool))                                                        \
  GTEST_SKIP() << tool << " is not installed: the test with the real " << tool \
               << " host is skipped (Debian: apt-get install " << tool << ")"

std::string Quote(const std::string& s) { return "'" + s + "'"; }

class HostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::absolute(fs::path("hosts_out") /
                        (std::string(info->test_suite_name()) + "." + info->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs a host command line with our module on its frei0r path; its output goes to
  // a log that is shown when it fails.
  void Run(const std::string& command) {
    const std::string log = Path("log.txt");
    std::string line = "FREI0R_PATH=" + Quote(VELLICOR_FREI0R_DIR) + " ";
#ifdef VELLICOR_HOST_PRELOAD
    // The sanitizer build: the hosts are not instrumented, so the runtime must come first.
    line += "LD_PRELOAD=" + Quote(VELLICOR_HOST_PRELOAD) +
            " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 ";
#endif
    // melt has been seen to hang at the end of a render on a loaded machine: a stuck host
    // fails its test instead of holding up the whole run.
    line += "timeout 600 " + command + " >>" + Quote(log) + " 2>&1";
    { std::ofstream(log, std::ios::app) << "$ " << command << "\n"; }
    const int status = std::system(line.c_str());
    if (status != 0) {
      std::ifstream in(log);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      FAIL() << "exit status " << status << " from\n" << command << "\n" << text;
    }
  }

  // The generated test clip, lossless RGBA so every host decodes the same pixels; or,
  // given a name and encoder options, the same picture as users' footage comes.
  std::string Clip(const std::string& name = "clip.mkv",
                   const std::string& options = "-c:v ffv1 -pix_fmt bgra") {
    const std::string clip = Path(name);
    if (!fs::exists(clip)) {
      Run("ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc2=size=" +
          std::to_string(kW) + "x" + std::to_string(kH) + ":rate=25:duration=1 " + options +
          " " + Quote(clip));
    }
    return clip;
  }

  static Frames ReadRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size() % kFrameBytes, 0u) << path;
    Frames frames;
    for (size_t at = 0; at + kFrameBytes <= bytes.size(); at += kFrameBytes)
      frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + kFrameBytes));
    return frames;
  }

  // ffmpeg paints the clip through `filters` (which name the frei0r filter) into raw
  // RGBA. The frames leave in their order however the filters stamped them.
  Frames FfmpegPaint(const std::string& filters, const std::string& name,
                     const std::string& input = "") {
    const std::string raw = Path(name + ".rgba");
    Run("ffmpeg -hide_banner -nostdin -v error -y " +
        (input.empty() ? "-i " + Quote(Clip()) : input) + " -vf " +
        Quote(filters + ",setpts=N/(25*TB)") + " -fps_mode passthrough -f rawvideo -pix_fmt rgba " +
        Quote(raw));
    return ReadRaw(raw);
  }

  // Frame `n` of the clip painted by a fresh instance.
  Frame PaintedAlone(int n, const std::string& params, const std::string& clip = "") {
    const Frames one =
        FfmpegPaint("select=eq(n\\," + std::to_string(n) + "),frei0r=vellicor:" + params,
                    "alone" + std::to_string(n) + fs::path(clip).filename().string(),
                    clip.empty() ? "" : "-i " + Quote(clip));
    EXPECT_EQ(one.size(), 1u);
    return one.empty() ? Frame() : one[0];
  }

  Frames Decode(const std::string& video) {
    const std::string raw = video + ".rgba";
    Run("ffmpeg -hide_banner -nostdin -v error -y -i " + Quote(video) +
        " -f rawvideo -pix_fmt rgba " + Quote(raw));
    return ReadRaw(raw);
  }

  // A few frames as PNG, to be looked at.
  void Snapshot(const std::string& video, const std::string& name) {
    Run("ffmpeg -hide_banner -nostdin -v error -y -i " + Quote(video) +
        " -vf select='not(mod(n\\,8))' -fps_mode passthrough " + Quote(Path(name + "_%02d.png")));
  }

  // Runs a command for its exit status only, with our module on the frei0r path.
  static bool Succeeds(const std::string& command) {
    const std::string line =
        "FREI0R_PATH=" + Quote(VELLICOR_FREI0R_DIR) + " " + command + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
  }

  fs::path dir_;
};

// Pixels with no paint at all, and pixels with some.
size_t Transparent(const Frame& f) {
  size_t n = 0;
  for (size_t i = 3; i < f.size(); i += 4) n += f[i] == 0;
  return n;
}

size_t DifferentPixels(const Frame& a, const Frame& b) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
    n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] || a[i + 3] != b[i + 3];
  return n;
}

constexpr size_t kPixels = static_cast<size_t>(kW) * kH;
// Oily, a mid brush size, a little spacing so that canvas shows between strokes, medium
// rate; ffmpeg's booleans are y and n. Eight values, as command lines were written before
// the background: it stays at its default, the input frame.
const std::string kParams = "0|0.3|1|0.1|0.333|n|n|y";
// The same with the ninth, the background: nothing, the paint alone.
const std::string kPaintOnly = kParams + "|1";

// The tool's options for the same painting: neither denoising nor cuts, which the
// module does not have.
const std::string kToolParams =
    "--style oily --brush-size 0.3 --opacity 1 --spacing 0.1 --rate medium --denoise off "
    "--no-restart-at-cuts";

// ffmpeg's filter gives what the tool gives: by default the paint over the input frame,
// as the tool paints into formats without alpha; the paint alone as the tool keeps it in
// PNG.
TEST_F(HostsTest, FfmpegPaintsWhatTheToolPaintsOverTheInputOrAlone) {
  REQUIRE_HOST("ffmpeg");
  struct Case {
    const char* what;
    std::string params;      // the module's, positional
    std::string toolParams;  // the tool's, beyond kToolParams
  };
  const std::vector<Case> cases = {
      {"an old command line: over the input", kParams, "--background source"},
      {"background 0: over the input", kParams + "|0", "--background source"},
      {"background 1: the paint alone", kPaintOnly, ""},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string name = "case" + std::to_string(k++);
    const Frames module = FfmpegPaint("frei0r=vellicor:" + c.params, name);
    fs::create_directories(Path(name));
    Run(Quote(VELLICOR_TOOL) + " paint " + Quote(Clip()) + " " + Quote(Path(name) + "/%03d.png") +
        " " + kToolParams + " " + c.toolParams + " -y -q");
    const std::string raw = Path(name + "_tool.rgba");
    Run("ffmpeg -hide_banner -nostdin -v error -y -i " + Quote(Path(name) + "/%03d.png") +
        " -f rawvideo -pix_fmt rgba " + Quote(raw));
    const Frames tool = ReadRaw(raw);
    ASSERT_EQ(module.size(), static_cast<size_t>(kFrames)) << c.what;
    ASSERT_EQ(tool.size(), module.size()) << c.what;
    for (size_t i = 0; i < module.size(); ++i) {
      EXPECT_EQ(DifferentPixels(module[i], tool[i]), 0u) << c.what << ", frame " << i;
      EXPECT_EQ(Transparent(module[i]) > 0, c.toolParams.empty()) << c.what << ", frame " << i;
    }
  }
}

// The README's route, on the clips users have, the paint alone. ffmpeg 5.1 gives the filter a frame's
// time only when it need not copy the rows first, which depends on the width, the
// processor and the decoder: for most yuv footage it passes an unset timestamp on every
// frame. The painting must carry on either way.
TEST_F(HostsTest, FfmpegPaintsUsersClipsWithAlphaAndCarriesTheStrokesOver) {
  REQUIRE_HOST("ffmpeg");
  struct Input {
    const char* name;
    const char* options;
  };
  const std::vector<Input> inputs = {
      {"clip.mkv", "-c:v ffv1 -pix_fmt bgra"},
      {"clip.mp4", "-pix_fmt yuv420p"},
      {"clip.avi", "-pix_fmt yuv420p"},
  };
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    const std::string clip = Clip(input.name, input.options);
    const std::string painted = Path(std::string("painted_") + input.name + ".mkv");
    Run("ffmpeg -hide_banner -nostdin -v error -y -i " + Quote(clip) + " -vf " +
        Quote("frei0r=vellicor:" + kPaintOnly) + " -c:v ffv1 -pix_fmt bgra " + Quote(painted));
    Snapshot(painted, std::string("painted_") + input.name);
    const Frames frames = Decode(painted);
    const Frames source = Decode(clip);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(source.size(), static_cast<size_t>(kFrames));
    for (size_t i = 0; i < frames.size(); ++i) {
      const size_t clear = Transparent(frames[i]);
      EXPECT_GT(clear, 0u) << "frame " << i << " has no transparency where no paint is";
      EXPECT_LT(clear, kPixels * 3 / 4) << "frame " << i << " is hardly painted";
      EXPECT_GT(DifferentPixels(frames[i], source[i]), kPixels / 2)
          << "frame " << i << " is the input";
    }
    // The stroke field carries over: frame 12 is not what it gives when painted alone.
    EXPECT_GT(DifferentPixels(frames[12], PaintedAlone(12, kPaintOnly, clip)), kPixels / 50);
    // And the rate acts: stroke colours and angles follow the picture slowly or at once.
    const Frames slow = FfmpegPaint("frei0r=vellicor:0|0.3|1|0.1|0|n|n|y|1",
                                    std::string("slow_") + input.name, "-i " + Quote(clip));
    const Frames instant = FfmpegPaint("frei0r=vellicor:0|0.3|1|0.1|1|n|n|y|1",
                                       std::string("instant_") + input.name, "-i " + Quote(clip));
    ASSERT_EQ(slow.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(instant.size(), static_cast<size_t>(kFrames));
    EXPECT_GT(DifferentPixels(slow[12], instant[12]), kPixels / 50);
  }
}

// Whether each listed output frame is the fresh painting of its input frame.
struct RestartCase {
  const char* what;
  std::string filters;                         // before the frei0r filter
  std::string input;                           // ffmpeg's input options, empty for the clip
  std::vector<std::pair<int, int>> restarts;   // (output frame, input frame) painted afresh
  std::vector<std::pair<int, int>> continues;  // (output frame, input frame) carried on
};

// What restarts the painting in ffmpeg whether or not it passes the frames' times: gaps
// and jumps in time are left to melt, whose times are always there.
TEST_F(HostsTest, FfmpegSeeksAndForceRerenderRestartThePainting) {
  REQUIRE_HOST("ffmpeg");
  const std::vector<RestartCase> cases = {
      {"an input seek to 0.4 s", "null", "-ss 0.4 -i " + Quote(Clip()), {{0, 10}}, {{1, 11}}},
      // ffmpeg's sendcmd sets every parameter again, Force Rerender now on for good.
      {"Force Rerender switched on at 0.4 s and left on",
       "sendcmd=c=0.4 frei0r filter_params 0|0.3|1|0.1|0.333|n|y|y",
       "",
       {{10, 10}},
       {{9, 9}, {11, 11}, {12, 12}}},
  };
  int k = 0;
  for (const RestartCase& c : cases) {
    const Frames frames = FfmpegPaint(c.filters + ",frei0r=vellicor:" + kParams,
                                      "case" + std::to_string(k++), c.input);
    for (auto [out, in] : c.restarts) {
      ASSERT_LT(static_cast<size_t>(out), frames.size()) << c.what;
      EXPECT_EQ(DifferentPixels(frames[static_cast<size_t>(out)], PaintedAlone(in, kParams)), 0u)
          << c.what << ": output frame " << out << " should start a new painting";
    }
    for (auto [out, in] : c.continues) {
      ASSERT_LT(static_cast<size_t>(out), frames.size()) << c.what;
      EXPECT_GT(DifferentPixels(frames[static_cast<size_t>(out)], PaintedAlone(in, kParams)),
                kPixels / 50)
          << c.what << ": output frame " << out << " should carry the painting on";
    }
  }
}

TEST_F(HostsTest, FfmpegRepeatedTimesReturnTheLastOutput) {
  REQUIRE_HOST("ffmpeg");
  const Frames once = FfmpegPaint("frei0r=vellicor:" + kParams, "once");
  // Every frame twice with the same time, as a host repeating its last frame does.
  const Frames twice =
      FfmpegPaint("split[a][b];[a][b]interleave,frei0r=vellicor:" + kParams, "twice");
  ASSERT_EQ(once.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(twice.size(), 2 * once.size());
  for (size_t i = 0; i < once.size(); ++i) {
    EXPECT_EQ(DifferentPixels(twice[2 * i], once[i]), 0u) << "frame " << i;
    EXPECT_EQ(DifferentPixels(twice[2 * i + 1], once[i]), 0u) << "repeat of frame " << i;
  }
}

// melt's command line: the clip with our filter attached, parameters by name.
std::string Melt(const std::string& clip, const std::string& params, const std::string& out,
                 const std::string& extra = "real_time=-1") {
  return "melt -quiet " + Quote(clip) + " -attach frei0r.vellicor " + params +
         " -consumer avformat:" + Quote(out) +
         " vcodec=ffv1 pix_fmt=bgra an=1 mlt_image_format=rgba " + extra;
}

const std::string kMeltParams =
    "style=0 brush_size=0.3 opacity=1 spacing=0.1 rate=0.333 over_last=0 high_quality=1";

TEST_F(HostsTest, MeltPaintsWithNamedParametersAsFfmpegDoes) {
  REQUIRE_HOST("melt");
  REQUIRE_HOST("ffmpeg");
  const std::string painted = Path("melt.mkv");
  Run(Melt(Clip(), kMeltParams, painted));
  Snapshot(painted, "melt");
  const Frames frames = Decode(painted);
  const Frames reference = FfmpegPaint("frei0r=vellicor:" + kParams, "ffmpeg");
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(reference.size(), frames.size());
  // Seconds instead of milliseconds, and every parameter set again on every frame:
  // the same painting, frame for frame.
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(DifferentPixels(frames[i], reference[i]), 0u) << "frame " << i;
}

// A playlist of cuts of one clip with the filter on the clip: a jump forward from input
// frame 4 to 8, then back to 2. MLT's times are the clip's own frame positions.
TEST_F(HostsTest, MeltCutsForwardAndBackRestartThePainting) {
  REQUIRE_HOST("melt");
  REQUIRE_HOST("ffmpeg");
  const std::string playlist = Path("cuts.mlt");
  std::ofstream(playlist) << "<mlt>\n <producer id=\"clip\" in=\"0\" out=\"24\">\n"
                          << "  <property name=\"resource\">" << Clip() << "</property>\n"
                          << "  <filter mlt_service=\"frei0r.vellicor\">\n"
                          << "   <property name=\"style\">0</property>\n"
                          << "   <property name=\"brush_size\">0.3</property>\n"
                          << "   <property name=\"spacing\">0.1</property>\n"
                          << "   <property name=\"rate\">0.333</property>\n"
                          << "  </filter>\n </producer>\n <playlist id=\"cuts\">\n"
                          << "  <entry producer=\"clip\" in=\"0\" out=\"4\"/>\n"
                          << "  <entry producer=\"clip\" in=\"8\" out=\"12\"/>\n"
                          << "  <entry producer=\"clip\" in=\"2\" out=\"6\"/>\n"
                          << " </playlist>\n</mlt>\n";
  const std::string painted = Path("cuts.mkv");
  Run("melt -quiet " + Quote(playlist) + " -consumer avformat:" + Quote(painted) +
      " vcodec=ffv1 pix_fmt=bgra an=1 mlt_image_format=rgba real_time=-1");
  const Frames frames = Decode(painted);
  ASSERT_EQ(frames.size(), 15u);
  const std::vector<std::pair<int, int>> restarts = {{0, 0}, {5, 8}, {10, 2}};
  const std::vector<std::pair<int, int>> continues = {{4, 4}, {6, 9}, {11, 3}};
  for (auto [out, in] : restarts)
    EXPECT_EQ(DifferentPixels(frames[static_cast<size_t>(out)], PaintedAlone(in, kParams)), 0u)
        << "output frame " << out << " should start a new painting";
  for (auto [out, in] : continues)
    EXPECT_GT(DifferentPixels(frames[static_cast<size_t>(out)], PaintedAlone(in, kParams)),
              kPixels / 50)
        << "output frame " << out << " should carry the painting on";
}

TEST_F(HostsTest, MeltKeyframedParameterDoesNotRestartThePainting) {
  REQUIRE_HOST("melt");
  REQUIRE_HOST("ffmpeg");
  const std::string painted = Path("keyframed.mkv");
  // The brush size grows from 0.2 to 0.4 over the clip: 0.3 at frame 12. The paint
  // alone, so that what is left bare shows.
  Run(Melt(Clip(), "style=0 'brush_size=0=0.2;24=0.4' opacity=1 spacing=0.1 rate=0.333 background=1",
           painted));
  Snapshot(painted, "keyframed");
  const Frames frames = Decode(painted);
  const Frames steady = FfmpegPaint("frei0r=vellicor:" + kPaintOnly, "steady");
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(steady.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_LT(Transparent(frames[i]), kPixels * 3 / 4) << "frame " << i << " is hardly painted";
  // Animated, so not the steady painting; and carried on, so not a fresh one.
  EXPECT_GT(DifferentPixels(frames[12], steady[12]), kPixels / 50);
  EXPECT_GT(DifferentPixels(frames[12], PaintedAlone(12, kPaintOnly)), kPixels / 50);
}

// Pixels whose colour changed by more than a little from each frame to the next, as a
// share of the frame.
std::vector<double> Changes(const Frames& frames) {
  std::vector<double> out;
  for (size_t i = 1; i < frames.size(); ++i) {
    const Frame& a = frames[i - 1];
    const Frame& b = frames[i];
    size_t changed = 0;
    for (size_t k = 0; k + 3 < a.size() && k + 3 < b.size(); k += 4) {
      int d = 0;
      for (size_t c = 0; c < 3; ++c) d += std::abs(int(a[k + c]) - int(b[k + c]));
      changed += d > 24;
    }
    out.push_back(static_cast<double>(changed) / static_cast<double>(a.size() / 4));
  }
  return out;
}

// Shotcut's and Kdenlive's parallel processing: melt real_time=-4, with MLT's list of
// frei0r modules that are not thread safe naming ours as the install names it. MLT then
// renders it with one instance, its threads taking turns and the frames out of order,
// and the one painting goes on through them: each frame changes from the one before as
// little as in a serial render. (Without the list, each thread's instance painted its
// own painting from every fourth frame: a quarter of each frame changed every frame.)
// A still picture with noise, on which a painting started afresh shows.
TEST_F(HostsTest, MeltParallelRenderingPaintsOnePaintingAsASerialRenderDoes) {
  REQUIRE_HOST("melt");
  REQUIRE_HOST("ffmpeg");
  const std::string still = Path("still.mkv");
  Run("ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i testsrc2=s=320x240:r=25:d=2 -vf "
      "trim=end_frame=1,loop=loop=49:size=1:start=0,setpts=N/25/TB,noise=alls=8:allf=t "
      "-c:v ffv1 -pix_fmt bgra " + Quote(still));
  const fs::path mlt = Path("mlt");
  fs::copy(VELLICOR_MLT_DATA_DIR, mlt, fs::copy_options::recursive);
  Run(Quote(VELLICOR_CMAKE) + " -DLIST=" + Quote((mlt / "frei0r/not_thread_safe.txt").string()) +
      " -P " + Quote(VELLICOR_MLT_LIST_SCRIPT));
  auto render = [&](const std::string& name, const std::string& realTime) {
    const std::string raw = Path(name + ".rgba");
    Run("env MLT_DATA=" + Quote(mlt.string()) + " melt -quiet " + Quote(still) +
        " -attach frei0r.vellicor " + kMeltParams + " -consumer avformat:" + Quote(raw) +
        " f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1 mlt_image_format=rgba real_time=" +
        realTime);
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    constexpr size_t kStillBytes = 320 * 240 * 4;
    Frames frames;
    for (size_t at = 0; at + kStillBytes <= bytes.size(); at += kStillBytes)
      frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + kStillBytes));
    return frames;
  };
  const Frames serial = render("serial", "-1");
  const Frames parallel = render("parallel", "-4");
  ASSERT_EQ(serial.size(), 50u);
  ASSERT_EQ(parallel.size(), serial.size());
  const std::vector<double> calm = Changes(serial), changes = Changes(parallel);
  // The first frames of a painting change the most, in either render.
  const double most = *std::max_element(calm.begin() + 3, calm.end());
  for (size_t i = 3; i < changes.size(); ++i)
    EXPECT_LE(changes[i], 2 * most + 0.01) << "frame " << i + 1 << " against the one before";
  EXPECT_EQ(DifferentPixels(parallel[0], serial[0]), 0u);
}

// GStreamer's frei0r elements are not among the hosts CI installs; the test runs where
// they are.
TEST_F(HostsTest, GstreamerPaintsAsFfmpegDoes) {
  REQUIRE_HOST("gst-launch-1.0");
  REQUIRE_HOST("ffmpeg");
  if (!Succeeds("gst-inspect-1.0 frei0r-filter-vellicor")) {
    GTEST_SKIP() << "GStreamer has no frei0r elements (Debian: apt-get install "
                    "gstreamer1.0-plugins-bad): the test with GStreamer is skipped";
  }
  const std::string raw = Path("clip.rgba");
  Run("ffmpeg -hide_banner -nostdin -v error -y -i " + Quote(Clip()) +
      " -f rawvideo -pix_fmt rgba " + Quote(raw));
  const std::string painted = Path("gstreamer.rgba");
  // Seconds again, and properties by name with dashes.
  Run("gst-launch-1.0 -q filesrc location=" + Quote(raw) +
      " ! rawvideoparse width=" + std::to_string(kW) + " height=" + std::to_string(kH) +
      " format=rgba framerate=25/1 ! frei0r-filter-vellicor style=0 brush-size=0.3 opacity=1"
      " spacing=0.1 rate=0.333 high-quality=true ! filesink location=" +
      Quote(painted));
  const Frames frames = ReadRaw(painted);
  const Frames reference = FfmpegPaint("frei0r=vellicor:" + kParams, "ffmpeg");
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(reference.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(DifferentPixels(frames[i], reference[i]), 0u) << "frame " << i;
}

}  // namespace
}  // namespace vellicor::frei0r
