// Reading and writing media: turned video, timestamps, damaged input, audio the output
// cannot hold, pipes. Clips are made with the ffmpeg program; what the tool writes is
// read back with FFmpeg's libraries and compared with what the ffmpeg program makes of
// the same input.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "apps/vellicor/media/Media.h"
#include "apps/vellicor/tests/ClipTools.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace fs = std::filesystem;

namespace vellicor::cli::tooltest {
namespace {

// Inputs shared by the tests below, made once.
class MediaInputs {
 public:
  static MediaInputs& Get() {
    static MediaInputs inputs;
    return inputs;
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

 private:
  MediaInputs() {
    av_log_set_level(AV_LOG_QUIET);  // damaged inputs are read on purpose
    // Lossless frames in a container that keeps a display matrix, turned three ways
    // (the muxer sets the matrix only when the stream is copied).
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 2 -c:v png " +
                       Path("flat.mov")));
    for (const char* degrees : {"90", "180", "270"})
      EXPECT_TRUE(Ffmpeg("-i " + Path("flat.mov") + " -c copy -metadata:s:v:0 rotate=" + degrees +
                         " " + Path(std::string("turned") + degrees + ".mov")));
    // A phone-like clip: H.264 on its side with a tone.
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi "
                       "-i sine=frequency=440:sample_rate=48000 -t 0.2 -c:v libx264 "
                       "-pix_fmt yuv420p -c:a aac " + Path("plain.mp4")));
    EXPECT_TRUE(Ffmpeg("-i " + Path("plain.mp4") + " -c copy -metadata:s:v:0 rotate=90 " +
                       Path("phone.mp4")));
    // A faststart .mp4 (index first) cut in half, as an interrupted download leaves it.
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 "
                       "-t 2 -c:v libx264 -pix_fmt yuv420p -c:a aac -movflags +faststart " +
                       Path("whole.mp4")));
    std::string whole = ReadFile(Path("whole.mp4"));
    std::ofstream(Path("half.mp4"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    // Numbered pictures 3 to 9 with 6 missing.
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 7 -start_number 3 " +
                       Path("gap_%04d.png")));
    fs::remove(Path("gap_0006.png"));
    // Sound that some formats cannot hold, and a frame rate MPEG-2 (.ts) has no code for.
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=96x72:rate=25 -f lavfi -i sine=sample_rate=44100 "
                       "-t 1 -c:v libx264 -c:a libvorbis " + Path("vorbis.mkv")));
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=96x72:rate=25 -f lavfi -i sine=sample_rate=48000 "
                       "-t 1 -c:v libx264 -c:a libopus " + Path("opus.mkv")));
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=96x72:rate=1000000/66667 -f lavfi "
                       "-i sine=sample_rate=48000 -t 1 -c:v libx264 -c:a aac " + Path("odd_rate.mp4")));
    // As phones record: frames at changing intervals (every third of the first 40 left
    // out), with sound.
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=96x72:rate=30 -f lavfi -i sine=sample_rate=48000 "
                       "-t 2 -vf \"select='not(eq(mod(n\\,3)\\,1))+gte(n\\,40)'\" -fps_mode vfr "
                       "-c:v libx264 -pix_fmt yuv420p -c:a aac " + Path("vfr.mp4")));
  }
  TempDir dir_;
};

TEST(Media, TurnedFramesAreReadUprightAsTheFfmpegProgramShowsThem) {
  MediaInputs& in = MediaInputs::Get();
  TempDir out;
  for (const char* degrees : {"90", "180", "270"}) {
    std::string turned = in.Path(std::string("turned") + degrees + ".mov");
    ASSERT_NE(Decode(turned).rotation, 0.0) << degrees;
    ASSERT_TRUE(Ffmpeg("-i " + turned + " -pix_fmt argb -f rawvideo " + out / "upright.argb"));
    std::string upright = ReadFile(out / "upright.argb");
    VideoInfo info;
    std::vector<ArgbFrame> frames = ReadFrames(turned, &info);
    bool quarter = std::string(degrees) != "180";
    EXPECT_EQ(info.width, quarter ? 48 : 64) << degrees;
    EXPECT_EQ(info.height, quarter ? 64 : 48) << degrees;
    ASSERT_EQ(frames.size(), 2u) << degrees;
    size_t bytes = frames[0].pixels.size();
    ASSERT_EQ(upright.size(), 2 * bytes) << degrees;
    for (size_t i = 0; i < frames.size(); ++i)
      EXPECT_EQ(std::string(frames[i].pixels.begin(), frames[i].pixels.end()),
                upright.substr(i * bytes, bytes))
          << degrees << " degrees, frame " << i;
  }
}

