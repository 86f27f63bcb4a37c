/*
 * Drives the real program as a child process and turns what it leaves behind into values a test
 * can compare. The child runs either to its end with its output sent to files, or under a watcher
 * that pumps a terminal and a pipe in short polls and reaps the child itself. Written media are
 * then read back in one of two ways: through the program's own reader, or through FFmpeg's
 * libraries, which check the result independently of that reader. Helpers report trouble as gtest
 * failures or as marker values such as -1 or an empty result.
 */
#include "apps/vellicor/tests/ClipTools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace fs = std::filesystem;

namespace vellicor::cli::tooltest {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One frame buffer and one packet serve the whole loop, so a frame is stored as a copy before Next
// fills the buffer again. Results other than frames are dropped, and the packet is unreferenced on
// every turn so that it is blank for the next call.
std::vector<ArgbFrame> ReadFrames(const std::string& path, VideoInfo* info) {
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

// A failed start arrives as std::system_error and becomes its code. In that case `*pid` is left as
// it was, since the assignment is never reached.
int SpawnTool(const std::vector<std::string>& args, const ProcessOptions& options, pid_t* pid) {
  std::vector<std::string> all{VELLICOR_TOOL};
  all.insert(all.end(), args.begin(), args.end());
  try {
    *pid = StartProcess(all, options).pid;
    return 0;
  } catch (const std::system_error& e) {
    return e.code().value();
  }
}

// Both outputs go to files rather than pipes, so nothing has to be read while the program runs and
// it cannot block on a full pipe. The files are read only after the wait, and before `logs`
// removes its folder. If the start fails, the status stays -1.
RunResult RunTool(const std::vector<std::string>& args) {
  TempDir logs;
  std::string outPath = logs / "out", errPath = logs / "err";
  ProcessOptions options;
  options.out = ChildStream::Open(outPath, O_WRONLY | O_CREAT | O_TRUNC);
  options.err = ChildStream::Open(errPath, O_WRONLY | O_CREAT | O_TRUNC);
  pid_t pid = 0;
  RunResult result;
  if (SpawnTool(args, options, &pid) != 0) {
    ADD_FAILURE() << "cannot start " << VELLICOR_TOOL;
    return result;
  }
  result.status = WaitForProcess(pid);
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

RunningTool::RunningTool(const std::vector<std::string>& args) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  int out[2] = {-1, -1};
  // The terminal's other side can be opened only after grantpt and unlockpt, so both come before
  // ptsname is used below. On failure the members keep their -1, which makes Poll return false at
  // once and leaves the destructor nothing to do.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no terminal or pipe for the program";
    if (master >= 0) close(master);
    return;
  }
  ProcessOptions options;
  options.out = ChildStream::Descriptor(out[1]);
  options.err = ChildStream::Open(ptsname(master), O_RDWR | O_NOCTTY);
  const int spawned = SpawnTool(args, options, &pid_);
  // The parent must give up its copy of the write end, or the pipe would never report its end
  // after the program has gone.
  close(out[1]);
  terminalFd_ = master;
  outFd_ = out[0];
  if (spawned != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << VELLICOR_TOOL;
  }
}

RunningTool::~RunningTool() {
  // Once `status_` is set the process has been reaped and its number may belong to another, so it
  // must not be signalled. The waitpid after the kill keeps no zombie behind.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (terminalFd_ >= 0) close(terminalFd_);
  if (outFd_ >= 0) close(outFd_);
}

bool RunningTool::Poll(int milliseconds) {
  if (status_ >= 0 || pid_ < 0) return false;
  // poll skips negative descriptors and reports no events for them, so a stream already closed can
  // keep its place here. With both closed the call simply sleeps for the timeout, which keeps
  // callers' loops from spinning.
  pollfd fds[2] = {{terminalFd_, POLLIN, 0}, {outFd_, POLLIN, 0}};
  if (poll(fds, 2, milliseconds) > 0) {
    char buffer[65536];
    // EIO on the terminal once nothing holds it open: nothing more to read there.
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) (i == 0 ? terminal_ : out_).append(buffer, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        (i == 0 ? terminalFd_ : outFd_) = -1;
      }
    }
  }
  int status = 0;
  // With WNOHANG waitpid gives 0 while the program runs. Once it returns the pid the process is
  // reaped, so `status_` is set right here and the guard at the top prevents a second wait. An
  // exit with 2 gives 2; an end by SIGKILL (9) gives 137.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // What it wrote just before it ended.
  for (int* fd : {&terminalFd_, &outFd_}) {
    if (*fd < 0) continue;
    const int flags = fcntl(*fd, F_GETFL);
    // Without O_NONBLOCK the loop below could hang on a descriptor that is empty but still held
    // open by some process; with it, read fails as soon as nothing is left.
    fcntl(*fd, F_SETFL, flags | O_NONBLOCK);
    char buffer[65536];
    for (ssize_t n; (n = read(*fd, buffer, sizeof buffer)) > 0;)
      (fd == &terminalFd_ ? terminal_ : out_).append(buffer, static_cast<size_t>(n));
  }
  return false;
}

