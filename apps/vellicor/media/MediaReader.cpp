// Decoding: the demuxer and decoder of the input's best video stream, each frame
// converted to alpha-first 8-bit pixels, and the audio packets of the painted stretch
// of time handed on untouched (only shifted so that they start with the first frame).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "apps/vellicor/media/Media.h"
#include "apps/vellicor/media/Threads.h"
#include "apps/vellicor/media/Scaler.h"
#include "apps/vellicor/media/Turn.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace fs = std::filesystem;

namespace vellicor::cli {

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

namespace {

bool FullRangeFormat(int format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
         format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
         format == AV_PIX_FMT_YUVJ411P;
}

// File `number` of a numbered sequence, or empty when it cannot be named.
std::string ImageName(const std::string& pattern, int64_t number) {
  char name[4096];
  if (number < 0 || number > INT32_MAX ||
      av_get_frame_filename(name, sizeof name, pattern.c_str(), static_cast<int>(number)) < 0)
    return {};
  return name;
}

bool ImageExists(const std::string& pattern, int64_t number) {
  std::string name = ImageName(pattern, number);
  return !name.empty() && access(name.c_str(), F_OK) == 0;
}

// Where a sequence begins, found as its reader finds it: the first file among the five
// numbers from `from` (0 unless given).
int64_t FirstImageNumber(const std::string& pattern, int64_t from) {
  if (from < 0) from = 0;
  for (int64_t n = from; n < from + 5; ++n)
    if (ImageExists(pattern, n)) return n;
  return from;
}

// The lowest number among the files of a numbered sequence in its folder, -1 when none
// is there: for a sequence that starts past the numbers looked at first.
int64_t LowestImageNumber(const std::string& pattern) {
  const fs::path folder = fs::path(pattern).parent_path();
  std::error_code error;
  int64_t lowest = -1;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(folder.empty() ? fs::path(".") : folder, error)) {
    const std::string name = entry.path().filename().string();
    const std::string path = folder.empty() ? name : (folder / name).string();
    // Each run of digits in the name, tried as the number the pattern puts there.
    for (size_t at = name.find_first_of("0123456789"); at != std::string::npos;) {
      const size_t end = name.find_first_not_of("0123456789", at);
      const std::string digits = name.substr(at, end - at);
      if (digits.size() <= 9) {
        const int64_t n = std::stoll(digits);
        if ((lowest < 0 || n < lowest) && ImageName(pattern, n) == path) lowest = n;
      }
      at = end == std::string::npos ? end : name.find_first_of("0123456789", end);
    }
  }
  return lowest;
}

bool OutOfMemory(int err) { return err == AVERROR(ENOMEM); }

// FFmpeg asks before each read whether to go on; a read that waits on a pipe or a slow
// disk is ended by the signal itself (no SA_RESTART), and then asks.
extern "C" int ReadingStopped(void*) { return StopRequested() ? 1 : 0; }

// VELLICOR_SEEK=off reads every input from its first frame, to rule seeking out when
// chasing a fault: the frames must not change.
bool SeekingOff() {
  const char* value = std::getenv("VELLICOR_SEEK");
  return value != nullptr && std::strcmp(value, "off") == 0;
}

// B-frames come at most this many packets after the frames shown before them.
constexpr size_t kReorderSlack = 64;

struct FrameTimes {
  std::vector<int64_t> pts;   // of every frame from the first, in display order
  std::vector<int64_t> keys;  // the keyframes' pts
  std::string unusable;       // why frames cannot be found by their times, or empty
};

// The times of the frames of `stream` up to a little past frame `upTo`, from the demuxer
// alone: packets are read, nothing is decoded. On a context of its own, so that the
// reader's is untouched when the times cannot be used.
FrameTimes ScanFrameTimes(const std::string& path, int stream, int64_t upTo) {
  FrameTimes times;
  AVFormatContext* format = avformat_alloc_context();
  AVPacket* packet = av_packet_alloc();
  auto release = [&] {
    av_packet_free(&packet);
    avformat_close_input(&format);
  };
  if (!format || !packet) {
    release();
    throw MediaError("out of memory opening '" + path + "'");
  }
  format->interrupt_callback.callback = ReadingStopped;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(format, nullptr) < 0 || stream >= static_cast<int>(format->nb_streams)) {
    times.unusable = "it cannot be opened a second time";
    release();
    return times;
  }
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
  bool reordered = false;  // some packet's pts differs from its dts
  const size_t wanted = static_cast<size_t>(upTo) + 1 + kReorderSlack;
  while (times.pts.size() < wanted && times.unusable.empty()) {
    int err = av_read_frame(format, packet);
    if (err == AVERROR_EOF) break;
    if (err < 0) {
      times.unusable = StopRequested() ? "interrupted" : "it cannot be read through to its start";
      break;
    }
    // Packets the demuxer marks to be decoded but not shown (before an edit list's start)
    // give no frame.
    if (packet->stream_index == stream && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
      if (packet->pts == AV_NOPTS_VALUE) times.unusable = "its frames have no times of their own";
      times.pts.push_back(packet->pts);
      if (packet->flags & AV_PKT_FLAG_KEY) times.keys.push_back(packet->pts);
      reordered = reordered || packet->pts != packet->dts;
    }
    av_packet_unref(packet);
  }
  // Frames shown out of their order whose container times them in decoding order (B-frames
  // in AVI): their times say nothing of their places.
  if (times.unusable.empty() && !reordered && format->streams[stream]->codecpar->video_delay > 0)
    times.unusable = "its frames are timed in decoding order";
  // Frames that share a time get the first of their places, and the frames before the
  // start are then dropped by their count as ever.
  std::sort(times.pts.begin(), times.pts.end());
  release();
  return times;
}

}  // namespace

