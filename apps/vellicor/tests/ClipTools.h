// Helpers of the end-to-end tests: running the real program, making input clips with
// the ffmpeg program, and decoding what the program wrote with FFmpeg's libraries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/vellicor/Media.h"

namespace vellicor::cli::testing {

struct RunResult {
  int status = -1;     // exit status, or 128 + signal
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs the program with `args`; when `interruptAfter` > 0 seconds, sends it SIGINT then.
RunResult RunTool(const std::vector<std::string>& args, double interruptAfter = 0);

// The whole file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Every frame of `path` as MediaReader hands it to the painter; `info`, when given, gets
// what the reader says of the video.
std::vector<ArgbFrame> ReadFrames(const std::string& path, VideoInfo* info = nullptr);

// Runs ffmpeg with `args` (quiet, overwriting); false when it fails.
bool Ffmpeg(const std::string& args);

// A decoded video stream: frames as RGBA bytes (straight alpha).
struct Clip {
  std::string codec;
  std::string pixelFormat;
  bool hasAlpha = false;
  int width = 0, height = 0;
  int rateNum = 0, rateDen = 1;
  int aspectNum = 0, aspectDen = 1;
  double rotation = 0;  // degrees players turn the picture, from the display matrix
  std::vector<std::vector<uint8_t>> frames;
  std::vector<double> frameTimes;  // seconds, as the container gives them
  double videoEnd = 0;             // seconds: the last frame's time plus its duration
                                   // (or the spacing before it, when not stored)
  struct Audio {
    std::string codec;
    std::vector<std::vector<uint8_t>> packets;  // payloads, in order
    double end = 0;                             // seconds: where the last packet ends
  };
  std::vector<Audio> audio;
};

// Decodes every frame of the first video stream and every packet of each audio stream.
// Fails the calling test (and returns an empty clip) when the file cannot be read.
Clip Decode(const std::string& path);

// A fresh, empty folder for one test, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // Names in the folder, sorted; hidden ones too.
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

// Mean absolute difference of two equally sized byte buffers, per byte.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Share of pixels of an RGBA frame whose alpha is not 0.
double CoveredShare(const std::vector<uint8_t>& rgba);

}  // namespace vellicor::cli::testing