bool RunningTool::WaitUntil(const std::function<bool()>& done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    // The condition is tested once more on the way out, because the last Poll may have gathered
    // the very output it looks for.
    if (std::chrono::steady_clock::now() > until || !Poll(10)) return done();
  }
  return true;
}

void RunningTool::Signal(int signal) {
  if (pid_ > 0 && status_ < 0) kill(pid_, signal);
}

RunResult RunningTool::Wait(double seconds) {
  // A program that never started has `pid_` -1 and skips this branch, so the result carries status
  // -1. After the kill, polling goes on until the process is reaped, which sets the status and
  // collects its last output.
  if (!WaitUntil([&] { return status_ >= 0; }, seconds) && pid_ > 0) {
    ADD_FAILURE() << "the program did not end within " << seconds << " s";
    kill(pid_, SIGKILL);
    while (Poll(10)) {
    }
  }
  RunResult result;
  result.status = status_;
  result.out = out_;
  result.err = terminal_;
  return result;
}

// The terminal text holds every redraw of the bar, hence the maximum over all matches. In " 12/48
// frames" the word between the two spaces is "12/48", cut at the slash to "12"; words that are not
// all digits are passed over.
int64_t FramesShown(const std::string& terminal) {
  // The bar reads " DONE/TOTAL frames" (or " DONE frames" without a total).
  int64_t most = -1;
  for (size_t at = terminal.find(" frames"); at != std::string::npos; at = terminal.find(" frames", at + 1)) {
    size_t begin = terminal.rfind(' ', at - 1);
    if (begin == std::string::npos) continue;
    std::string count = terminal.substr(begin + 1, at - begin - 1);
    count = count.substr(0, count.find('/'));
    if (!count.empty() && count.find_first_not_of("0123456789") == std::string::npos)
      most = std::max<int64_t>(most, std::stoll(count));
  }
  return most;
}

// `args` is a piece of shell command line, so the shell splits it and callers must quote what
// needs quoting. -nostdin keeps ffmpeg off the test's own standard input.
bool Ffmpeg(const std::string& args) {
  std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
  return std::system(command.c_str()) == 0;
}

