// Reading and writing media: turned video, timestamps, damaged input, audio the output
// cannot hold, pipes. Clips are made with the ffmpeg program; what the tool writes is
// read back with FFmpeg's libraries and compared with what the ffmpeg program makes of
// the same input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "apps/vellicor/Media.h"
#include "apps/vellicor/tests/ClipTools.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace fs = std::filesystem;

namespace vellicor::cli::testing {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every frame of `path` as MediaReader hands it to the painter.
std::vector<ArgbFrame> ReadFrames(const std::string& path, VideoInfo* info = nullptr) {
  MediaReader reader(path, 0, -1);
  if (info) *info = reader.info();
  std::vector<ArgbFrame> frames;
  AVPacket* packet = av_packet_alloc();
  ArgbFrame frame;
  for (ReadResult r; (r = reader.Next(frame, packet)) != ReadResult::kEnd;) {
    if (r == ReadResult::kFrame) frames.push_back(frame);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return frames;
}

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

}  // namespace
}  // namespace vellicor::cli::testing
