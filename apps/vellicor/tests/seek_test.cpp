// A late start is reached by seeking to the keyframe before it: the frames, their numbers
// and times and the sound must be exactly those of reading from the first frame, on inputs
// whose keyframes are far apart, with B-frames, open GOPs and changing frame intervals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "apps/vellicor/media/Media.h"
#include "apps/vellicor/tests/ClipTools.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/log.h>
}

namespace vellicor::cli::tooltest {
namespace {

struct Read {
  struct Frame {
    int64_t index, pts, duration;
    FrameBytes pixels;
    bool operator==(const Frame&) const = default;
  };
  struct Audio {
    int stream;
    int64_t pts, dts, duration;
    std::string data;
    bool operator==(const Audio&) const = default;
  };
  std::vector<Frame> frames;
  std::vector<Audio> audio;  // in order within each stream
  std::vector<std::string> notes;
  int64_t decoded = 0;
};

Read ReadAll(const std::string& path, int64_t start, int64_t count, bool seek) {
  if (seek) {
    unsetenv("VELLICOR_SEEK");
  } else {
    setenv("VELLICOR_SEEK", "off", 1);
  }
  Read read;
  MediaReader reader(path, start, count);
  unsetenv("VELLICOR_SEEK");
  ArgbFrame frame;
  AVPacket* packet = av_packet_alloc();
  for (;;) {
    ReadResult r = reader.Next(frame, packet);
    if (r == ReadResult::kEnd) break;
    if (r == ReadResult::kFrame) {
      read.frames.push_back({frame.index, frame.pts, frame.duration, frame.pixels});
    } else {
      read.audio.push_back({packet->stream_index, packet->pts, packet->dts, packet->duration,
                            std::string(reinterpret_cast<const char*>(packet->data),
                                        static_cast<size_t>(packet->size))});
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  std::stable_sort(read.audio.begin(), read.audio.end(),
                   [](const Read::Audio& a, const Read::Audio& b) { return a.stream < b.stream; });
  read.notes = reader.notes();
  read.decoded = reader.framesDecoded();
  return read;
}

// The same stretch read both ways; `seeks`: far enough in that seeking must decode less.
void ExpectSameAsFromTheFirst(const std::string& path, int64_t start, int64_t count, bool seeks) {
  SCOPED_TRACE(path + " from frame " + std::to_string(start));
  Read sought = ReadAll(path, start, count, true), whole = ReadAll(path, start, count, false);
  ASSERT_EQ(sought.frames.size(), whole.frames.size());
  for (size_t i = 0; i < whole.frames.size(); ++i) {
    const Read::Frame &a = sought.frames[i], &b = whole.frames[i];
    ASSERT_EQ(a.index, b.index) << "frame " << i;
    ASSERT_EQ(a.pts, b.pts) << "frame " << i;
    ASSERT_EQ(a.duration, b.duration) << "frame " << i;
    ASSERT_TRUE(a.pixels == b.pixels) << "frame " << i;
  }
  EXPECT_TRUE(sought.audio == whole.audio) << sought.audio.size() << " against " << whole.audio.size()
                                           << " audio packets";
  EXPECT_TRUE(sought.notes.empty()) << sought.notes.front();
  if (seeks) {  // fewer frames decoded to reach the start than lie before it
    EXPECT_LT(sought.decoded - static_cast<int64_t>(sought.frames.size()), start);
  }
  if (!whole.frames.empty()) {
    EXPECT_FALSE(whole.audio.empty());
  }
}

class Seek : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    av_log_set_level(AV_LOG_QUIET);
    dir_ = new TempDir;
    const std::string source =
        "-f lavfi -i testsrc2=size=96x64:rate=24 -f lavfi -i sine=frequency=330:sample_rate=48000 "
        "-t 8 ";
    // Keyframes two seconds apart, three B-frames between references.
    EXPECT_TRUE(Ffmpeg(source + "-c:v libx264 -pix_fmt yuv420p -bf 3 -x264-params "
                       "keyint=48:min-keyint=48:scenecut=0 -c:a aac " + Path("bframes.mp4")));
    // Open GOPs and frame intervals that change all along (Matroska's milliseconds).
    EXPECT_TRUE(Ffmpeg(source + "-vf \"setpts='(N*40+mod(N*N\\,23))/(1000*TB)'\" -fps_mode vfr "
                       "-c:v libx264 -pix_fmt yuv420p -bf 2 -x264-params "
                       "keyint=40:min-keyint=40:scenecut=0:open-gop=1 -c:a libvorbis " +
                       Path("vfr_open.mkv")));
    // A transport stream: times from the packets' headers, found by bisecting the file.
    EXPECT_TRUE(Ffmpeg(source + "-c:v mpeg2video -g 30 -bf 2 -q:v 4 -c:a mp2 " + Path("mpeg2.ts")));
    EXPECT_TRUE(Ffmpeg(source + "-c:v libvpx-vp9 -g 50 -deadline realtime -b:v 200k -c:a libopus " +
                       Path("vp9.webm")));
    // Two frames at one time (Matroska's milliseconds round them together).
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=50 -f lavfi -i sine=sample_rate=48000 "
                       "-frames:v 150 -t 3.2 -vf \"setpts='if(lt(N,10),N*0.1,1+(N-10)*0.02)/TB'\" "
                       "-fps_mode passthrough -c:v ffv1 -g 4 -c:a libvorbis " + Path("shared_times.mkv")));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Path(const std::string& name) { return *dir_ / name; }
  static TempDir* dir_;
};
TempDir* Seek::dir_ = nullptr;

TEST_F(Seek, LateStartsGiveTheFramesTimesAndSoundOfReadingFromTheFirstFrame) {
  struct Case {
    const char* clip;
    int64_t start, count;
    bool seeks;
  };
  const Case cases[] = {
      {"bframes.mp4", 1, 10, false},    // within the first keyframe's reach
      {"bframes.mp4", 96, 20, true},    // on a keyframe
      {"bframes.mp4", 97, 30, true},    // just after one
      {"bframes.mp4", 130, -1, true},   // mid-GOP to the end
      {"bframes.mp4", 191, 5, true},    // the last frame
      {"bframes.mp4", 400, 5, true},    // past the end: nothing
      {"vfr_open.mkv", 80, 25, true},
      {"vfr_open.mkv", 121, 40, true},
      {"vfr_open.mkv", 190, -1, true},
      {"mpeg2.ts", 95, 20, true},
      {"mpeg2.ts", 150, -1, true},
      {"vp9.webm", 101, 30, true},
      {"vp9.webm", 170, -1, true},
      {"shared_times.mkv", 69, 20, true},  // the second of two frames at 2.16 s
  };
  for (const Case& c : cases) ExpectSameAsFromTheFirst(Path(c.clip), c.start, c.count, c.seeks);
}

TEST_F(Seek, APipeIsReadFromItsFirstFrameAndSaysSo) {
  const std::string fifo = *dir_ / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread feeder([&] { std::ofstream(fifo, std::ios::binary) << ReadFile(Path("vfr_open.mkv")); });
  Read piped = ReadAll(fifo, 121, 20, true);
  feeder.join();
  Read whole = ReadAll(Path("vfr_open.mkv"), 121, 20, false);
  ASSERT_EQ(piped.frames.size(), 20u);
  EXPECT_TRUE(piped.frames == whole.frames);
  EXPECT_TRUE(piped.audio == whole.audio);
  ASSERT_EQ(piped.notes.size(), 1u);
  EXPECT_NE(piped.notes[0].find("cannot seek (a pipe?), so it is decoded from its first frame to "
                                "reach frame 121"),
            std::string::npos)
      << piped.notes[0];
  EXPECT_GE(piped.decoded, 121);
}

}  // namespace
}  // namespace vellicor::cli::tooltest
