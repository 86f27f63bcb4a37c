// Encoding: the format from the output name, an encoder that keeps alpha where the
// format has one, paint composited over a background where it has none, copied audio,
// and a temporary name until the output is complete.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "apps/vellicor/media/Media.h"

#include "apps/vellicor/media/AudioTranscoder.h"
#include "apps/vellicor/media/Threads.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace fs = std::filesystem;

namespace vellicor::cli {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The encoder of each container whose usual one would drop alpha: also used when the paint
// is laid over a background, so that --background does not turn .mov or .mkv lossy.
// Ut Video in .mkv and .avi, not FFV1: FFmpeg 5.1's FFV1 encoder clears and keeps room for
// the largest frame it could ever write (148 bytes a pixel, 1.2 GB at 4K) on the first
// frame, which the painter waits for. Measured at 1080p on painted frames with alpha
// (bench/tool/formats.sh, and ffmpeg alone): Ut Video takes 27 ms of CPU a frame against
// FFV1's 91, writes 1.34 times FFV1's bytes (1.46 with FFV1's range coder, which takes
// 131 ms), and the whole run's peak is 160 bytes a pixel against 287.
const char* OwnEncoderFor(const char* formatName) {
  std::string name = formatName;
  if (name == "mov") return "prores_ks";
  if (name == "matroska") return "utvideo";
  if (name == "avi") return "utvideo";
  if (name == "webm") return "libvpx-vp9";
  return nullptr;
}

bool Usable(AVPixelFormat format, bool oddSize) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (!desc || !sws_isSupportedOutput(format)) return false;
  if (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))
    return false;
  // Odd sizes cannot be stored with subsampled chroma.
  if (oddSize && (desc->log2_chroma_w || desc->log2_chroma_h)) return false;
  return true;
}

// The formats of the QuickTime family, .mp4 among them.
bool MovFamily(const AVOutputFormat* format) {
  const std::string name = format->name;
  return name == "mp4" || name == "mov" || name == "3gp" || name == "3g2" || name == "ipod" ||
         name == "ismv" || name == "f4v" || name == "psp";
}

// Planar RGB is the alpha-first bytes put apart, which is done here: swscale's conversion
// into planar RGB with alpha rounds a few alpha values one up (FFmpeg 5.1: 408 of 6 million
// on painted 1080p frames), and a lossless format must give back the painted bytes.
bool SplitIntoPlanes(const ArgbFrame& pixels, AVFrame& frame) {
  const bool alpha = frame.format == AV_PIX_FMT_GBRAP;
  if (!alpha && frame.format != AV_PIX_FMT_GBRP) return false;
  for (int y = 0; y < frame.height; ++y) {
    const uint8_t* p = pixels.Row(y);
    uint8_t* g = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
    uint8_t* b = frame.data[1] + static_cast<ptrdiff_t>(y) * frame.linesize[1];
    uint8_t* r = frame.data[2] + static_cast<ptrdiff_t>(y) * frame.linesize[2];
    for (int x = 0; x < frame.width; ++x, p += 4) {
      r[x] = p[1];
      g[x] = p[2];
      b[x] = p[3];
    }
    if (alpha) {
      p = pixels.Row(y);
      uint8_t* a = frame.data[3] + static_cast<ptrdiff_t>(y) * frame.linesize[3];
      for (int x = 0; x < frame.width; ++x, p += 4) a[x] = p[0];
    }
  }
  return true;
}

bool HasAlpha(AVPixelFormat format) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  return desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// FFV1 cuts each frame into this many slices, coded independently: the bytes depend on
// the count, never on the threads that code them.
constexpr int kFfv1Slices = 12;

// FFV1 codes a frame only when it is sent, on the writer's thread and its slice threads
// (ThreadBudget::heavyEncoder): about 90 ms of work a 1080p frame.

}  // namespace

// What the muxer writes to standard output before the first frame: the header, and audio
// interleaved ahead of the video. A run that ends before its first frame writes nothing.
struct HeldOutput {
  std::string bytes;
  bool holding = true;
  static constexpr int kBufferSize = 1 << 15;
};

namespace {

int WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using AvioBytes = const uint8_t*;
#else
using AvioBytes = uint8_t*;
#endif

int WriteToStdout(void* opaque, AvioBytes data, int size) {
  auto* held = static_cast<HeldOutput*>(opaque);
  if (held->holding) {
    held->bytes.append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    return size;
  }
  const int err = WriteAll(STDOUT_FILENO, data, static_cast<size_t>(size));
  return err < 0 ? err : size;
}

}  // namespace

Background ParseBackground(const std::string& text) {
  Background bg;
  if (text == "black") return bg;
  if (text == "white") {
    bg.red = bg.green = bg.blue = 255;
    return bg;
  }
  if (text == "source") {
    bg.kind = Background::kSource;
    return bg;
  }
  if (text.size() == 7 && text[0] == '#') {
    int d[6];
    bool ok = true;
    for (int i = 0; i < 6; ++i) ok = ok && (d[i] = HexDigit(text[i + 1])) >= 0;
    if (ok) {
      bg.red = static_cast<uint8_t>(d[0] * 16 + d[1]);
      bg.green = static_cast<uint8_t>(d[2] * 16 + d[3]);
      bg.blue = static_cast<uint8_t>(d[4] * 16 + d[5]);
      return bg;
    }
  }
  throw MediaError("background '" + text + "' is not black, white, source or #RRGGBB");
}

