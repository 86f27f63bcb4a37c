// Times to frames: the input's packets are read for their times alone (no decoding), so
// finding frame 20 000 of a film costs a pass of the demuxer, not of the decoder.
#include "apps/vellicor/media/TimeRange.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "apps/vellicor/cli/Stop.h"
#include "apps/vellicor/media/Media.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/parseutils.h>
}

namespace vellicor::cli {

namespace {

constexpr AVRational kMicroseconds{1, 1000000};

// FFmpeg polls this while it opens or reads the input, and a nonzero answer makes the blocked call
// give up with an error.
extern "C" int TimesStopped(void*) { return StopRequested() ? 1 : 0; }

// Frees both on every way out of ReadFrameTimes, throws included. Either pointer may still be
// null, and a failed avformat_open_input frees the context and nulls the pointer itself, so
// nothing is freed twice.
struct Input {
  AVFormatContext* format = nullptr;
  AVPacket* packet = nullptr;
  ~Input() {
    av_packet_free(&packet);
    avformat_close_input(&format);
  }
};

}  // namespace

bool ParseTime(const std::string& text, Microseconds& time) {
  // The parser takes a lone "-" and spaces; a time on our command line is neither.
  if (text.empty() || text[0] == '-' || text.find(' ') != std::string::npos) return false;
  int64_t value = 0;
  // The 1 asks for a duration rather than a date: "1:30" gives 90000000.
  if (av_parse_time(&value, text.c_str(), 1) < 0 || value < 0) return false;
  time = value;
  return true;
}

std::string SecondsText(Microseconds time) {
  char text[48];
  // Cuts to whole milliseconds without rounding: 1999999 gives "1.999 s".
  std::snprintf(text, sizeof text, "%lld.%03lld s", static_cast<long long>(time / 1000000),
                static_cast<long long>(time % 1000000 / 1000));
  return text;
}

FrameTimes ReadFrameTimes(const std::string& path, int64_t startNumber) {
  Input in;
  AVDictionary* options = nullptr;
  if (startNumber >= 0) av_dict_set_int(&options, "start_number", startNumber, 0);
  in.format = avformat_alloc_context();
  if (!in.format) throw MediaError("out of memory opening '" + path + "'");
  in.format->interrupt_callback.callback = TimesStopped;
  int err = avformat_open_input(&in.format, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (err >= 0) err = avformat_find_stream_info(in.format, nullptr);
  // Asked before `err` is looked at: a stop makes the calls above fail too, and would otherwise be
  // reported as an input that cannot be opened.
  if (StopRequested()) throw Interrupted("interrupted while reading the times of '" + path + "'");
  if (err < 0) throw MediaError("cannot open input '" + path + "': " + AvErrorText(err));
  const int video = av_find_best_stream(in.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) throw MediaError("input '" + path + "' has no video stream");
  const AVStream* stream = in.format->streams[video];
  const AVRational base = stream->time_base;
  // A frame at the nominal rate, for packets that do not say how long they last.
  AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = {25, 1};
  // In the stream's own units: at 25 frames a second on a base of 1/12800 it is 512. At least 1,
  // so that packets without times still move forward on a coarse base.
  const int64_t oneFrame = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), base));

  in.packet = av_packet_alloc();
  if (!in.packet) throw MediaError("out of memory reading '" + path + "'");
  std::vector<int64_t> pts;
  int64_t last = AV_NOPTS_VALUE, end = INT64_MIN;
  while ((err = av_read_frame(in.format, in.packet)) >= 0) {
    const AVPacket& p = *in.packet;
    // Packets an edit list leaves out give no frame.
    if (p.stream_index == video && !(p.flags & AV_PKT_FLAG_DISCARD)) {
      int64_t t = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
      if (t == AV_NOPTS_VALUE) t = last == AV_NOPTS_VALUE ? 0 : last + oneFrame;
      pts.push_back(t);
      last = t;
      // The largest end so far, not the last packet's: packets come in decoding order, where the
      // last one read need not be the last shown.
      end = std::max(end, t + (p.duration > 0 ? p.duration : oneFrame));
    }
    av_packet_unref(in.packet);
  }
  if (StopRequested()) throw Interrupted("interrupted while reading the times of '" + path + "'");
  // A read error after some packets keeps the frames found up to there. An input that ends without
  // any gives empty times, which FramesOf turns into a message.
  if (err != AVERROR_EOF && pts.empty())
    throw MediaError("cannot read input '" + path + "': " + AvErrorText(err));
  std::sort(pts.begin(), pts.end());
  FrameTimes frames;
  if (pts.empty()) return frames;
  const int64_t origin = pts.front();
  // Each time is converted from its distance to the first frame, so rounding does not add up along
  // the film.
  for (int64_t t : pts) frames.times.push_back(av_rescale_q(t - origin, base, kMicroseconds));
  frames.end = av_rescale_q(end - origin, base, kMicroseconds);
  return frames;
}

// Rounds up, so a time just past a frame gives the next one: at 25/1, 40000 is frame 1 and 40001
// is frame 2.
int64_t FrameAtOrAfter(Microseconds time, int num, int den) {
  return av_rescale_rnd(time, num, int64_t{1000000} * den, AV_ROUND_UP);
}

// Rounds to the nearest microsecond: frame 1 at 30000/1001 is at 33367.
Microseconds TimeOfFrame(int64_t frame, int num, int den) {
  return av_rescale(frame, int64_t{1000000} * den, num);
}

std::string FramesOf(const FrameTimes& frames, const TimeSpan& span, FrameSpan& out) {
  const std::vector<Microseconds>& t = frames.times;
  const std::string length = "its frames end at " + SecondsText(frames.end);
  // The empty test must come first, as back() needs an element. Past this line some frame lies at
  // or after `from`.
  if (t.empty() || span.from > t.back())
    return "starts past the end of the input: " + length;
  if (span.end > frames.end)
    return "ends past the end of the input: " + length +
           "; leave the end out to paint to the end";
  // Both searches need the times sorted. With frames at 0, 40000 and 80000, the span from 30000 to
  // 80000 gives first 1 and count 1: the frame at 80000 is left out.
  const auto first = std::lower_bound(t.begin(), t.end(), span.from);
  out.first = first - t.begin();
  out.count = -1;
  if (span.end >= 0) {
    // Searching from `first` on keeps the count from going negative: an end at or before `from`
    // gives 0, and so the message below.
    out.count = std::lower_bound(first, t.end(), span.end) - first;
    if (out.count == 0)
      return "holds no frame: the first frame from " + SecondsText(span.from) + " is at " +
             (first == t.end() ? std::string("the end") : SecondsText(*first));
  }
  return std::string();
}

}  // namespace vellicor::cli