int SwsColourspaceFor(int colourspace, int height) {
  switch (colourspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default:
      // Untagged: what players assume, HD in BT.709, SD in BT.601.
      return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

MediaReader::MediaReader(const std::string& path, int64_t start, int64_t count,
                         int64_t startNumber)
    : path_(path), start_(start), count_(count) {
  // A constructor that throws runs no destructor: release what was opened so far.
  try {
    Open(path, startNumber);
  } catch (...) {
    Release();
    throw;
  }
}

void MediaReader::Open(const std::string& path, int64_t startNumber) {
  AVDictionary* options = nullptr;
  if (startNumber >= 0) av_dict_set_int(&options, "start_number", startNumber, 0);
  format_ = avformat_alloc_context();
  if (!format_) {
    av_dict_free(&options);
    throw MediaError("out of memory opening '" + path + "'");
  }
  format_->interrupt_callback.callback = ReadingStopped;
  const std::string interrupted = "interrupted while opening '" + path + "'; nothing written";
  // "-" is standard input, as for the ffmpeg program.
  int err = avformat_open_input(&format_, path == "-" ? "pipe:0" : path.c_str(), nullptr, &options);
  // The image sequence reader takes the option; anything else leaves it unused.
  bool unused = av_dict_count(options) > 0;
  av_dict_free(&options);
  if (err < 0 && StopRequested()) throw Interrupted(interrupted);
  if (err < 0 && startNumber < 0 && av_filename_number_test(path.c_str())) {
    // FFmpeg looks at the numbers 0 to 4 only.
    if (const int64_t lowest = LowestImageNumber(path); lowest > 4)
      throw MediaError("cannot open input '" + path + "': it has no file numbered 0 to 4; its "
                       "first is " + fs::path(ImageName(path, lowest)).filename().string() +
                       ": give --start-number " + std::to_string(lowest));
  }
  if (err < 0) throw MediaError("cannot open input '" + path + "': " + AvErrorText(err));
  sequence_ = std::strcmp(format_->iformat->name, "image2") == 0 &&
              av_filename_number_test(path.c_str());
  if (unused || (startNumber >= 0 && !sequence_))
    throw MediaError("input '" + path + "' is not a numbered image sequence (such as "
                     "frames_%04d.png): it has no start number");
  if (sequence_) firstNumber_ = FirstImageNumber(path, startNumber);
  err = avformat_find_stream_info(format_, nullptr);
  if (StopRequested()) throw Interrupted(interrupted);
  if (err < 0) throw MediaError("cannot read input '" + path + "': " + AvErrorText(err));

  const AVCodec* codec = nullptr;
  videoStream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (videoStream_ == AVERROR_STREAM_NOT_FOUND)
    throw MediaError("input '" + path + "' has no video stream");
  if (videoStream_ < 0 || !codec)
    throw MediaError("input '" + path + "': no decoder for its video stream");
  AVStream* stream = format_->streams[videoStream_];

  decoder_ = avcodec_alloc_context3(codec);
  if (!decoder_) throw MediaError("out of memory opening '" + path + "'");
  avcodec_parameters_to_context(decoder_, stream->codecpar);
  decoder_->thread_count = Threads().decoder;
  err = avcodec_open2(decoder_, codec, nullptr);
  if (err < 0)
    throw MediaError("cannot decode the video of '" + path + "': " + AvErrorText(err));

  info_.width = stream->codecpar->width;
  info_.height = stream->codecpar->height;
  if (info_.width <= 0 || info_.height <= 0)
    throw MediaError("input '" + path + "': its video stream has no frame size");
  AVRational rate = av_guess_frame_rate(format_, stream, nullptr);
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};  // a still picture
  info_.frameRate = {rate.num, rate.den};
  info_.timeBase = {stream->time_base.num, stream->time_base.den};
  oneFrame_ = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream->time_base));
  AVRational aspect = av_guess_sample_aspect_ratio(format_, stream, nullptr);
  if (aspect.num <= 0 || aspect.den <= 0) aspect = AVRational{1, 1};
  info_.sampleAspect = {aspect.num, aspect.den};
  const AVPixFmtDescriptor* desc =
      av_pix_fmt_desc_get(static_cast<AVPixelFormat>(stream->codecpar->format));
  info_.hasAlpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);

  // Painted and written upright: the sides trade places for a quarter turn.
  storedWidth_ = info_.width;
  storedHeight_ = info_.height;
  size_t matrixSize = 0;
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
  if (matrix && matrixSize >= 9 * sizeof(int32_t)) {
    int32_t entries[9];
    std::memcpy(entries, matrix, sizeof entries);
    std::string note;
    turn_ = TurnFor(entries, info_.width, info_.height, note);
    if (!note.empty()) notes_.push_back(note);
  }
  if (turn_.swapsSides) {
    std::swap(info_.width, info_.height);
    std::swap(info_.sampleAspect.num, info_.sampleAspect.den);
  }

  int64_t frames = stream->nb_frames;
  if (frames <= 0 && format_->duration > 0)  // an estimate, for the progress bar only
    frames = std::llround(format_->duration * av_q2d(rate) / AV_TIME_BASE);
  if (frames > 0) {
    frames = std::max<int64_t>(0, frames - start_);
    if (count_ >= 0) frames = std::min(frames, count_);
    info_.frameCount = frames;
  } else if (count_ >= 0) {
    info_.frameCount = count_;
  }

  audioOf_.assign(format_->nb_streams, -1);
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      audioOf_[i] = static_cast<int>(audioStreamIndex_.size());
      audioStreamIndex_.push_back(static_cast<int>(i));
    } else if (static_cast<int>(i) != videoStream_) {
      format_->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  audioDone_.assign(audioStreamIndex_.size(), false);

  decoded_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!decoded_ || !packet_) throw MediaError("out of memory opening '" + path + "'");
  SeekToStart();
}