MediaWriter::MediaWriter(const WriterSetup& setup) : setup_(setup) {
  // A constructor that throws runs no destructor: remove and release what was made.
  try {
    Open();
  } catch (...) {
    Release();
    throw;
  }
}

void MediaWriter::Open() {
  ChooseFormat();
  const AVCodec* codec = ChooseEncoder();
  int pixelFormat = ChoosePixelFormat(codec);
  OpenEncoder(codec, pixelFormat);
  std::string url = MakeTemporary();
  AddStreams(url);
  WriteHeader(url);
  PrepareConversion();
}

void MediaWriter::ChooseFormat() {
  const std::string& path = setup_.path;
  toStdout_ = path == "-";
  if (!setup_.format.empty()) {
    outputFormat_ = av_guess_format(setup_.format.c_str(), nullptr, nullptr);
    if (!outputFormat_)
      throw MediaError("there is no output format '" + setup_.format +
                       "' (ffmpeg -muxers lists them)");
  } else if (toStdout_) {
    throw MediaError("writing to standard output (-) needs a format: add --format NAME, "
                     "for example --format matroska");
  } else {
    outputFormat_ = av_guess_format(nullptr, path.c_str(), nullptr);
    if (!outputFormat_)
      throw MediaError("cannot tell the output format from the name '" + path +
                       "': use an extension such as .mp4, .mkv, .mov or .png");
  }
  imageMuxer_ = std::strcmp(outputFormat_->name, "image2") == 0;
  sequence_ = imageMuxer_ && !toStdout_ && av_filename_number_test(path.c_str());
}

// Asked for by name, else our choice for the container, else the format's own.
const AVCodec* MediaWriter::ChooseEncoder() {
  const AVOutputFormat* ofmt = outputFormat_;
  const std::string& path = setup_.path;
  const AVCodec* codec = nullptr;
  if (!setup_.codec.empty()) {
    codec = avcodec_find_encoder_by_name(setup_.codec.c_str());
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
      throw MediaError("there is no video encoder '" + setup_.codec + "'");
  }
  // Down a pipe goes what the next program encodes as players want it: the paint over the
  // background, in 4:2:0, kept lossless on the way (ffmpeg turns RGB into 4:4:4 H.264, which
  // players refuse, and drops alpha, which leaves the paint over black). --codec names
  // another encoder, and then the usual rules hold: alpha where it keeps it.
  forPlayers_ = toStdout_ && setup_.codec.empty();
  if (!codec && forPlayers_ && avformat_query_codec(ofmt, AV_CODEC_ID_UTVIDEO, FF_COMPLIANCE_NORMAL) == 1)
    codec = avcodec_find_encoder(AV_CODEC_ID_UTVIDEO);
  if (!codec) {
    if (const char* name = OwnEncoderFor(ofmt->name)) codec = avcodec_find_encoder_by_name(name);
  }
  if (!codec) {
    AVCodecID id = av_guess_codec(ofmt, nullptr, path.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
    if (id == AV_CODEC_ID_NONE)
      throw MediaError("the format of '" + path + "' (" + ofmt->name + ") holds no video");
    codec = avcodec_find_encoder(id);
    if (!codec)
      throw MediaError("no encoder for " + std::string(avcodec_get_name(id)) + ", the video of " +
                       ofmt->name + " files");
  }
  codecName_ = codec->name;
  return codec;
}

// The least lossy format with alpha when we keep alpha; otherwise, for lossy encoders,
// 4:2:0 as every player expects, an odd size padded to even for it (players refuse the
// 4:4:4 H.264 that would keep it).
int MediaWriter::ChoosePixelFormat(const AVCodec* codec) {
  const VideoInfo& video = setup_.video;
  bool odd = (video.width | video.height) & 1;
  std::vector<AVPixelFormat> withAlpha, without;
  if (codec->pix_fmts) {
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
      if (!Usable(*f, odd)) continue;
      (HasAlpha(*f) ? withAlpha : without).push_back(*f);
    }
  } else {
    withAlpha.push_back(AV_PIX_FMT_RGBA);
    without.push_back(AV_PIX_FMT_RGB24);
  }
  AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
  keepAlpha_ = !setup_.forceBackground && !forPlayers_ && !withAlpha.empty();
  if (keepAlpha_) {
    withAlpha.push_back(AV_PIX_FMT_NONE);
    pixelFormat = avcodec_find_best_pix_fmt_of_list(withAlpha.data(), AV_PIX_FMT_ARGB, 1, nullptr);
  } else {
    const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id);
    bool lossy = desc && (desc->props & AV_CODEC_PROP_LOSSY);
    if ((lossy || forPlayers_) && codec->pix_fmts)
      for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (pixelFormat == AV_PIX_FMT_NONE && Usable(*f, false) &&
            (*f == AV_PIX_FMT_YUV420P || *f == AV_PIX_FMT_YUVJ420P))
          pixelFormat = *f;
    // Uncompressed frames down a pipe (y4m, say) as the next encoder takes them.
    if (forPlayers_ && !codec->pix_fmts) pixelFormat = AV_PIX_FMT_YUV420P;
    if (pixelFormat != AV_PIX_FMT_NONE) {
      padded_ = odd;
    } else {
      if (without.empty())  // only alpha formats: store them opaque
        without = withAlpha;
      if (without.empty())
        throw MediaError("the encoder " + codecName_ + " cannot store frames of " +
                         std::to_string(video.width) + "x" + std::to_string(video.height));
      without.push_back(AV_PIX_FMT_NONE);
      pixelFormat = avcodec_find_best_pix_fmt_of_list(without.data(), AV_PIX_FMT_RGB24, 0, nullptr);
    }
  }
  width_ = padded_ ? (video.width + 1) & ~1 : video.width;
  height_ = padded_ ? (video.height + 1) & ~1 : video.height;
  if (padded_)
    notes_.push_back("frames of " + std::to_string(video.width) + "x" +
                     std::to_string(video.height) + " are written as " + std::to_string(width_) +
                     "x" + std::to_string(height_) + ", the edge repeated: players cannot play "
                     "4:2:0 video of an odd size (.mkv or .mov keep the size)");
  codecName_ += std::string(" ") + av_get_pix_fmt_name(pixelFormat);
  return pixelFormat;
}

