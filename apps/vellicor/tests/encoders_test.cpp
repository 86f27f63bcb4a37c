// The encoders through the real program: the lossless default of .mkv, the quality options,
// the pipe example of the README, short runs of libx265 and the thread budget.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "apps/vellicor/tests/ClipTools.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace fs = std::filesystem;

namespace vellicor::cli::tooltest {
namespace {

bool HasProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

class EncoderInputs {
 public:
  static EncoderInputs& Get() {
    static EncoderInputs inputs;
    return inputs;
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

 private:
  EncoderInputs() {
    // Camera-like: detail that moves, a tone beside it.
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi "
                       "-i sine=frequency=440:sample_rate=48000 -t 0.24 -c:v libx264 "
                       "-pix_fmt yuv420p -c:a aac " + Path("clip.mp4")));
  }
  TempDir dir_;
};

// .mkv keeps the painted bytes, alpha included, as PNG does.
TEST(Encoders, MatroskaKeepsThePaintedBytes) {
  EncoderInputs& in = EncoderInputs::Get();
  TempDir out;
  for (const std::string& output : {out / "p.mkv", out / "p_%02d.png"}) {
    RunResult run = RunTool({"paint", in.Path("clip.mp4"), output, "--frames", "3", "-q"});
    ASSERT_EQ(run.status, 0) << output << ": " << run.err;
  }
  Clip video = Decode(out / "p.mkv");
  EXPECT_TRUE(video.hasAlpha) << video.pixelFormat;
  ASSERT_EQ(video.frames.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p_%02d.png", i + 1);
    Clip picture = Decode(out / name);
    ASSERT_EQ(picture.frames.size(), 1u) << name;
    EXPECT_TRUE(video.frames[i] == picture.frames[0]) << "frame " << i;
  }
}

// --crf, --preset and --bitrate reach the encoder, and an encoder without them says so.
TEST(Encoders, QualityOptionsReachTheEncoderOrAreRefused) {
  EncoderInputs& in = EncoderInputs::Get();
  TempDir out;
  auto paint = [&](const std::string& name, std::vector<std::string> options) {
    std::vector<std::string> args = {"paint", in.Path("clip.mp4"), out / name, "-q", "-y",
                                     "--quality", "draft"};
    args.insert(args.end(), options.begin(), options.end());
    return RunTool(args);
  };
  auto size = [&](const std::string& name) { return static_cast<double>(fs::file_size(out / name)); };
  struct Sized {
    const char* name;
    std::vector<std::string> options;
  } sized[] = {{"default.mp4", {}},
               {"fine.mp4", {"--crf", "4"}},
               {"coarse.mp4", {"--crf", "40", "--preset", "ultrafast"}},
               {"rate.mp4", {"--bitrate", "60k"}},
               {"rate2.mp4", {"--bitrate", "2M"}},
               {"q.avi", {"--codec", "mpeg4", "--crf", "2"}},
               {"q31.avi", {"--codec", "mpeg4", "--crf", "31"}},
               {"good.webm", {}},
               {"realtime.webm", {"--preset", "realtime"}}};
  for (const Sized& c : sized) {
    RunResult run = paint(c.name, c.options);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
  }
  EXPECT_GT(size("fine.mp4"), 2 * size("default.mp4"));
  EXPECT_LT(size("coarse.mp4"), size("default.mp4") / 2);
  EXPECT_GT(size("rate2.mp4"), 4 * size("rate.mp4"));
  EXPECT_GT(size("q.avi"), 2 * size("q31.avi"));
  EXPECT_GT(size("realtime.webm"), size("good.webm"));  // the deadline reached libvpx

  struct Refused {
    std::string output;
    std::vector<std::string> options;
    int status;
    std::string message;
  } refused[] = {
      {"a.mkv", {"--crf", "20"}, 1, "the encoder utvideo takes no --crf: it is lossless"},
      {"a.mov", {"--bitrate", "5M"}, 1, "the encoder prores_ks takes no --bitrate"},
      {"a.png", {"--preset", "fast"}, 1, "the encoder png takes no --preset: it is lossless"},
      {"a.mp4", {"--preset", "quickly"}, 1, "(is 'quickly' one of its presets? ffmpeg -h encoder=libx264"},
      {"a.webm", {"--preset", "fast"}, 1, "the encoder libvpx-vp9 takes --preset good, best or realtime, not 'fast'"},
      {"a.mp4", {"--crf", "64"}, 2, "--crf: 64 is out of range: give a number from 0 to 63"},
      {"a.mp4", {"--bitrate", "fast"}, 2, "--bitrate: 'fast' is not a bit rate"},
  };
  for (const Refused& c : refused) {
    RunResult run = paint(c.output, c.options);
    EXPECT_EQ(run.status, c.status) << c.message << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out / c.output)) << c.message;
  }
}