// Decoding every frame before a late start costs milliseconds a frame: instead the
// demuxer alone finds the start's time, and decoding begins at the keyframe before it.
// Frames are then numbered by their place in display order, so they come with the same
// numbers, pictures and times as when every frame before them is decoded.
void MediaReader::SeekToStart() {
  // A numbered sequence's pictures are each a keyframe already, and its damaged pictures
  // are named by their place: it is read as before.
  if (start_ <= 0 || sequence_ || SeekingOff()) return;
  const std::string fromTheFirst =
      ", so it is decoded from its first frame to reach frame " + std::to_string(start_);
  if (!format_->pb || !(format_->pb->seekable & AVIO_SEEKABLE_NORMAL)) {
    notes_.push_back("input '" + path_ + "' cannot seek (a pipe?)" + fromTheFirst);
    return;
  }
  // Frames whose times cannot place them are read from the first, as before, without a
  // word: the frames are the same, only reaching them takes longer.
  FrameTimes times = ScanFrameTimes(path_, videoStream_, start_);
  if (!times.unusable.empty()) return;
  const AVStream* stream = format_->streams[videoStream_];
  const bool pastTheEnd = times.pts.size() <= static_cast<size_t>(start_);
  const int64_t target = pastTheEnd ? INT64_MAX : times.pts[static_cast<size_t>(start_)];
  // A second before the start: demuxers may leave out sound from before the keyframe they
  // seek to (Matroska does), which then comes along, and the frames just after a seek in
  // a transport stream may not know their times yet.
  int64_t latest = target;
  if (!pastTheEnd) latest = target - av_rescale_q(1, AVRational{1, 1}, stream->time_base);
  int64_t key = INT64_MIN;
  for (int64_t k : times.keys)
    if (k <= latest) key = std::max(key, k);
  // Within the first keyframe's reach, reading from the beginning is as quick.
  if (key == INT64_MIN || key <= times.pts.front()) return;
  if (av_seek_frame(format_, videoStream_, key, AVSEEK_FLAG_BACKWARD) < 0) {
    notes_.push_back("input '" + path_ + "' cannot seek to its keyframes" + fromTheFirst);
    return;
  }
  avcodec_flush_buffers(decoder_);
  framePts_ = std::move(times.pts);
  seekTarget_ = target;
  seekKey_ = key;
}