void MediaWriter::OpenEncoder(const AVCodec* codec, int pixelFormat) {
  const VideoInfo& video = setup_.video;
  encoder_ = avcodec_alloc_context3(codec);
  if (!encoder_) throw MediaError("out of memory opening the encoder");
  encoder_->width = width_;
  encoder_->height = height_;
  encoder_->pix_fmt = static_cast<AVPixelFormat>(pixelFormat);
  ChooseTiming();
  encoder_->sample_aspect_ratio = AVRational{video.sampleAspect.num, video.sampleAspect.den};
  const bool heavy = codec->id == AV_CODEC_ID_FFV1 || codec->id == AV_CODEC_ID_PNG;
  encoder_->thread_count = heavy ? Threads().heavyEncoder : Threads().encoder;
  TagColours();
  if (outputFormat_->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  AVDictionary* codecOptions = nullptr;
  const bool quality = !setup_.crf.empty() || !setup_.bitrate.empty();
  if (codec->name == std::string("libx264") || codec->name == std::string("libx264rgb")) {
    // At a fixed CRF, x264's presets on painted 1080p frames (60 frames, 4 threads, PSNR
    // and SSIM against the painted frames): medium 117 ms of CPU a frame, 45.9 dB, 0.9853;
    // veryfast at CRF 17 42 ms, 46.0 dB, 0.9859, for 13 % more bytes; superfast at CRF 20
    // 23 ms for 28 % more. veryfast at 17 gives medium's picture for a third of its work;
    // the tool's .mp4 went from 18.9 to 51.9 frames a second at 1080p on 15 cores.
    if (setup_.preset.empty()) av_dict_set(&codecOptions, "preset", "veryfast", 0);
    if (!quality) av_dict_set(&codecOptions, "crf", "17", 0);
    // The look-ahead in step with the encoding threads: the same bytes, and 14 bytes a pixel
    // less at the peak (x264's frames in flight are most of an .mp4 run's memory beside
    // the painter's).
    av_dict_set(&codecOptions, "x264-params", "sync-lookahead=0", 0);
  } else if (codec->name == std::string("prores_ks")) {
    // 4444 for full chroma, alpha or not (painted over a background); HQ is 4:2:2.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(encoder_->pix_fmt);
    av_dict_set(&codecOptions, "profile", desc && desc->log2_chroma_w == 0 ? "4444" : "hq", 0);
    // The finest quantiser outright: its rate control searched its way to the same one on
    // painted 1080p frames (the same bytes) for 3.6 times the work, 301 ms of CPU a frame
    // against 84.
    encoder_->flags |= AV_CODEC_FLAG_QSCALE;
    encoder_->global_quality = FF_QP2LAMBDA * 1;
  } else if (codec->id == AV_CODEC_ID_UTVIDEO) {
    // The median prediction: 8 % fewer bytes than the default left one, at its speed.
    av_dict_set(&codecOptions, "pred", "median", 0);
  } else if (codec->id == AV_CODEC_ID_FFV1) {
    // Version 3 with slices, so that the encoder's threads share each frame.
    av_dict_set(&codecOptions, "level", "3", 0);
    av_dict_set(&codecOptions, "slices", std::to_string(kFfv1Slices).c_str(), 0);
    av_dict_set(&codecOptions, "slicecrc", "1", 0);
  } else if (codec->name == std::string("libvpx-vp9")) {
    if (!quality) av_dict_set(&codecOptions, "crf", "30", 0);
    if (setup_.bitrate.empty()) av_dict_set(&codecOptions, "b", "0", 0);
    // On painted 1080p frames with alpha (20 frames, 3 threads): rows coded in parallel and
    // speed 2 take 5.0 s of CPU against 7.5 for 1.4 % fewer bytes at the same PSNR; no
    // frames held back for look-ahead (it wrote the same bytes at 25, 10, 5 and 0 frames)
    // takes ffmpeg's peak from 316 to 212 bytes a pixel.
    av_dict_set(&codecOptions, "row-mt", "1", 0);
    av_dict_set(&codecOptions, "cpu-used", "2", 0);
    av_dict_set(&codecOptions, "lag-in-frames", "0", 0);
  } else if (codec->name == std::string("libx265") && av_log_get_level() < AV_LOG_WARNING) {
    // It writes to the terminal itself: quiet unless FFmpeg's own messages are wanted.
    av_dict_set(&codecOptions, "x265-params", "log-level=error", 0);
  } else if (codec->name == std::string("libsvtav1") && av_log_get_level() < AV_LOG_WARNING) {
    setenv("SVT_LOG", "1", 0);  // errors only, as above; the user's own setting wins
  } else if (codec->id == AV_CODEC_ID_MPEG4 || codec->id == AV_CODEC_ID_MPEG2VIDEO ||
             codec->id == AV_CODEC_ID_MJPEG) {
    // Constant quality; the default bit rate blurs the strokes away.
    if (!quality) {
      encoder_->flags |= AV_CODEC_FLAG_QSCALE;
      encoder_->global_quality = FF_QP2LAMBDA * 3;
    }
  }
  try {
    SetQualityOptions(codec, &codecOptions);
  } catch (...) {
    av_dict_free(&codecOptions);
    throw;
  }
  int err = avcodec_open2(encoder_, codec, &codecOptions);
  av_dict_free(&codecOptions);
  if (err < 0)
    throw MediaError("cannot open the encoder " + codecName_ + " for '" + setup_.path +
                     "': " + AvErrorText(err) +
                     (setup_.preset.empty() ? std::string()
                                            : " (is '" + setup_.preset + "' one of its presets? "
                                              "ffmpeg -h encoder=" + codec->name + " lists them)"));
}

// --crf, --preset and --bitrate, as ffmpeg's -crf, -preset and -b:v: each where the encoder
// has it, else a message that says so (a lossless encoder has none of them).
void MediaWriter::SetQualityOptions(const AVCodec* codec, AVDictionary** options) {
  auto has = [&](const char* name) {
    // The options of a context of the encoder, before one is made.
    const AVClass* own = codec->priv_class;
    return own != nullptr &&
           av_opt_find2(&own, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ, nullptr) != nullptr;
  };
  auto refuse = [&](const char* option) {
    const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id);
    const bool lossless = desc != nullptr && !(desc->props & AV_CODEC_PROP_LOSSY);
    return MediaError(std::string("the encoder ") + codec->name + " takes no " + option +
                      (lossless ? ": it is lossless" : "") +
                      " (--codec names another, such as libx264)");
  };
  if (!setup_.crf.empty()) {
    if (has("crf")) {
      av_dict_set(options, "crf", setup_.crf.c_str(), 0);
    } else if (codec->id == AV_CODEC_ID_MPEG4 || codec->id == AV_CODEC_ID_MPEG2VIDEO ||
               codec->id == AV_CODEC_ID_MPEG1VIDEO || codec->id == AV_CODEC_ID_MJPEG) {
      // Their constant quality is the quantiser, 1 to 31, as ffmpeg's -q:v.
      encoder_->flags |= AV_CODEC_FLAG_QSCALE;
      encoder_->global_quality =
          static_cast<int>(FF_QP2LAMBDA * std::clamp(std::atof(setup_.crf.c_str()), 1.0, 31.0));
    } else {
      throw refuse("--crf");
    }
  }
  if (!setup_.preset.empty()) {
    const std::string& preset = setup_.preset;
    if (has("preset")) {
      av_dict_set(options, "preset", preset.c_str(), 0);
    } else if (has("deadline")) {
      // libvpx's speed against size is its deadline. On 30 painted 1080p frames with alpha
      // (CRF 30, 4 threads) "realtime" at speed 6 encodes at 40 frames a second against 11
      // for the default "good" at speed 2, for 30 % more bytes and 0.3 dB less.
      if (preset != "good" && preset != "best" && preset != "realtime")
        throw MediaError("the encoder " + std::string(codec->name) + " takes --preset good, best or realtime, not '" +
                         preset + "'");
      av_dict_set(options, "deadline", preset.c_str(), 0);
      if (preset == "realtime") av_dict_set(options, "cpu-used", "6", 0);
    } else {
      throw refuse("--preset");
    }
  }
  if (!setup_.bitrate.empty()) {
    const AVCodecDescriptor* desc = avcodec_descriptor_get(codec->id);
    if (desc == nullptr || !(desc->props & AV_CODEC_PROP_LOSSY) || codec->id == AV_CODEC_ID_PRORES)
      throw refuse("--bitrate");
    if (av_opt_set(encoder_, "b", setup_.bitrate.c_str(), 0) < 0)
      throw MediaError("'" + setup_.bitrate + "' is not a bit rate (such as 4M or 2500k)");
  }
}

