/*
 * Turns one audio stream into another codec: packets are decoded, resampled to what the encoder
 * takes, queued, cut into frames of the encoder's size, encoded and interleaved into the output.
 * The constructor opens both codecs and adds the output stream; Write then takes the packets one
 * by one, and Finish runs once after the last to drain the stages in the order the sound passes
 * through them. The resampler is made only when the first frame is decoded, which also sets the
 * starting time. From there nextPts_ counts time in samples.
 */
#include "apps/vellicor/media/AudioTranscoder.h"

#include <algorithm>
#include <cstdlib>

#include "apps/vellicor/media/Media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace vellicor::cli {

namespace {

// The rate nearest the input's among those the encoder takes (Opus: 48 kHz and fractions).
int ChooseRate(const AVCodec* codec, int wanted) {
  // A rate of 0 would otherwise pick the lowest rate in the list, or stay 0 where the encoder has
  // no list.
  if (wanted <= 0) wanted = 48000;
  if (!codec->supported_samplerates) return wanted;
  int best = 0;
  // The list ends with a 0. For 44100 among 48000 and 24000 the distances are 3900 and 20100, so
  // 48000 wins; on a tie the earlier entry stays.
  for (const int* r = codec->supported_samplerates; *r; ++r)
    if (!best || std::abs(*r - wanted) < std::abs(best - wanted)) best = *r;
  return best ? best : wanted;
}

AVSampleFormat ChooseSampleFormat(const AVCodec* codec, AVSampleFormat wanted) {
  if (!codec->sample_fmts) return wanted;
  for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == wanted) return wanted;
  // Any listed format will do, since the resampler converts to whatever the encoder was opened
  // with.
  return codec->sample_fmts[0];
}

// The input's layout, or one that names its channels when it only counts them.
void NamedLayout(const AVChannelLayout& from, AVChannelLayout* to) {
  // A check result of 0 means the layout is invalid. A bare count of 2 becomes stereo, and a count
  // of 0 is taken as 2 channels.
  if (from.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&from) == 0)
    av_channel_layout_default(to, from.nb_channels > 0 ? from.nb_channels : 2);
  else
    av_channel_layout_copy(to, &from);
}

// The input's layout where the encoder takes it, else one of as many channels, else its first.
void ChooseLayout(const AVCodec* codec, const AVChannelLayout& wanted, AVChannelLayout* out) {
  if (!codec->ch_layouts) {
    av_channel_layout_copy(out, &wanted);
    return;
  }
  const AVChannelLayout* same = nullptr;
  for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
    if (av_channel_layout_compare(l, &wanted) == 0) {
      av_channel_layout_copy(out, l);
      return;
    }
    // Only remembered, not returned, because an exact match may still follow later in the list.
    if (!same && l->nb_channels == wanted.nb_channels) same = l;
  }
  av_channel_layout_copy(out, same ? same : codec->ch_layouts);
}

bool OutOfMemory(int err) { return err == AVERROR(ENOMEM); }

}  // namespace

AudioTranscoder::AudioTranscoder(const AVStream* input, int codecId, AVFormatContext* output)
    : output_(output) {
  // A constructor that throws never gets its destructor run, so whatever Open had already
  // allocated is freed here.
  try {
    Open(input, codecId);
  } catch (...) {
    Release();
    throw;
  }
}

AudioTranscoder::~AudioTranscoder() { Release(); }

void AudioTranscoder::Release() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  av_frame_free(&decoded_);
  // The fifo is freed by value, so its pointer is cleared by hand; the other calls take the
  // pointer's address and null it themselves. stream_ is not freed, as it belongs to output_.
  if (queue_) av_audio_fifo_free(queue_);
  queue_ = nullptr;
  swr_free(&resampler_);
  avcodec_free_context(&encoder_);
  avcodec_free_context(&decoder_);
}