// The demuxer went past the start, or the start's frame came without its time: the
// frames are read from the first one then, still dropped by their times until the start.
void MediaReader::ReadFromTheFirstFrame() {
  for (AVPacket* p : pendingAudio_) av_packet_free(&p);
  pendingAudio_.clear();
  if (av_seek_frame(format_, videoStream_, framePts_.front(), AVSEEK_FLAG_BACKWARD) < 0)
    throw MediaError("cannot find frame " + std::to_string(start_) + " of '" + path_ +
                     "' by seeking (VELLICOR_SEEK=off reads it from the first frame)");
  avcodec_flush_buffers(decoder_);
  seekKey_ = framePts_.front();
  seekChecked_ = true;
}

bool MediaReader::ReachedStart() {
  if (seekTarget_ == INT64_MIN) return true;
  const int64_t ts = decoded_->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE || ts < seekTarget_) return false;
  // From the first frame too, the start's frame may be missing (damaged): the frames are
  // numbered by their times then.
  if (ts > seekTarget_ && seekTarget_ != INT64_MAX && seekKey_ != framePts_.front()) {
    ReadFromTheFirstFrame();
    return false;
  }
  decodedFrames_ = std::lower_bound(framePts_.begin(), framePts_.end(), ts) - framePts_.begin();
  seekTarget_ = INT64_MIN;
  framePts_ = {};
  return true;
}

MediaReader::~MediaReader() { Release(); }

void MediaReader::Release() {
  for (AVPacket* p : pendingAudio_) av_packet_free(&p);
  pendingAudio_.clear();
  av_packet_free(&packet_);
  av_frame_free(&decoded_);
  avcodec_free_context(&decoder_);
  avformat_close_input(&format_);
}

std::vector<const AVStream*> MediaReader::audioStreams() const {
  std::vector<const AVStream*> streams;
  for (int index : audioStreamIndex_) streams.push_back(format_->streams[index]);
  return streams;
}