// Frames keep their own times (phones record at a varying rate) in every format that
// holds them: those that say they take any frame rate, and .mp4 and .mov, which hold
// them as well. Formats of one fixed rate get the nominal rate's grid; pictures are
// written in order.
void MediaWriter::ChooseTiming() {
  const VideoInfo& video = setup_.video;
  AVCodecID id = encoder_->codec_id;
  AVRational rate{video.frameRate.num, video.frameRate.den};
  // MPEG-1/2 know only a few rates; MPEG-4 and its kin count time in 16 bits.
  bool fixedRateCodec = id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO;
  bool shortTimeCodec = id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_H263 ||
                        id == AV_CODEC_ID_H263P || id == AV_CODEC_ID_FLV1 ||
                        id == AV_CODEC_ID_MSMPEG4V2 || id == AV_CODEC_ID_MSMPEG4V3 ||
                        id == AV_CODEC_ID_WMV1 || id == AV_CODEC_ID_WMV2;
  if (fixedRateCodec) {
    // The encoder's own list holds the NTSC rates exactly (30000/1001): take the one the
    // input's rate is, and reduce anything else to a small fraction the encoder can code.
    const AVRational* known = encoder_->codec->supported_framerates;
    const int nearest = known != nullptr ? av_find_nearest_q_idx(rate, known) : -1;
    if (nearest >= 0 && std::fabs(av_q2d(known[nearest]) / av_q2d(rate) - 1.0) < 1e-4) {
      rate = known[nearest];
    } else {
      rate = av_d2q(av_q2d(rate), 1001);
    }
  }
  if (shortTimeCodec) av_reduce(&rate.num, &rate.den, rate.num, rate.den, 65535);
  encoder_->framerate = rate;
  encoder_->time_base = av_inv_q(rate);

  const AVOutputFormat* ofmt = outputFormat_;
  const bool movFamily = MovFamily(ofmt);
  if (imageMuxer_ || (ofmt->flags & AVFMT_NOTIMESTAMPS)) {
    timing_ = Timing::kInOrder;
  } else if ((ofmt->flags & AVFMT_VARIABLE_FPS) || movFamily) {
    timing_ = Timing::kOwnTimes;
    AVRational own{video.timeBase.num, video.timeBase.den};
    bool fits = own.num > 0 && own.den > 0 && !fixedRateCodec &&
                (!shortTimeCodec || own.den <= 65535);
    if (fits) encoder_->time_base = own;
  } else {
    timing_ = Timing::kGrid;
  }
}