void AudioTranscoder::Open(const AVStream* input, int codecId) {
  std::string inName = avcodec_get_name(input->codecpar->codec_id);
  const AVCodec* decoding = avcodec_find_decoder(input->codecpar->codec_id);
  if (!decoding) throw MediaError("there is no decoder for the " + inName + " audio");
  decoder_ = avcodec_alloc_context3(decoding);
  if (!decoder_) throw MediaError("out of memory opening the audio decoder");
  avcodec_parameters_to_context(decoder_, input->codecpar);
  // Tells the decoder the unit of the packet times; Decoded converts the first frame's timestamp
  // from this same base.
  decoder_->pkt_timebase = input->time_base;
  int err = avcodec_open2(decoder_, decoding, nullptr);
  if (err < 0) throw MediaError("cannot decode the " + inName + " audio: " + AvErrorText(err));

  AVCodecID id = static_cast<AVCodecID>(codecId);
  const AVCodec* encoding = avcodec_find_encoder(id);
  if (!encoding) throw MediaError(std::string("there is no encoder for ") + avcodec_get_name(id));
  encoder_ = avcodec_alloc_context3(encoding);
  if (!encoder_) throw MediaError("out of memory opening the audio encoder");
  encoder_->sample_rate = ChooseRate(encoding, decoder_->sample_rate);
  encoder_->sample_fmt = ChooseSampleFormat(encoding, decoder_->sample_fmt);
  AVChannelLayout layout{};
  NamedLayout(decoder_->ch_layout, &layout);
  ChooseLayout(encoding, layout, &encoder_->ch_layout);
  av_channel_layout_uninit(&layout);
  // One tick is one sample, which lets EncodeFull advance the time by simply adding the sample
  // count.
  encoder_->time_base = AVRational{1, encoder_->sample_rate};
  // Has to be set before avcodec_open2, because the encoder decides while opening whether its
  // headers go into extradata, from where they are copied to the stream below.
  if (output_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  err = avcodec_open2(encoder_, encoding, nullptr);
  if (err < 0)
    throw MediaError(std::string("cannot open the audio encoder ") + encoding->name + ": " +
                     AvErrorText(err));
  encoderName_ = encoding->name;

  stream_ = avformat_new_stream(output_, nullptr);
  if (!stream_) throw MediaError("out of memory opening the audio encoder");
  avcodec_parameters_from_context(stream_->codecpar, encoder_);
  // Only a request: the muxer may choose another base when the header is written, so Encode
  // rescales each packet to the stream's base of that moment.
  stream_->time_base = encoder_->time_base;
  stream_->disposition = input->disposition;
  av_dict_copy(&stream_->metadata, input->metadata, 0);

  // 4096 samples per channel is a starting size; the fifo grows when a write needs more.
  queue_ = av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, 4096);
  decoded_ = av_frame_alloc();
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!queue_ || !decoded_ || !frame_ || !packet_)
    throw MediaError("out of memory opening the audio encoder");
}

void AudioTranscoder::Write(AVPacket* packet) {
  int err = avcodec_send_packet(decoder_, packet);
  av_packet_unref(packet);
  // A damaged packet is skipped, as for the video.
  if (OutOfMemory(err)) throw MediaError("out of memory decoding the audio");
  // One packet may give several frames or none, so the decoder is read until it has no more to
  // give.
  while (avcodec_receive_frame(decoder_, decoded_) == 0) {
    Decoded(decoded_);
    av_frame_unref(decoded_);
  }
  EncodeFull(false);
}

