// Reading and writing media through FFmpeg's libraries: any video, image sequence or
// still picture in, any format FFmpeg writes out (chosen from the file name's
// extension), audio streams copied unchanged, turned video painted upright.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "apps/vellicor/pipeline/Frame.h"
#include "apps/vellicor/media/Scaler.h"
#include "apps/vellicor/cli/Stop.h"
#include "apps/vellicor/media/Turn.h"

extern "C" {
struct AVPacket;
struct AVStream;
struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVCodec;
struct AVOutputFormat;
struct AVDictionary;
struct SwsContext;
}

namespace vellicor::cli {

class AudioTranscoder;
struct HeldOutput;

// A failure the user should read: the message is a complete sentence without the
// program name.
class MediaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Rational {
  int num = 0;
  int den = 1;
  double value() const { return den ? static_cast<double>(num) / den : 0.0; }
};

struct VideoInfo {
  int width = 0;
  int height = 0;
  Rational frameRate{25, 1};  // nominal: frames may come at their own times (phones)
  Rational timeBase{1, 25};   // the unit of the frames' pts and duration
  Rational sampleAspect{1, 1};
  int64_t frameCount = -1;  // frames the input holds, -1 when it does not say
  bool hasAlpha = false;
};

// What a source hands over next.
enum class ReadResult { kFrame, kPacket, kEnd };

// Where frames come from: a media file or the built-in sample.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual const VideoInfo& info() const = 0;
  // Fills `frame` (kFrame) or `packet` with an audio packet to copy (kPacket), or says
  // that the source is exhausted. Frames come in display order with consecutive indices
  // and increasing pts.
  virtual ReadResult Next(ArgbFrame& frame, AVPacket* packet) = 0;
  // The audio streams whose packets Next() hands out; a packet's stream_index counts
  // in this list.
  virtual std::vector<const AVStream*> audioStreams() const { return {}; }
  // What the user should know about how the input is read, one sentence each.
  virtual std::vector<std::string> notes() const { return {}; }
  // What went wrong while reading without stopping the run (damage skipped, an early
  // end), once the source has ended.
  virtual std::vector<std::string> warnings() const { return {}; }
};

// A source that hands on the frames of another it owns, changed or watched on the way:
// all but Next pass through, so that a link of the chain overrides only what it changes.
class ForwardingSource : public FrameSource {
 public:
  explicit ForwardingSource(std::unique_ptr<FrameSource> source) : source_(std::move(source)) {}
  const VideoInfo& info() const override { return source_->info(); }
  std::vector<const AVStream*> audioStreams() const override { return source_->audioStreams(); }
  std::vector<std::string> notes() const override { return source_->notes(); }
  std::vector<std::string> warnings() const override { return source_->warnings(); }

 protected:
  const std::unique_ptr<FrameSource> source_;
};

// Frames `start` .. `start + count - 1` (count -1: to the end) of a media file, with the
// audio of the same stretch of time. `startNumber` is the number of a numbered image
// sequence's first file (-1: the first of 0..4 that exists). Damaged frames are skipped
// and a read error ends the input, as for the ffmpeg program; warnings() tells of both.
class MediaReader : public FrameSource {
 public:
  MediaReader(const std::string& path, int64_t start, int64_t count, int64_t startNumber = -1);
  ~MediaReader() override;
  const VideoInfo& info() const override { return info_; }
  ReadResult Next(ArgbFrame& frame, AVPacket* packet) override;
  std::vector<const AVStream*> audioStreams() const override;
  std::vector<std::string> notes() const override { return notes_; }
  std::vector<std::string> warnings() const override;
  // Frames the decoder has made so far, those before the start included: how much
  // decoding reaching the start cost.
  int64_t framesDecoded() const { return framesDecoded_; }
  // Whether the reader, as opened, goes to its start by seeking to a keyframe before it;
  // false where it decodes from the first frame (a pipe, frames that their times cannot
  // place, a start within the first keyframe's reach).
  bool seeksToStart() const { return seekKey_ != INT64_MIN; }
  // The stream time (in info().timeBase) of the first frame delivered, which its pts and
  // the audio count from; INT64_MIN before the first frame.
  int64_t firstFrameTime() const { return startSeconds_ < 0 ? INT64_MIN : origin_; }