void MediaReader::Convert(const AVFrame* decoded, ArgbFrame& frame) {
  ArgbFrame& stored = turn_.identity() ? frame : stored_;
  stored.Resize(storedWidth_, storedHeight_);
  // A stream whose size changes midway is scaled back to the size it started with:
  // the painting and the output keep one size.
  if (!scaler_.Prepare(decoded->width, decoded->height, decoded->format, storedWidth_,
                       storedHeight_, AV_PIX_FMT_ARGB,
                       SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, Threads().scaler))
    throw MediaError(ConversionFailure(scaler_, "the pixels of '" + path_ + "'"));
  const AVPixFmtDescriptor* desc =
      av_pix_fmt_desc_get(static_cast<AVPixelFormat>(decoded->format));
  if (desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
    int fullRange = decoded->color_range == AVCOL_RANGE_JPEG || FullRangeFormat(decoded->format);
    sws_setColorspaceDetails(scaler_.context(),
                             sws_getCoefficients(SwsColourspaceFor(decoded->colorspace,
                                                                   decoded->height)),
                             fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                             1 << 16);
  }
  if (!scaler_.Scale(*decoded, stored.pixels.data(), stored.rowBytes()))
    throw MediaError(ConversionFailure(scaler_, "the pixels of '" + path_ + "'"));
  if (&stored != &frame) ApplyTurn(turn_, stored, frame);
}

double MediaReader::PacketSeconds(const AVPacket* packet) const {
  int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  return pts == AV_NOPTS_VALUE ? 0 : pts * av_q2d(format_->streams[packet->stream_index]->time_base);
}

double MediaReader::VideoEndSeconds() const {
  if (lastPts_ == INT64_MIN) return startSeconds_;
  return (lastPts_ + lastDuration_) * av_q2d(format_->streams[videoStream_]->time_base);
}

bool MediaReader::TakeAudio(AVPacket* packet) {
  int out = audioOf_[packet->stream_index];
  const AVStream* stream = format_->streams[packet->stream_index];
  int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (pts == AV_NOPTS_VALUE) return false;
  double tb = av_q2d(stream->time_base);
  double t = pts * tb;
  double duration = packet->duration * tb;
  // From the first frame on, everything is kept (encoder priming with negative times
  // too); from a later start, only what is still playing then.
  if (start_ > 0 && t + duration <= startSeconds_ + 1e-9) return false;
  if (endSeconds_ >= 0 && t >= endSeconds_ - 1e-9) {
    audioDone_[out] = true;
    return false;
  }
  int64_t shift = std::llround(startSeconds_ / tb);
  if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
  if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
  packet->stream_index = out;
  packet->pos = -1;
  return true;
}

// The frame's own time, counted from the first painted frame, which the audio is shifted
// to start with. Frames without a time, or out of order, follow the one before.
void MediaReader::TimeFrame(ArgbFrame& frame) {
  int64_t ts = decoded_->best_effort_timestamp;
  if (startSeconds_ < 0) {
    origin_ = ts != AV_NOPTS_VALUE ? std::max<int64_t>(0, ts) : 0;
    startSeconds_ = origin_ * av_q2d(format_->streams[videoStream_]->time_base);
  }
  if (ts == AV_NOPTS_VALUE || (lastPts_ != INT64_MIN && ts <= lastPts_))
    ts = lastPts_ != INT64_MIN ? lastPts_ + lastDuration_ : origin_;
  frame.pts = ts - origin_;
  frame.duration = decoded_->pkt_duration > 0 ? decoded_->pkt_duration : oneFrame_;
  lastPts_ = ts;
  lastDuration_ = frame.duration;
}