void AudioTranscoder::Decoded(const AVFrame* frame) {
  if (!resampler_) {
    AVChannelLayout from{};
    NamedLayout(frame->ch_layout, &from);
    int err = swr_alloc_set_opts2(&resampler_, &encoder_->ch_layout, encoder_->sample_fmt,
                                  encoder_->sample_rate, &from,
                                  static_cast<AVSampleFormat>(frame->format), frame->sample_rate,
                                  0, nullptr);
    av_channel_layout_uninit(&from);
    if (err >= 0) err = swr_init(resampler_);
    if (err < 0) throw MediaError("cannot convert the audio for " + encoderName_ + ": " + AvErrorText(err));
    // The sound starts where its first sample is, so it stays with the frames.
    int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                 : frame->pts != AV_NOPTS_VALUE                  ? frame->pts
                                                                 : 0;
    // Only the first frame's time is read. A start of 500 in a base of 1/1000 becomes 24000 at 48
    // kHz, and later times follow from the samples encoded.
    nextPts_ = av_rescale_q(ts, decoder_->pkt_timebase, encoder_->time_base);
  }
  // Null input drains what the resampler holds back.
  int room = swr_get_out_samples(resampler_, frame ? frame->nb_samples : 0);
  // room is an upper bound that includes samples held back earlier, so swr_convert may return
  // fewer and only those n are queued.
  if (room <= 0) return;
  uint8_t** samples = nullptr;
  int err = av_samples_alloc_array_and_samples(&samples, nullptr, encoder_->ch_layout.nb_channels,
                                               room, encoder_->sample_fmt, 0);
  if (err < 0) throw MediaError("out of memory converting the audio");
  int n = swr_convert(resampler_, samples, room,
                      frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                      frame ? frame->nb_samples : 0);
  // A short write becomes an error code instead of a throw, so that both allocations below are
  // freed first. All planes live in the block at samples[0]; the pointer array is the other
  // allocation.
  if (n > 0 && av_audio_fifo_write(queue_, reinterpret_cast<void**>(samples), n) < n) n = -1;
  av_freep(&samples[0]);
  av_freep(&samples);
  if (n < 0) throw MediaError("cannot convert the audio for " + encoderName_);
}

void AudioTranscoder::EncodeFull(bool last) {
  bool anySize = encoder_->frame_size <= 0 ||
                 (encoder_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  // An encoder with a fixed size must get exactly that many samples a frame; the others accept any
  // count, and 1024 is used for them.
  int size = anySize ? 1024 : encoder_->frame_size;
  for (;;) {
    int queued = av_audio_fifo_size(queue_);
    // With 2500 samples queued and a size of 1024, two frames go out and 452 samples wait for the
    // next packet. When last is set they go out as a third, shorter frame, which fixed-size
    // encoders accept only at the very end.
    if (queued == 0 || (queued < size && !last)) return;
    int n = std::min(size, queued);
    frame_->nb_samples = n;
    frame_->format = encoder_->sample_fmt;
    frame_->sample_rate = encoder_->sample_rate;
    av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout);
    // The buffer is allocated anew for each frame, from the fields set above, because the encoder
    // may still hold a reference to the one before.
    if (av_frame_get_buffer(frame_, 0) < 0) throw MediaError("out of memory encoding the audio");
    av_audio_fifo_read(queue_, reinterpret_cast<void**>(frame_->extended_data), n);
    frame_->pts = nextPts_;
    nextPts_ += n;
    Encode(frame_);
    av_frame_unref(frame_);
  }
}

void AudioTranscoder::Encode(AVFrame* frame) {
  // A null frame starts the encoder's draining, after which it takes no more sound.
  int err = avcodec_send_frame(encoder_, frame);
  if (err < 0 && err != AVERROR_EOF)
    throw MediaError("cannot encode the audio as " + encoderName_ + ": " + AvErrorText(err));
  for (;;) {
    err = avcodec_receive_packet(encoder_, packet_);
    // EAGAIN means the encoder wants another frame first, EOF that it is fully drained. Packets
    // need not match frames one to one, hence the loop.
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
    if (err < 0) throw MediaError("cannot encode the audio as " + encoderName_ + ": " + AvErrorText(err));
    av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    // Takes over the packet's reference and leaves packet_ blank, ready for the next receive.
    err = av_interleaved_write_frame(output_, packet_);
    if (err < 0) throw MediaError("cannot write the audio: " + AvErrorText(err));
  }
}

void AudioTranscoder::Finish() {
  // A null packet makes the decoder give up the frames it was still holding.
  avcodec_send_packet(decoder_, nullptr);
  while (avcodec_receive_frame(decoder_, decoded_) == 0) {
    Decoded(decoded_);
    av_frame_unref(decoded_);
  }
  // Without a single decoded frame there is no resampler, and Decoded would read the null frame to
  // set one up.
  if (resampler_) Decoded(nullptr);
  // The queue's remainder has to go in before the null frame below closes the encoder.
  EncodeFull(true);
  Encode(nullptr);
}

}  // namespace vellicor::cli