// YUV output says which matrix and range it was converted with, as players assume for
// its size unless told.
void MediaWriter::TagColours() {
  AVPixelFormat pixelFormat = encoder_->pix_fmt;
  const AVPixFmtDescriptor* outDesc = av_pix_fmt_desc_get(pixelFormat);
  yuv_ = outDesc && !(outDesc->flags & AV_PIX_FMT_FLAG_RGB) && outDesc->nb_components >= 3;
  swsColourspace_ = SwsColourspaceFor(AVCOL_SPC_UNSPECIFIED, encoder_->height);
  fullRange_ = pixelFormat == AV_PIX_FMT_YUVJ420P || pixelFormat == AV_PIX_FMT_YUVJ422P ||
               pixelFormat == AV_PIX_FMT_YUVJ444P;
  if (fullRange_) swsColourspace_ = SWS_CS_ITU601;  // JPEG's own convention
  if (!yuv_) return;
  bool hd = swsColourspace_ == SWS_CS_ITU709;
  encoder_->colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  encoder_->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
  encoder_->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
  encoder_->color_range = fullRange_ ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
}

// The temporary beside the final name: a folder for image sequences, else a file.
// Returns the name the muxer writes to. Standard output is written as it comes.
std::string MediaWriter::MakeTemporary() {
  if (toStdout_) return "pipe:1";
  const std::string& path = setup_.path;
  fs::path finalPath(path);
  fs::path dir = finalPath.parent_path();
  if (dir.empty()) dir = ".";
  if (sequence_) {
    std::string templ = (dir / ".vellicor-XXXXXX").string();
    if (!mkdtemp(templ.data()))
      throw MediaError("cannot write to '" + dir.string() + "': " + std::strerror(errno));
    tempPath_ = templ;
    tempMark_.Set(tempPath_, true);
    return (fs::path(tempPath_) / finalPath.filename()).string();
  }
  std::string hidden = ".";
  hidden += finalPath.filename().string();
  hidden += ".vellicor-XXXXXX";
  std::string templ = (dir / hidden).string();
  int fd = mkstemp(templ.data());
  if (fd < 0) throw MediaError("cannot write '" + path + "': " + std::strerror(errno));
  close(fd);
  tempPath_ = templ;
  tempMark_.Set(tempPath_, false);
  return tempPath_;
}

void MediaWriter::AddStreams(const std::string& url) {
  const std::string& path = setup_.path;
  const AVOutputFormat* ofmt = outputFormat_;
  int err = avformat_alloc_output_context2(&format_, ofmt, nullptr, url.c_str());
  if (err < 0 || !format_)
    throw MediaError("cannot write '" + path + "': " + AvErrorText(err));
  for (const auto& [key, value] : setup_.metadata)
    if (av_dict_set(&format_->metadata, key.c_str(), value.c_str(), 0) < 0)
      throw MediaError("out of memory opening '" + path + "'");
  videoStream_ = avformat_new_stream(format_, nullptr);
  if (!videoStream_) throw MediaError("out of memory opening '" + path + "'");
  avcodec_parameters_from_context(videoStream_->codecpar, encoder_);
  videoStream_->time_base = encoder_->time_base;
  videoStream_->avg_frame_rate = encoder_->framerate;
  videoStream_->r_frame_rate = encoder_->framerate;
  videoStream_->sample_aspect_ratio = encoder_->sample_aspect_ratio;
  AddAudioStreams();
}

// Each audio stream is copied where the format holds its codec and its players play it,
// else encoded again in the format's usual audio codec, as the ffmpeg program does; formats
// without sound leave it out.
bool MediaWriter::copiesAudio() const {
  for (const AVStream* out : audioOut_)
    if (out == nullptr) return false;
  return true;
}