bool MediaReader::DecodeFrame(ArgbFrame& frame) {
  for (;;) {
    int err = avcodec_receive_frame(decoder_, decoded_);
    if (err == 0) {
      ++framesDecoded_;
      if (sequence_ && decoded_->pts != AV_NOPTS_VALUE) PicturesDroppedBefore(decoded_->pts);
      if (!ReachedStart()) {
        av_frame_unref(decoded_);
        continue;
      }
      int64_t number = decodedFrames_++;
      if (number < start_) {
        av_frame_unref(decoded_);
        continue;
      }
      Convert(decoded_, frame);
      frame.index = number;
      TimeFrame(frame);
      av_frame_unref(decoded_);
      ++deliveredFrames_;
      if (count_ >= 0 && deliveredFrames_ >= count_)
        endSeconds_ = (lastPts_ + frame.duration) * av_q2d(format_->streams[videoStream_]->time_base);
      return true;
    }
    if (err == AVERROR_EOF) {
      decoderDrained_ = true;
      if (sequence_) PicturesDroppedBefore(videoPackets_ - 1);
      return false;
    }
    if (err != AVERROR(EAGAIN)) {
      // A damaged frame is skipped, as the ffmpeg program and players do.
      if (OutOfMemory(err)) throw MediaError("out of memory decoding '" + path_ + "'");
      ++damaged_;
      continue;
    }
    // The decoder wants more input.
    if (demuxerDone_) {
      decoderDrained_ = true;
      return false;
    }
    err = av_read_frame(format_, packet_);
    if (err < 0) {
      EndOfInput(err);
      avcodec_send_packet(decoder_, nullptr);
      continue;
    }
    if (packet_->stream_index == videoStream_ && seekKey_ != INT64_MIN && !seekChecked_) {
      seekChecked_ = true;
      if (packet_->pts != AV_NOPTS_VALUE && packet_->pts > seekTarget_) {
        av_packet_unref(packet_);
        ReadFromTheFirstFrame();
        continue;
      }
    }
    if (packet_->stream_index == videoStream_) {
      ++videoPackets_;
      if (packet_->pts != AV_NOPTS_VALUE)
        readSeconds_ = std::max(readSeconds_,
                                packet_->pts * av_q2d(format_->streams[videoStream_]->time_base));
      err = avcodec_send_packet(decoder_, packet_);
      av_packet_unref(packet_);
      if (err < 0 && err != AVERROR(EAGAIN)) {
        if (OutOfMemory(err)) throw MediaError("out of memory decoding '" + path_ + "'");
        ++damaged_;
      }
    } else if (audioOf_[packet_->stream_index] >= 0) {
      AVPacket* held = av_packet_clone(packet_);
      av_packet_unref(packet_);
      if (!held) throw MediaError("out of memory reading '" + path_ + "'");
      pendingAudio_.push_back(held);
    } else {
      av_packet_unref(packet_);
    }
  }
}

// A read error ends the input where it happened, as it does for the ffmpeg program: what
// was read before is painted, and warnings() says where and why it ended.
void MediaReader::EndOfInput(int err) {
  demuxerDone_ = true;
  if (OutOfMemory(err)) throw MediaError("out of memory reading '" + path_ + "'");
  // Stopped on request: whoever asked says so.
  if (err == AVERROR_EXIT && StopRequested()) return;
  // A sequence stops at its first gap: say so when there are files after it.
  if (sequence_ && (err == AVERROR_EOF || err == AVERROR(EIO))) {
    int64_t next = firstNumber_ + videoPackets_;
    bool later = err == AVERROR(EIO);
    for (int64_t n = next + 1; n < next + 5 && !later; ++n) later = ImageExists(path_, n);
    if (!ImageExists(path_, next) && later) {
      endedEarly_ = "stops at a gap in its numbers: " +
                    fs::path(ImageName(path_, next)).filename().string() + " is missing";
      return;
    }
  }
  if (err == AVERROR_EOF) {
    // A file cut short usually just ends: its header tells how long it should be.
    const AVStream* stream = format_->streams[videoStream_];
    double tb = av_q2d(stream->time_base);
    double length = stream->duration != AV_NOPTS_VALUE ? stream->duration * tb
                    : format_->duration > 0 ? format_->duration / double(AV_TIME_BASE)
                                            : 0;
    if (stream->start_time != AV_NOPTS_VALUE && stream->duration != AV_NOPTS_VALUE)
      length += stream->start_time * tb;
    double slack = std::max(0.5, 2 / info_.frameRate.value());
    if (!videoEnded_ && length > 0 && readSeconds_ + slack < length) {
      char at[64];
      std::snprintf(at, sizeof at, "%.3f s of the %.3f s", readSeconds_, length);
      endedEarly_ = std::string("ends at ") + at + " it should last (cut short?)";
    }
    return;
  }
  // An MP4 or MOV whose index is written after the frames: a pipe cannot go back to them.
  if (path_ == "-" && videoPackets_ == 0 && std::strstr(format_->iformat->name, "mp4"))
    throw MediaError("an MP4 or MOV file cannot be read from a pipe (standard input) unless "
                     "its index comes first: reading it needs a file it can seek in. Give the "
                     "file's name as INPUT, or send it down the pipe as Matroska: ffmpeg -i "
                     "INPUT.mp4 -c copy -f matroska - | vellicor paint - ...");
  char at[32];
  std::snprintf(at, sizeof at, "%.3f", readSeconds_);
  endedEarly_ = std::string("cannot be read past ") + at + " s (" + AvErrorText(err) + ")";
}