TEST(Media, TurnedVideoIsWrittenUprightWithoutATurnInEveryFormat) {
  MediaInputs& in = MediaInputs::Get();
  TempDir out;
  for (const char* name : {"p.mp4", "p.mov", "p.mkv", "p.avi", "p.webm", "p.gif", "p.png",
                           "p_%02d.png"}) {
    RunResult run = RunTool({"paint", in.Path("phone.mp4"), out / name, "--frames", "2"});
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    std::string written = out / name;
    if (written.find('%') != std::string::npos) written = out / "p_02.png";
    Clip clip = Decode(written);
    EXPECT_EQ(clip.width, 120) << name;
    EXPECT_EQ(clip.height, 160) << name;
    EXPECT_EQ(clip.rotation, 0.0) << name;
  }
  // The picture under the paint is the upright input, pixel for pixel.
  RunResult run = RunTool({"paint", in.Path("turned90.mov"), out / "under.png", "--frames", "1",
                           "--opacity", "0", "--background", "source"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(Ffmpeg("-i " + in.Path("turned90.mov") + " -frames:v 1 " + out / "upright.png"));
  EXPECT_EQ(Decode(out / "under.png").frames.at(0), Decode(out / "upright.png").frames.at(0));
}

TEST(Media, FramesKeepTheirOwnTimesAndTheSoundStaysWithThem) {
  MediaInputs& in = MediaInputs::Get();
  Clip input = Decode(in.Path("vfr.mp4"));
  ASSERT_EQ(input.frameTimes.size(), 47u);
  ASSERT_NEAR(input.frameTimes[2] - input.frameTimes[1], 1 / 30.0, 1e-3);  // spacing changes
  ASSERT_NEAR(input.frameTimes[1] - input.frameTimes[0], 2 / 30.0, 1e-3);
  const double frame = 1 / 30.0;
  TempDir out;
  for (const char* name : {"p.mkv", "p.mp4", "p.mov", "p.avi"}) {
    RunResult run = RunTool({"paint", in.Path("vfr.mp4"), out / name, "--quality", "draft"});
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    Clip painted = Decode(out / name);
    ASSERT_EQ(painted.audio.size(), 1u) << name;
    // Video and sound end together, within a frame.
    EXPECT_NEAR(painted.videoEnd, painted.audio[0].end, frame) << name;
    if (std::string(name) == "p.avi") {
      // One fixed rate: the gaps are filled with the frame before.
      EXPECT_EQ(painted.frames.size(), 60u);
      continue;
    }
    // Each frame at its own time, from the first (Matroska counts in milliseconds).
    ASSERT_EQ(painted.frameTimes.size(), input.frameTimes.size()) << name;
    for (size_t i = 0; i < input.frameTimes.size(); ++i)
      ASSERT_NEAR(painted.frameTimes[i] - painted.frameTimes[0],
                  input.frameTimes[i] - input.frameTimes[0], 0.0011)
          << name << ", frame " << i;
  }
}

TEST(Media, ReadsStandardInputAndWritesStandardOutputInAPipeline) {
  MediaInputs& in = MediaInputs::Get();
  TempDir out;
  // The same painting as from and to files, frame for frame, with the sound (an encoder
  // named: the pipe's own default is for players, over the background in 4:2:0).
  RunResult run = RunTool({"paint", in.Path("plain.mp4"), out / "direct.mkv"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string pipeline = "set -o pipefail; ffmpeg -nostdin -loglevel error -i '" +
                         in.Path("plain.mp4") + "' -c copy -f matroska - | '" VELLICOR_TOOL
                         "' paint - - --format matroska --codec utvideo | ffmpeg -loglevel error -f matroska "
                         "-i - -c copy '" + out / "piped.mkv" + "' 2>'" + out / "err" + "'";
  int status = std::system(("bash -c \"" + pipeline + "\"").c_str());
  ASSERT_EQ(status, 0) << ReadFile(out / "err");
  Clip direct = Decode(out / "direct.mkv"), piped = Decode(out / "piped.mkv");
  EXPECT_EQ(piped.frames.size(), 5u);
  EXPECT_EQ(piped.frames, direct.frames);
  ASSERT_EQ(piped.audio.size(), 1u);
  EXPECT_EQ(piped.audio[0].packets, direct.audio[0].packets);

  // Standard output needs a format that can be written without going back.
  run = RunTool({"paint", in.Path("plain.mp4"), "-"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("needs a format: add --format NAME"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  run = RunTool({"paint", in.Path("plain.mp4"), "-", "--format", "mp4"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot write mp4 to standard output"), std::string::npos) << run.err;
}

TEST(Media, SoundTheFormatCannotHoldIsEncodedAgainInItsUsualCodec) {
  MediaInputs& in = MediaInputs::Get();
  struct Case {
    const char* input;
    const char* output;
    const char* codec;  // of the sound written; empty: none
    const char* note;   // what the tool says; empty: nothing
  } cases[] = {
      {"plain.mp4", "p.webm", "opus", "audio stream (aac) encoded again as libopus: webm files cannot hold aac"},
      {"vorbis.mkv", "p.mov", "aac", "audio stream (vorbis) encoded again as aac: mov files cannot hold vorbis"},
      // .mp4 holds them, but browsers, phones and QuickTime do not play them there.
      {"vorbis.mkv", "p.mp4", "aac",
       "audio stream (vorbis) encoded again as aac: mp4 files with vorbis do not play in most players"},
      {"opus.mkv", "p.mp4", "aac",
       "audio stream (opus) encoded again as aac: mp4 files with opus do not play in most players"},
      {"odd_rate.mp4", "p.ts", "aac", ""},
      {"plain.mp4", "p.gif", "", "audio stream (aac) left out: gif files hold no sound"},
  };
  for (const Case& c : cases) {
    TempDir out;
    RunResult run = RunTool({"paint", in.Path(c.input), out / c.output, "--quality", "draft"});
    ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
    if (*c.note) EXPECT_NE(run.err.find(std::string("vellicor: ") + c.note), std::string::npos) << run.err;
    else EXPECT_EQ(run.err, "") << c.output;
    Clip source = Decode(in.Path(c.input)), painted = Decode(out / c.output);
    EXPECT_EQ(painted.frames.size(), source.frames.size()) << c.output;
    if (!*c.codec) {
      EXPECT_TRUE(painted.audio.empty()) << c.output;
      continue;
    }
    ASSERT_EQ(painted.audio.size(), 1u) << c.output;
    EXPECT_EQ(painted.audio[0].codec, c.codec);
    // All of it, ending with the frames (.ts starts its clock later).
    EXPECT_NEAR(painted.audio[0].end - painted.frameTimes.at(0),
                source.audio[0].end - source.frameTimes.at(0), 0.03) << c.output;
    EXPECT_NEAR(painted.audio[0].end, painted.videoEnd, 0.05) << c.output;
  }
}

// MPEG-2 codes its rate from a short list: the NTSC rates must reach it exactly, not as
// the nearest small fraction (29.97 came out as 989/33, which the encoder refused).
TEST(Media, TransportStreamsTakeEveryRateMpeg2Codes) {
  TempDir dir;
  struct Case {
    const char* rate;
    int num, den;
  } cases[] = {{"24000/1001", 24000, 1001}, {"30000/1001", 30000, 1001},
               {"60000/1001", 60000, 1001}, {"24", 24, 1}, {"25", 25, 1}, {"30", 30, 1},
               {"50", 50, 1}};
  for (const Case& c : cases) {
    const std::string input = dir / "in.mp4", output = dir / "out.ts";
    ASSERT_TRUE(Ffmpeg(std::string("-f lavfi -i testsrc2=size=64x48:rate=") + c.rate +
                       " -frames:v 4 -c:v libx264 -pix_fmt yuv420p " + input));
    RunResult run = RunTool({"paint", input, output, "--quality", "draft", "-y"});
    ASSERT_EQ(run.status, 0) << c.rate << ": " << run.err;
    Clip painted = Decode(output);
    EXPECT_EQ(painted.frames.size(), 4u) << c.rate;
    EXPECT_EQ(static_cast<int64_t>(painted.rateNum) * c.den,
              static_cast<int64_t>(c.num) * painted.rateDen)
        << c.rate << ": written at " << painted.rateNum << "/" << painted.rateDen;
  }
}

// The ffmpeg program's exit status for reading `input` to the end.
int FfmpegStatus(const std::string& input) {
  std::string command = "ffmpeg -nostdin -loglevel quiet -i '" + input + "' -f null - 2>/dev/null";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Media, InputThatEndsEarlyKeepsWhatWasPaintedAndSaysWhereAndWhy) {
  MediaInputs& in = MediaInputs::Get();
  struct Case {
    std::string input;
    std::vector<std::string> options;
    size_t frames;         // painted; 0: as many as FFmpeg's libraries decode
    const char* message;   // in the warning
  } cases[] = {
      {in.Path("half.mp4"), {}, 0, "of the 2.000 s it should last"},
      {in.Path("gap_%04d.png"), {}, 3, "gap_0006.png is missing"},
      {in.Path("gap_%04d.png"), {"--start-number", "4"}, 2, "gap_0006.png is missing"},
  };
  for (const Case& c : cases) {
    TempDir out;
    std::vector<std::string> args{"paint", c.input, out / "p.mkv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult run = RunTool(args);
    EXPECT_EQ(run.status, FfmpegStatus(c.input)) << c.input << ": " << run.err;
    EXPECT_NE(run.err.find("vellicor: warning: input '" + c.input + "'"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.input << ": " << run.err;
    ASSERT_EQ(out.List(), std::vector<std::string>{"p.mkv"}) << c.input;
    size_t expected = c.frames ? c.frames : Decode(c.input).frames.size();
    EXPECT_GT(expected, 10u * (c.frames == 0));
    EXPECT_EQ(Decode(out / "p.mkv").frames.size(), expected) << c.input;
  }
}

TEST(Media, ImageSequencesStartAtTheirFirstNumberOrTheOneGiven) {
  MediaInputs& in = MediaInputs::Get();
  TempDir out;
  // Found as the ffmpeg program finds it (gap_0003.png), or from --start-number on.
  for (const char* number : {"", "7"}) {
    std::vector<std::string> args{"paint", in.Path("gap_%04d.png"), out / "first.png",
                                  "--frames", "1", "--opacity", "0", "--background", "source", "-y"};
    if (*number) args.insert(args.end(), {"--start-number", number});
    RunResult run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string file = in.Path(std::string("gap_000") + (*number ? number : "3") + ".png");
    EXPECT_EQ(Decode(out / "first.png").frames.at(0), Decode(file).frames.at(0)) << number;
  }
  RunResult run = RunTool({"paint", in.Path("gap_%04d.png"), out / "all.mkv", "--start-number", "7"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Decode(out / "all.mkv").frames.size(), 3u);  // 7, 8 and 9
  EXPECT_EQ(run.err, "");
  // Only a numbered sequence has a start number.
  run = RunTool({"paint", in.Path("plain.mp4"), out / "no.mkv", "--start-number", "2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("is not a numbered image sequence"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace vellicor::cli::tooltest