Clip Decode(const std::string& path) {
  Clip clip;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(format, nullptr) < 0) {
    ADD_FAILURE() << "cannot read " << path;
    avformat_close_input(&format);
    return clip;
  }
  const AVCodec* codec = nullptr;
  int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (video < 0) {
    ADD_FAILURE() << path << " has no video";
    avformat_close_input(&format);
    return clip;
  }
  AVStream* stream = format->streams[video];
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, stream->codecpar);
  avcodec_open2(decoder, codec, nullptr);
  clip.codec = codec->name;
  clip.pixelFormat = av_get_pix_fmt_name(decoder->pix_fmt);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(decoder->pix_fmt);
  clip.hasAlpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
  clip.width = decoder->width;
  clip.height = decoder->height;
  // A zero numerator means the average rate is unknown; the stream's base rate stands in.
  AVRational rate = stream->avg_frame_rate.num ? stream->avg_frame_rate : stream->r_frame_rate;
  clip.rateNum = rate.num;
  clip.rateDen = rate.den;
  AVRational aspect = av_guess_sample_aspect_ratio(format, stream, nullptr);
  clip.aspectNum = aspect.num;
  clip.aspectDen = aspect.den;
  if (const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))
    clip.rotation = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  // Maps a stream's index to its place in `clip.audio`, -1 for streams that are not audio. Video
  // followed by two audio streams gives -1, 0, 1.
  std::vector<int> audioOf(format->nb_streams, -1);
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      audioOf[i] = static_cast<int>(clip.audio.size());
      clip.audio.push_back({avcodec_get_name(format->streams[i]->codecpar->codec_id), {}});
    }

  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  // Takes out whatever frames the decoder has ready, which may be none or several for one packet.
  // Frames are converted to the clip's size even if the stream changes size midway, so all buffers
  // have equal length.
  auto receive = [&] {
    while (avcodec_receive_frame(decoder, frame) == 0) {
      sws = sws_getCachedContext(sws, frame->width, frame->height,
                                 static_cast<AVPixelFormat>(frame->format), clip.width,
                                 clip.height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
      // swscale's fast paths may write a little past the last row: room for it, cut after.
      size_t bytes = static_cast<size_t>(clip.width) * clip.height * 4;
      std::vector<uint8_t> rgba(bytes + 64);
      uint8_t* dst[4] = {rgba.data()};
      int stride[4] = {clip.width * 4};
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
      rgba.resize(bytes);
      clip.frames.push_back(std::move(rgba));
      double tb = av_q2d(stream->time_base);
      double t = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp * tb : 0;
      // Without a duration a frame lasts as long as the one before.
      double last = clip.frameTimes.empty() ? 0 : clip.frameTimes.back();
      // Must be worked out before this frame's time is stored, while `last` is still the previous
      // one. With times 0, 0.04 and 0.08 and no durations, the last frame lasts 0.04 and the video
      // ends at 0.12; a lone frame without duration lasts 0.
      double lasts = frame->pkt_duration > 0 ? frame->pkt_duration * tb
                     : clip.frameTimes.empty() ? 0 : t - last;
      clip.frameTimes.push_back(t);
      clip.videoEnd = std::max(clip.videoEnd, t + lasts);
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == video) {
      avcodec_send_packet(decoder, packet);
      receive();
    } else if (audioOf[packet->stream_index] >= 0) {
      Clip::Audio& audio = clip.audio[audioOf[packet->stream_index]];
      audio.packets.emplace_back(packet->data, packet->data + packet->size);
      double tb = av_q2d(format->streams[packet->stream_index]->time_base);
      if (packet->pts != AV_NOPTS_VALUE)
        audio.end = std::max(audio.end, (packet->pts + packet->duration) * tb);
    }
    av_packet_unref(packet);
  }
  // A null packet tells the decoder that the input is over, and it then releases the frames it
  // held back for reordering. Without this the clip could lack its last frames.
  avcodec_send_packet(decoder, nullptr);
  receive();
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return clip;
}

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "vellicor-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer. An empty path
  // marks failure.
  path_ = mkdtemp(templ.data()) ? templ : std::string();
  EXPECT_FALSE(path_.empty());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code is used because a destructor must not throw; an empty path
  // means there is no folder to remove.
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename());
  // Directory iteration has no set order, so sorting is what lets tests compare the list with a
  // fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // -1 cannot be a mean of absolute differences, so it marks buffers that cannot be compared. For
  // {10, 20} and {13, 19} the result is (3 + 1) / 2 = 2.
  if (a.size() != b.size() || a.empty()) return -1;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / a.size();
}

double CoveredShare(const std::vector<uint8_t>& rgba) {
  size_t covered = 0, pixels = rgba.size() / 4;
  // Alpha is the fourth byte of a pixel, and any value but 0 counts in full: alphas 255, 1, 0, 0
  // give 0.5. An empty buffer gives 0.
  for (size_t i = 0; i < pixels; ++i) covered += rgba[i * 4 + 3] != 0;
  return pixels ? static_cast<double>(covered) / pixels : 0;
}

}  // namespace vellicor::cli::tooltest