void MediaReader::PicturesDroppedBefore(int64_t place) {
  for (; nextPicture_ < place; ++nextPicture_) droppedPictures_.push_back(firstNumber_ + nextPicture_);
  nextPicture_ = std::max(nextPicture_, place + 1);
}

std::vector<std::string> MediaReader::warnings() const {
  std::vector<std::string> out;
  std::string input = "input '" + path_ + "'";
  // Each picture of a sequence by name (the first hundred; beyond them, how many more).
  constexpr size_t kNamed = 100;
  for (size_t i = 0; i < droppedPictures_.size() && i < kNamed; ++i)
    out.push_back(input + ": the picture " + fs::path(ImageName(path_, droppedPictures_[i])).filename().string() +
                  " is damaged and was skipped");
  if (droppedPictures_.size() > kNamed)
    out.push_back(input + ": " + std::to_string(droppedPictures_.size() - kNamed) +
                  " more damaged pictures were skipped");
  if (sequence_) {
    // Known by name above.
  } else if (damaged_ > 0)
    out.push_back(input + ": " + std::to_string(damaged_) + " damaged " +
                  (damaged_ == 1 ? "frame" : "frames") + " skipped");
  if (!endedEarly_.empty())
    out.push_back(input + " " + endedEarly_ + "; the frames before are painted");
  return out;
}

ReadResult MediaReader::Next(ArgbFrame& frame, AVPacket* packet) {
  for (;;) {
    bool videoDone = decoderDrained_ || (count_ >= 0 && deliveredFrames_ >= count_);
    // Audio read while decoding waits until the first frame's time is known, and audio
    // from after the frames delivered so far until it is known whether it falls within
    // the frames asked for (containers may interleave it well ahead of the video).
    if (!pendingAudio_.empty() && startSeconds_ >= 0 &&
        (videoDone || count_ < 0 || PacketSeconds(pendingAudio_.front()) < VideoEndSeconds())) {
      AVPacket* held = pendingAudio_.front();
      pendingAudio_.erase(pendingAudio_.begin());
      av_packet_move_ref(packet, held);
      av_packet_free(&held);
      if (TakeAudio(packet)) return ReadResult::kPacket;
      av_packet_unref(packet);
      continue;
    }
    if (!videoDone) {
      if (DecodeFrame(frame)) return ReadResult::kFrame;
      continue;
    }
    // Video is complete; the audio of the painted stretch may still follow.
    videoEnded_ = true;
    if (startSeconds_ < 0 || demuxerDone_ || audioStreamIndex_.empty() ||
        std::all_of(audioDone_.begin(), audioDone_.end(), [](bool b) { return b; }))
      return ReadResult::kEnd;
    int err = av_read_frame(format_, packet);
    if (err < 0) {
      EndOfInput(err);
      continue;
    }
    if (audioOf_[packet->stream_index] >= 0 && TakeAudio(packet)) return ReadResult::kPacket;
    av_packet_unref(packet);
  }
}

}  // namespace vellicor::cli