void MediaWriter::AddAudioStreams() {
  const AVOutputFormat* ofmt = outputFormat_;
  for (const AVStream* in : setup_.audio) {
    const AVCodecID id = in->codecpar->codec_id;
    std::string codec = avcodec_get_name(id);
    int takes = avformat_query_codec(ofmt, id, FF_COMPLIANCE_NORMAL);
    // .mp4 holds Vorbis and Opus, but browsers, phones and QuickTime do not play them
    // there (nor does QuickTime in .mov): they become AAC.
    const bool unplayable = MovFamily(ofmt) && (id == AV_CODEC_ID_VORBIS || id == AV_CODEC_ID_OPUS);
    bool refuse = takes == 0 || (takes < 0 && ofmt->audio_codec == AV_CODEC_ID_NONE) || unplayable;
    AVStream* out = nullptr;
    std::unique_ptr<AudioTranscoder> transcoder;
    if (!refuse) {
      out = avformat_new_stream(format_, nullptr);
      if (!out) throw MediaError("out of memory opening '" + setup_.path + "'");
      avcodec_parameters_copy(out->codecpar, in->codecpar);
      out->codecpar->codec_tag = 0;
      out->time_base = in->time_base;
      out->disposition = in->disposition;
      av_dict_copy(&out->metadata, in->metadata, 0);
    } else if (ofmt->audio_codec == AV_CODEC_ID_NONE) {
      notes_.push_back("audio stream (" + codec + ") left out: " + ofmt->name +
                       " files hold no sound");
    } else {
      // The painting matters more than the sound: without an encoder it is left out.
      try {
        transcoder = std::make_unique<AudioTranscoder>(in, ofmt->audio_codec, format_);
        notes_.push_back("audio stream (" + codec + ") encoded again as " +
                         transcoder->encoderName() + ": " + ofmt->name + " files " +
                         (unplayable && takes != 0 ? "with " + codec + " do not play in most players"
                                     : "cannot hold " + codec));
      } catch (const MediaError& e) {
        notes_.push_back("audio stream (" + codec + ") left out: " + ofmt->name +
                         " files cannot hold it, and " + e.what());
      }
    }
    audioOut_.push_back(out);
    transcoders_.push_back(std::move(transcoder));
    audioInBase_.push_back({in->time_base.num, in->time_base.den});
  }
}

void MediaWriter::WriteHeader(const std::string& url) {
  const std::string& path = setup_.path;
  int err = 0;
  if (toStdout_ && !(outputFormat_->flags & AVFMT_NOFILE)) {
    // Not seekable, as a pipe is: the muxer writes as for one, and we hold its bytes.
    heldOutput_ = std::make_unique<HeldOutput>();
    auto* buffer = static_cast<unsigned char*>(av_malloc(HeldOutput::kBufferSize));
    if (buffer != nullptr)
      format_->pb = avio_alloc_context(buffer, HeldOutput::kBufferSize, 1, heldOutput_.get(),
                                       nullptr, WriteToStdout, nullptr);
    if (format_->pb == nullptr) {
      av_free(buffer);
      throw MediaError("out of memory opening standard output");
    }
  } else if (!(outputFormat_->flags & AVFMT_NOFILE)) {
    err = avio_open(&format_->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (err < 0) throw MediaError("cannot write '" + path + "': " + AvErrorText(err));
  }
  AVDictionary* muxOptions = nullptr;
  // One picture for the whole run: each frame replaces the last, so it ends as the last.
  if (imageMuxer_ && !sequence_) av_dict_set(&muxOptions, "update", "1", 0);
  err = avformat_write_header(format_, &muxOptions);
  av_dict_free(&muxOptions);
  if (err < 0 && toStdout_)
    throw MediaError(std::string("cannot write ") + outputFormat_->name +
                     " to standard output: " + AvErrorText(err) +
                     " (some formats need a file they can go back in, as .mp4 and .mov do; "
                     "matroska and nut do not)");
  if (err < 0) throw MediaError("cannot write '" + path + "': " + AvErrorText(err));
  headerWritten_ = true;
}

// The frame the encoder takes and the conversion into it from alpha-first pixels.
void MediaWriter::PrepareConversion() {
  const std::string& path = setup_.path;
  AVPixelFormat pixelFormat = encoder_->pix_fmt;
  frame_ = av_frame_alloc();
  spare_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!frame_ || !spare_ || !packet_) throw MediaError("out of memory opening '" + path + "'");
  frame_->format = pixelFormat;
  frame_->width = width_;
  frame_->height = height_;
  int err = av_frame_get_buffer(frame_, 0);
  if (err < 0) throw MediaError("out of memory opening '" + path + "'");

  if (!scaler_.Prepare(width_, height_, AV_PIX_FMT_ARGB, width_, height_, pixelFormat,
                       SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, Threads().scaler))
    throw MediaError(ConversionFailure(scaler_, std::string("frames to ") + av_get_pix_fmt_name(pixelFormat)));
  if (yuv_)
    sws_setColorspaceDetails(scaler_.context(), sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(swsColourspace_), fullRange_ ? 1 : 0, 0, 1 << 16,
                             1 << 16);
}

MediaWriter::~MediaWriter() { Release(); }

void MediaWriter::Release() {
  if (!finished_) Discard();
  transcoders_.clear();
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  av_frame_free(&spare_);
  avcodec_free_context(&encoder_);
  if (format_) {
    CloseOutput();
    avformat_free_context(format_);
    format_ = nullptr;
  }
}

