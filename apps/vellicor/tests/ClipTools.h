// Helpers of the end-to-end tests: running the real program, making input clips with
// the ffmpeg program, and decoding what the program wrote with FFmpeg's libraries.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "apps/vellicor/farm/Process.h"
#include "apps/vellicor/media/Media.h"

namespace vellicor::cli::tooltest {

struct RunResult {
  int status = -1;     // exit status, or 128 + signal
  std::string out;     // standard output
  std::string err;     // standard error
};

// Starts the program with `args` and the given descriptors; 0, or the errno of the failure.
int SpawnTool(const std::vector<std::string>& args, const ProcessOptions& options, pid_t* pid);

// Runs the program with `args` to its end.
RunResult RunTool(const std::vector<std::string>& args);

// The program running while the test watches what it does and steers it: its standard
// error on a terminal of its own (so that its progress bar shows), its standard output
// into a pipe. Every wait is for an event; the deadline is only a safety net for a
// program that never gets there.
class RunningTool {
 public:
  static constexpr double kDeadlineSeconds = 300;

  explicit RunningTool(const std::vector<std::string>& args);
  ~RunningTool();  // a program still running is killed
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  pid_t pid() const { return pid_; }
  bool ended() const { return status_ >= 0; }
  // Reads what the program shows until `done()` holds (true), or it ends or `seconds` pass
  // first (false).
  bool WaitUntil(const std::function<bool()>& done, double seconds = kDeadlineSeconds);
  void Signal(int signal);
  // Waits for the end: the exit status as RunTool gives it, `err` what the terminal showed.
  // A program still running after `seconds` fails the test and is killed.
  RunResult Wait(double seconds = kDeadlineSeconds);
  const std::string& terminal() const { return terminal_; }  // shown so far
  const std::string& out() const { return out_; }            // written so far

 private:
  bool Poll(int milliseconds);  // false once the program has ended

  pid_t pid_ = -1;
  int terminalFd_ = -1, outFd_ = -1;
  int status_ = -1;
  std::string terminal_, out_;
};

// The most frames the progress bar has shown done, -1 before it showed any.
int64_t FramesShown(const std::string& terminal);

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

}  // namespace vellicor::cli::tooltest