 private:
  bool DecodeFrame(ArgbFrame& frame);  // false: the decoder is drained
  void SeekToStart();                  // to the keyframe before frame start_, where it can
  bool ReachedStart();                 // false: decoded_ lies before the start and is dropped
  void ReadFromTheFirstFrame();        // a seek that missed the start
  void TimeFrame(ArgbFrame& frame);
  void Open(const std::string& path, int64_t startNumber);
  void EndOfInput(int err);            // av_read_frame's failure or end
  void PicturesDroppedBefore(int64_t place);  // a sequence's places up to `place` gave no frame
  void Release();
  void Convert(const AVFrame* decoded, ArgbFrame& frame);
  bool TakeAudio(AVPacket* packet);    // filters and shifts one audio packet
  double PacketSeconds(const AVPacket* packet) const;  // its time in the input
  double VideoEndSeconds() const;      // input time where the frames delivered so far end

  std::string path_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  AVFrame* decoded_ = nullptr;
  AVPacket* packet_ = nullptr;
  Scaler scaler_;
  int videoStream_ = -1;
  std::vector<int> audioStreamIndex_;       // input stream index per copied stream
  std::vector<int> audioOf_;                // input stream index -> copied stream or -1
  VideoInfo info_;               // as painted: upright
  int storedWidth_ = 0;          // as decoded
  int storedHeight_ = 0;
  Turn turn_;
  ArgbFrame stored_;             // a decoded frame before it is turned upright
  std::vector<std::string> notes_;
  bool sequence_ = false;        // a numbered image sequence
  int64_t firstNumber_ = 0;      // of its first file
  int64_t videoPackets_ = 0;     // read so far
  double readSeconds_ = 0;       // the latest time of a video packet read
  int64_t damaged_ = 0;          // packets or frames the decoder refused
  // A sequence's pictures come with their place in it as their time, so the decoder's
  // refusals are known by name: the numbers of the files it gave no frame for.
  int64_t nextPicture_ = 0;      // the place of the picture expected next
  std::vector<int64_t> droppedPictures_;
  std::string endedEarly_;       // where and why reading stopped before the end
  bool videoEnded_ = false;      // every frame asked for was delivered
  int64_t start_ = 0;
  int64_t count_ = -1;
  int64_t decodedFrames_ = 0;               // frames out of the decoder so far
  int64_t deliveredFrames_ = 0;
  int64_t origin_ = 0;                      // stream time of pts 0: the first frame's
  int64_t lastPts_ = INT64_MIN;             // of the last delivered frame, stream time
  int64_t oneFrame_ = 1;                    // a frame at the nominal rate, stream time
  int64_t lastDuration_ = 1;
  double startSeconds_ = -1;                // time of the first delivered frame
  double endSeconds_ = -1;                  // time after the last one
  bool demuxerDone_ = false;
  bool decoderDrained_ = false;
  std::vector<AVPacket*> pendingAudio_;     // read before the first frame's time is known
  std::vector<bool> audioDone_;
  // After a seek, frames are numbered by their place in display order: the rank of their
  // time among the times of every frame from the first, which the demuxer found.
  std::vector<int64_t> framePts_;           // sorted, up to a little past the start
  int64_t seekTarget_ = INT64_MIN;          // the start's time while it is not reached
  int64_t seekKey_ = INT64_MIN;             // the keyframe sought to
  bool seekChecked_ = false;                // the first packet after the seek was looked at
  int64_t framesDecoded_ = 0;
};

// How paint is laid over something opaque for formats without alpha.
struct Background {
  enum Kind { kColour, kSource } kind = kColour;
  uint8_t red = 0, green = 0, blue = 0;
};

// Parses "black", "white", "source" or "#RRGGBB"; throws MediaError otherwise.
Background ParseBackground(const std::string& text);

struct WriterSetup {
  std::string path;
  VideoInfo video;
  std::vector<const AVStream*> audio;  // streams whose packets WritePacket copies
  Background background;
  bool forceBackground = false;        // composite even where the format keeps alpha
  std::string codec;                   // encoder name; empty: chosen from the format
  std::string format;                  // muxer name; empty: from the name's extension.
                                       // Needed when `path` is "-", standard output
  std::vector<std::pair<std::string, std::string>> metadata;  // the container's tags
  // The encoder's quality, as ffmpeg's -crf, -preset and -b:v take them; empty: ours.
  std::string crf;
  std::string preset;
  std::string bitrate;
};

// Writes under a temporary name beside the final one and moves the result into place
// only in Finish(), so that a failed run leaves nothing under the final name.
class MediaWriter {
 public:
  explicit MediaWriter(const WriterSetup& setup);
  ~MediaWriter();  // removes whatever was written unless Finish() succeeded