// The README's pipe, as it is written there: an .mp4 players play, painted over the
// source as the tool's own .mp4 is.
TEST(Encoders, ThePipeOfTheReadmeGivesAnMp4PlayersPlay) {
  if (!HasProgram("ffmpeg")) GTEST_SKIP() << "no ffmpeg program to pipe through";
  std::ifstream readme(VELLICOR_README);
  ASSERT_TRUE(readme) << VELLICOR_README;
  std::string line, example;
  while (std::getline(readme, line))
    if (line.find("| vellicor paint - -") != std::string::npos) example = line;
  ASSERT_NE(example, "") << "no pipe example in the README";
  EncoderInputs& in = EncoderInputs::Get();
  TempDir dir;
  fs::copy_file(in.Path("clip.mp4"), dir / "clip.mp4");
  const std::string tools = fs::path(VELLICOR_TOOL).parent_path().string();
  const std::string script = "cd '" + dir.path() + "' && PATH='" + tools + "':\"$PATH\" && " +
                             "set -o pipefail && " + example + " 2>err";
  std::ofstream(dir / "run.sh") << script << "\n";
  const int status = std::system(("bash " + dir / "run.sh" + " </dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << example << "\n" << ReadFile(dir / "err");

  RunResult run = RunTool({"paint", dir / "clip.mp4", dir / "direct.mp4", "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  Clip piped = Decode(dir / "painted.mp4"), direct = Decode(dir / "direct.mp4");
  EXPECT_EQ(piped.pixelFormat, "yuv420p");
  EXPECT_EQ(piped.codec, "h264");
  // The sound starts 21 ms before the video (AAC's priming), and ffmpeg fills the .mp4's
  // constant rate from there with the first picture once more.
  ASSERT_GE(piped.frames.size(), direct.frames.size());
  ASSERT_LE(piped.frames.size(), direct.frames.size() + 1);
  const size_t extra = piped.frames.size() - direct.frames.size();
  ASSERT_EQ(piped.audio.size(), 1u);
  // Two lossy encodings of the same pictures (ffmpeg's x264 settings and ours).
  for (size_t i = 0; i < direct.frames.size(); ++i)
    EXPECT_LT(MeanDifference(piped.frames[i + extra], direct.frames[i]), 4.0) << "frame " << i;

  // What goes down the pipe: the paint over the source, 4:2:0, kept lossless on the way;
  // an encoder named keeps alpha.
  const std::string mid = dir / "mid.mkv";
  const std::string tool = "'" VELLICOR_TOOL "' paint '" + dir / "clip.mp4" + "' - --format matroska -q";
  ASSERT_EQ(std::system((tool + " > '" + mid + "'").c_str()), 0);
  Clip pipe = Decode(mid);
  EXPECT_EQ(pipe.codec, "utvideo");
  EXPECT_EQ(pipe.pixelFormat, "yuv420p");
  ASSERT_EQ(std::system((tool + " --codec utvideo > '" + mid + "'").c_str()), 0);
  EXPECT_TRUE(Decode(mid).hasAlpha);
  // Uncompressed, as y4m carries it to an encoder (it holds no RGB: this failed).
  const std::string y4m = "'" VELLICOR_TOOL "' paint '" + dir / "clip.mp4" + "' - --format yuv4mpegpipe -q";
  ASSERT_EQ(std::system((y4m + " > '" + dir / "mid.y4m" + "'").c_str()), 0);
  EXPECT_EQ(Decode(dir / "mid.y4m").pixelFormat, "yuv420p");
}

// libx265 leaves its B-frame delay unset in a run shorter than it, and the first packets
// carry what was in memory as their decoding times. glibc's MALLOC_PERTURB_ fills fresh
// memory with one byte, so that every run meets the same leftover (1: a decoding time after
// the picture's, which the muxer refused in every run).
TEST(Encoders, ShortRunsOfLibx265AreWrittenWhateverTheEncoderLeftInMemory) {
  if (avcodec_find_encoder_by_name("libx265") == nullptr) GTEST_SKIP() << "no libx265 in this FFmpeg";
  EncoderInputs& in = EncoderInputs::Get();
  TempDir out;
  const Clip input = Decode(in.Path("clip.mp4"));
  // libx265 keeps an allocation of its own to the end of the process: not ours to report,
  // and ours still are.
  std::ofstream(out / "lsan.supp") << "leak:libx265.so\n";
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const std::string before = lsan ? lsan : "";
  setenv("LSAN_OPTIONS", (before + ":suppressions=" + out / "lsan.supp").c_str(), 1);
  for (const char* perturb : {"1", "200", ""}) {
    if (*perturb) setenv("MALLOC_PERTURB_", perturb, 1);
    for (int frames = 1; frames <= 4; ++frames)
      for (const char* name : {"x.mkv", "x.mp4"}) {
        const std::string context = std::string(name) + ", " + std::to_string(frames) +
                                    " frames, MALLOC_PERTURB_=" + perturb;
        RunResult run = RunTool({"paint", in.Path("clip.mp4"), out / name, "-q", "-y", "--codec",
                                 "libx265", "--quality", "draft", "--frames", std::to_string(frames)});
        ASSERT_EQ(run.status, 0) << context << ": " << run.err;
        Clip painted = Decode(out / name);
        ASSERT_EQ(painted.frames.size(), static_cast<size_t>(frames)) << context;
        for (int i = 0; i < frames; ++i)
          EXPECT_NEAR(painted.frameTimes[i] - painted.frameTimes[0],
                      input.frameTimes[i] - input.frameTimes[0], 0.0011) << context << ", frame " << i;
      }
    unsetenv("MALLOC_PERTURB_");
  }
  if (lsan) setenv("LSAN_OPTIONS", before.c_str(), 1);
  else unsetenv("LSAN_OPTIONS");
}

// --stats says how many threads each stage was given out of --threads.
TEST(Encoders, TheThreadBudgetIsSharedOutAndSaid) {
  EncoderInputs& in = EncoderInputs::Get();
  TempDir out;
  struct Case {
    const char* threads;
    const char* said;
  } cases[] = {
      {"1", "threads: 1 in all; painting 1, decoding 1, encoding 1 (FFV1 and PNG 1), each conversion 1, denoising 1"},
      {"2", "threads: 2 in all; painting 2, decoding 1, encoding 1 (FFV1 and PNG 1), each conversion 1, denoising 1"},
      {"16", "threads: 16 in all; painting 16, decoding 4, encoding 4 (FFV1 and PNG 5), each conversion 4, denoising 3"},
  };
  for (const Case& c : cases) {
    RunResult run = RunTool({"paint", in.Path("clip.mp4"), out / "t.mp4", "-q", "-y", "--frames", "2",
                             "--stats", "--threads", c.threads});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace vellicor::cli::tooltest
