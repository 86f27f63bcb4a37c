// Audio that the output format cannot hold as it is (AAC in .webm, Vorbis in .mov): decoded
// and encoded again with the format's usual audio codec, as the ffmpeg program does.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
}

namespace vellicor::cli {

class AudioTranscoder {
 public:
  // Adds a stream to `output` (before its header is written) that carries `input`'s sound
  // in the codec `codecId` (an AVCodecID). Throws MediaError when that cannot be done.
  AudioTranscoder(const AVStream* input, int codecId, AVFormatContext* output);
  ~AudioTranscoder();
  AudioTranscoder(const AudioTranscoder&) = delete;
  AudioTranscoder& operator=(const AudioTranscoder&) = delete;

  const std::string& encoderName() const { return encoderName_; }

  // One packet of the input stream, its times in the input stream's time base. Consumed.
  void Write(AVPacket* packet);
  // Encodes what the decoder, the resampler and the encoder still hold.
  void Finish();

 private:
  void Open(const AVStream* input, int codecId);
  void Release();
  void Decoded(const AVFrame* frame);  // into the encoder's sample format, rate and layout
  void EncodeFull(bool last);          // the queued samples, a frame at a time
  void Encode(AVFrame* frame);         // and writes what comes out

  AVFormatContext* output_;
  AVStream* stream_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVAudioFifo* queue_ = nullptr;       // converted samples waiting for a full frame
  AVFrame* decoded_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t nextPts_ = INT64_MIN;        // of the next encoded sample, in 1 / sample rate
  std::string encoderName_;
};

}  // namespace vellicor::cli