  bool keepsAlpha() const { return keepAlpha_; }
  // Every audio stream is copied as it is (none encoded again or left out).
  bool copiesAudio() const;
  // WriteFrame reads the pixels of `source` (to composite over it), not only its times.
  bool needsSource() const { return !keepAlpha_ && setup_.background.kind == Background::kSource; }
  const std::string& codecName() const { return codecName_; }
  const std::vector<std::string>& notes() const { return notes_; }

  // `painted` is the effect's output, `source` the frame it was painted from (its time
  // is the output frame's; unless needsSource(), `painted` itself may stand for it).
  void WriteFrame(const ArgbFrame& painted, const ArgbFrame& source);
  // An audio packet from the reader; consumed (unreferenced) either way.
  void WritePacket(AVPacket* packet);
  // Flushes the encoder, writes the trailer and moves the output into place.
  void Finish();

 private:
  // Open's steps, in order.
  void Open();
  void ChooseFormat();
  const AVCodec* ChooseEncoder();
  int ChoosePixelFormat(const AVCodec* codec);
  void OpenEncoder(const AVCodec* codec, int pixelFormat);
  void SetQualityOptions(const AVCodec* codec, AVDictionary** options);
  void TagColours();
  std::string MakeTemporary();
  void AddStreams(const std::string& url);
  void AddAudioStreams();
  void WriteHeader(const std::string& url);
  void PrepareConversion();

  void ChooseTiming();

  void Release();
  void Encode(AVFrame* frame);
  void Discard();
  void CloseOutput();  // the muxer's output, unflushed
  void CompositeOverBackground(const ArgbFrame& painted, const ArgbFrame& source);
  void MakeFrameWritable();                      // frame_ free for the next picture
  void EncodeAt(int64_t pts, int64_t duration);  // frame_ at encoder time `pts`
  void RepeatLastUntil(int64_t pts);             // the last picture again up to `pts`
  void MendDecodingTime(AVPacket& packet);       // a dts the encoder left impossible

  WriterSetup setup_;
  const AVOutputFormat* outputFormat_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVStream* videoStream_ = nullptr;
  std::vector<AVStream*> audioOut_;   // per copied stream, or null when the format refuses it
  std::vector<std::unique_ptr<AudioTranscoder>> transcoders_;  // per stream encoded again, or null
  std::vector<Rational> audioInBase_;
  AVFrame* frame_ = nullptr;   // the picture to encode next
  AVFrame* spare_ = nullptr;   // takes turns with frame_ while the encoder holds that
  AVPacket* packet_ = nullptr;
  Scaler scaler_;
  ArgbFrame composite_;
  bool keepAlpha_ = false;
  bool padded_ = false;        // an odd size made even for 4:2:0, the edge repeated
  int width_ = 0;              // the size encoded: the frames', or padded
  int height_ = 0;
  bool yuv_ = false;           // the encoder takes YUV: converted with swsColourspace_
  int swsColourspace_ = 0;
  bool fullRange_ = false;
  bool imageMuxer_ = false;    // pictures: one file, or one per frame
  bool toStdout_ = false;      // path "-": no temporary, nothing to move or remove
  bool forPlayers_ = false;    // standard output, no --codec: over the background, 4:2:0
  bool headerWritten_ = false;
  bool finished_ = false;
  bool sequence_ = false;      // an image sequence: the temporary is a folder
  std::string tempPath_;       // the temporary file, or the temporary folder
  RemovedOnSecondStop tempMark_;  // tempPath_, for a second Ctrl-C
  // Standard output, held back until the first frame: a run stopped or failed before it
  // sends nothing down a pipe.
  std::unique_ptr<HeldOutput> heldOutput_;
  std::string codecName_;
  std::vector<std::string> notes_;
  int64_t framesWritten_ = 0;
  // Timing: frames keep their own times where the format holds them, else they are
  // placed on the nominal rate's grid, repeated over gaps and dropped where two meet.
  enum class Timing { kOwnTimes, kGrid, kInOrder } timing_ = Timing::kInOrder;
  int64_t nextPts_ = INT64_MIN;  // the earliest encoder time the next frame may take
  int64_t endPts_ = 0;           // when the last frame written ends
  std::vector<std::pair<int64_t, int64_t>> durations_;  // encoder pts -> duration, in flight
  int64_t dropped_ = 0;
  int64_t firstPts_ = INT64_MIN;  // encoder times: of the first frame sent
  int64_t longestFrame_ = 1;      // the longest frame sent
  int64_t lastDts_ = INT64_MIN;   // of the last packet written
};

// FFmpeg's text for an error code.
std::string AvErrorText(int code);

// The swscale colour matrix for a stream's colour space; untagged streams get what players
// assume for their height.
int SwsColourspaceFor(int colourspace, int height);

}  // namespace vellicor::cli