void MediaWriter::CloseOutput() {
  if (!format_ || !format_->pb || (format_->oformat->flags & AVFMT_NOFILE)) return;
  if (heldOutput_) {
    av_freep(&format_->pb->buffer);
    avio_context_free(&format_->pb);
  } else {
    avio_closep(&format_->pb);
  }
}

void MediaWriter::Discard() {
  CloseOutput();
  if (!tempPath_.empty()) {
    std::error_code ignored;
    fs::remove_all(tempPath_, ignored);
    tempPath_.clear();
    tempMark_.Clear();
  }
}

void MediaWriter::Encode(AVFrame* frame) {
  auto failed = [&](int err) {
    return MediaError(err == AVERROR(ENOMEM) ? "out of memory encoding '" + setup_.path + "'"
                                             : "cannot encode '" + setup_.path + "': " + AvErrorText(err));
  };
  int err = avcodec_send_frame(encoder_, frame);
  if (err < 0 && err != AVERROR_EOF) throw failed(err);
  for (;;) {
    err = avcodec_receive_packet(encoder_, packet_);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
    if (err < 0) throw failed(err);
    // Encoders keep the frames' times but not always their durations; the last frame's
    // tells the container how long the video lasts.
    auto known = std::find_if(durations_.begin(), durations_.end(),
                              [&](const auto& d) { return d.first == packet_->pts; });
    if (known != durations_.end()) {
      if (packet_->duration <= 0) packet_->duration = known->second;
      durations_.erase(known);
    }
    MendDecodingTime(*packet_);
    av_packet_rescale_ts(packet_, encoder_->time_base, videoStream_->time_base);
    packet_->stream_index = videoStream_->index;
    err = av_interleaved_write_frame(format_, packet_);
    if (err < 0) throw MediaError("cannot write '" + setup_.path + "': " + AvErrorText(err));
  }
}

// libx265 (3.5) learns its B-frame delay from the frames that fill it, and a run that ends
// before leaves it unset: the first packets then carry whatever was in memory as their
// decoding times, which the muxer refuses ("Invalid argument": 13 two-frame runs in 19).
// A decoding time that cannot be (none, after the picture's time, not after the last one,
// or before the first frame by more than any encoder delays) is made the earliest that can:
// the first below the first frame's time by the encoder's delay, each next one tick later.
void MediaWriter::MendDecodingTime(AVPacket& packet) {
  if (packet.pts == AV_NOPTS_VALUE) return;
  constexpr int64_t kLongestDelay = 16;  // frames: the most B-frames any encoder puts in a row
  const bool possible = packet.dts != AV_NOPTS_VALUE && packet.dts <= packet.pts &&
                        (lastDts_ == INT64_MIN || packet.dts > lastDts_) &&
                        packet.dts >= firstPts_ - kLongestDelay * longestFrame_;
  if (!possible) {
    const int64_t earliest = lastDts_ == INT64_MIN ? firstPts_ - encoder_->has_b_frames : lastDts_ + 1;
    packet.dts = std::min(packet.pts, earliest);
  }
  lastDts_ = packet.dts;
}

// Paint over the background: straight alpha, rounded.
void MediaWriter::CompositeOverBackground(const ArgbFrame& painted, const ArgbFrame& source) {
  composite_.Resize(width_, height_);
  const Background& bg = setup_.background;
  for (int y = 0; y < painted.height; ++y) {
    const uint8_t* p = painted.Row(y);
    const uint8_t* s = source.Row(y);
    uint8_t* o = composite_.Row(y);
    for (int x = 0; x < painted.width; ++x, p += 4, s += 4, o += 4) {
      unsigned a = p[0], ia = 255 - a;
      unsigned b[3] = {bg.red, bg.green, bg.blue};
      if (bg.kind == Background::kSource)
        for (int c = 0; c < 3; ++c) b[c] = (s[c + 1] * s[0] + 127) / 255;
      o[0] = 255;
      for (int c = 0; c < 3; ++c) o[c + 1] = static_cast<uint8_t>((p[c + 1] * a + b[c] * ia + 127) / 255);
    }
  }
  // Padded to an even size: repeat the last column and row.
  if (width_ > painted.width)
    for (int y = 0; y < painted.height; ++y) {
      uint8_t* row = composite_.Row(y);
      std::memcpy(row + painted.width * 4, row + (painted.width - 1) * 4, 4);
    }
  if (height_ > painted.height)
    std::memcpy(composite_.Row(painted.height), composite_.Row(painted.height - 1),
                composite_.rowBytes());
}

void MediaWriter::WriteFrame(const ArgbFrame& painted, const ArgbFrame& source) {
  if (heldOutput_ && heldOutput_->holding) {
    // The first frame: what was held goes first, the rest as it comes.
    heldOutput_->holding = false;
    const std::string held = std::move(heldOutput_->bytes);
    const int err = WriteAll(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(held.data()), held.size());
    if (err < 0) throw MediaError("cannot write to standard output: " + AvErrorText(err));
  }
  int64_t pts = framesWritten_, duration = 1;
  if (timing_ != Timing::kInOrder) {
    AVRational from{setup_.video.timeBase.num, setup_.video.timeBase.den};
    pts = av_rescale_q(source.pts, from, encoder_->time_base);
    duration = std::max<int64_t>(1, av_rescale_q(source.duration, from, encoder_->time_base));
  }
  if (nextPts_ != INT64_MIN && pts < nextPts_) {
    // On a grid coarser than the input's times two frames can meet: the later one is
    // dropped, as the ffmpeg program does.
    ++dropped_;
    return;
  }
  // On a fixed rate the picture before stays on through a gap.
  if (timing_ == Timing::kGrid) RepeatLastUntil(pts);

  const ArgbFrame* pixels = &painted;
  if (!keepAlpha_) {
    CompositeOverBackground(painted, source);
    pixels = &composite_;
  }
  MakeFrameWritable();
  if (!SplitIntoPlanes(*pixels, *frame_) && !scaler_.Scale(pixels->pixels.data(), pixels->rowBytes(), *frame_))
    throw MediaError(ConversionFailure(scaler_, "frames for '" + setup_.path + "'"));
  EncodeAt(pts, timing_ == Timing::kGrid ? 1 : duration);
  endPts_ = pts + duration;
  ++framesWritten_;
}

// Encoders may keep the last frame sent (FFV1 does, to the next one), and the conversion
// then must not write into it. Two frames take turns instead of a copy of 8 MB a 1080p
// frame into a new buffer on every frame; the picture is written whole, so neither needs
// the other's content.
void MediaWriter::MakeFrameWritable() {
  if (av_frame_is_writable(frame_)) return;
  std::swap(frame_, spare_);
  if (av_frame_is_writable(frame_)) return;
  av_frame_unref(frame_);
  frame_->format = encoder_->pix_fmt;
  frame_->width = width_;
  frame_->height = height_;
  if (av_frame_get_buffer(frame_, 0) < 0)
    throw MediaError("out of memory writing '" + setup_.path + "'");
}

void MediaWriter::EncodeAt(int64_t pts, int64_t duration) {
  frame_->pts = pts;
  // A frame's length by its duration or by the step from the one before, whichever is longer.
  longestFrame_ = std::max({longestFrame_, duration, nextPts_ == INT64_MIN ? 1 : pts - nextPts_ + 1});
  if (firstPts_ == INT64_MIN) firstPts_ = pts;
  // The MPEG encoders take a fixed quantiser from each frame, not from the context: without
  // it they code every frame at their finest (as ffmpeg's -q:v does, it is set on both).
  if (encoder_->flags & AV_CODEC_FLAG_QSCALE) frame_->quality = encoder_->global_quality;
  durations_.emplace_back(pts, duration);
  Encode(frame_);
  nextPts_ = pts + 1;
}

void MediaWriter::RepeatLastUntil(int64_t pts) {
  if (framesWritten_ == 0) return;
  while (nextPts_ < pts) EncodeAt(nextPts_, 1);
}

void MediaWriter::WritePacket(AVPacket* packet) {
  int index = packet->stream_index;
  if (index >= 0 && index < static_cast<int>(transcoders_.size()) && transcoders_[index]) {
    transcoders_[index]->Write(packet);
    return;
  }
  AVStream* out = index >= 0 && index < static_cast<int>(audioOut_.size()) ? audioOut_[index] : nullptr;
  if (!out) {
    av_packet_unref(packet);
    return;
  }
  const Rational& in = audioInBase_[index];
  av_packet_rescale_ts(packet, AVRational{in.num, in.den}, out->time_base);
  packet->stream_index = out->index;
  int err = av_interleaved_write_frame(format_, packet);
  av_packet_unref(packet);
  if (err < 0) throw MediaError("cannot write '" + setup_.path + "': " + AvErrorText(err));
}

void MediaWriter::Finish() {
  if (timing_ == Timing::kGrid) RepeatLastUntil(endPts_);
  Encode(nullptr);
  for (auto& transcoder : transcoders_)
    if (transcoder) transcoder->Finish();
  int err = av_write_trailer(format_);
  if (err < 0) throw MediaError("cannot write '" + setup_.path + "': " + AvErrorText(err));
  if (heldOutput_) {
    avio_flush(format_->pb);
    err = format_->pb->error;
    CloseOutput();
    if (err < 0) throw MediaError("cannot write to standard output: " + AvErrorText(err));
  } else if (format_->pb && !(format_->oformat->flags & AVFMT_NOFILE)) {
    err = avio_closep(&format_->pb);
    if (err < 0) throw MediaError("cannot write '" + setup_.path + "': " + AvErrorText(err));
  }
  std::error_code ec;
  fs::path finalPath(setup_.path);
  if (toStdout_) {
    // Nothing to move: it has gone down the pipe.
  } else if (sequence_) {
    fs::path dir = finalPath.parent_path();
    if (dir.empty()) dir = ".";
    for (const auto& entry : fs::directory_iterator(tempPath_)) {
      fs::rename(entry.path(), dir / entry.path().filename(), ec);
      if (ec) throw MediaError("cannot write '" + (dir / entry.path().filename()).string() + "': " + ec.message());
    }
    fs::remove(tempPath_, ec);
  } else {
    // mkstemp made the file private; give it the permissions a new file gets.
    mode_t mask = umask(0);
    umask(mask);
    fs::permissions(tempPath_, static_cast<fs::perms>(0666 & ~mask), ec);
    fs::rename(tempPath_, finalPath, ec);
    if (ec) throw MediaError("cannot write '" + setup_.path + "': " + ec.message());
  }
  tempPath_.clear();
  tempMark_.Clear();
  finished_ = true;
}

}  // namespace vellicor::cli
