#include "apps/vellicor/farm/Pieces.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <exception>
#include <memory>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "apps/vellicor/farm/Segments.h"
#include "apps/vellicor/media/FrameLoop.h"

namespace fs = std::filesystem;

namespace vellicor::cli {

namespace {

std::string ExtensionOf(const std::string& muxer) {
  if (muxer == "matroska") return ".mkv";
  return "." + muxer;  // mp4, mov, webm
}

// An input file's demuxer, closed on every way out.
struct Input {
  explicit Input(const std::string& path) : path(path) {
    const int err = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (err < 0) throw MediaError("cannot open '" + path + "': " + AvErrorText(err));
    const int found = avformat_find_stream_info(format, nullptr);
    if (found < 0) throw MediaError("cannot read '" + path + "': " + AvErrorText(found));
  }
  ~Input() { avformat_close_input(&format); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  AVStream* video() const {
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return format->streams[i];
    throw MediaError("'" + path + "' has no video stream");
  }
  std::string path;
  AVFormatContext* format = nullptr;
};

// Files made for the join alone, removed however it ends.
struct Scratch {
  ~Scratch() {
    std::error_code ec;
    for (const std::string& path : paths) fs::remove(path, ec);
  }
  std::vector<std::string> paths;
};

// The frames segment k+1 shares with segment k: the crossfade of the two side parts, k's
// weight falling a step a frame, encoded as OUTPUT is into `path`.
int64_t EncodeCrossfade(const std::string& before, const std::string& after,
                        const WriterSetup& output, const VideoInfo& video,
                        const std::string& path) {
  MediaReader a(before, 0, -1), b(after, 0, -1);
  WriterSetup setup = output;
  setup.path = path;
  setup.video = video;
  setup.audio = {};
  setup.metadata = {};
  MediaWriter writer(setup);
  std::vector<ArgbFrame> first, second;
  OwnedPacket packet;
  // Their times in the input's time base, which NUT may have reduced.
  const AVRational from{a.info().timeBase.num, a.info().timeBase.den};
  const AVRational to{video.timeBase.num, video.timeBase.den};
  for (ArgbFrame frame; NextFrame(a, frame, packet.packet);) {
    frame.pts = av_rescale_q(frame.pts + a.firstFrameTime(), from, to);
    frame.duration = std::max<int64_t>(1, av_rescale_q(frame.duration, from, to));
    first.push_back(frame);
  }
  for (ArgbFrame frame; NextFrame(b, frame, packet.packet);) second.push_back(frame);
  if (first.empty() || first.size() != second.size() || first[0].pixels.size() != second[0].pixels.size())
    throw MediaError("the side parts '" + before + "' and '" + after + "' do not share their frames");
  // The later segment's weight (j + 1) / (n + 1), as the lossless join gives it, in
  // integers: the frames are opaque, so the colours mix alone.
  const uint32_t n = static_cast<uint32_t>(first.size());
  for (uint32_t j = 0; j < n; ++j) {
    ArgbFrame& frame = first[j];
    const uint32_t later = j + 1, earlier = n - j;
    const FrameBytes& other = second[j].pixels;
    for (size_t i = 0; i < frame.pixels.size(); ++i)
      frame.pixels[i] = static_cast<uint8_t>((frame.pixels[i] * earlier + other[i] * later + (n + 1) / 2) / (n + 1));
    writer.WriteFrame(frame, frame);
  }
  writer.Finish();
  return n;
}

}  // namespace

std::string PieceMuxer(const WriterSetup& output, std::string* why) {
  auto no = [&](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return std::string();
  };
  if (output.path == "-") return no("OUTPUT is standard output");
  const AVOutputFormat* ofmt =
      av_guess_format(output.format.empty() ? nullptr : output.format.c_str(), output.path.c_str(), nullptr);
  if (ofmt == nullptr) return no("OUTPUT's format is not known");
  const std::string muxer = ofmt->name;
  if (muxer != "mp4" && muxer != "mov" && muxer != "matroska" && muxer != "webm")
    return no(muxer + " files are joined from lossless parts");
  // The encoder, whether alpha is kept and the sound copied, as the writer decides them: a
  // writer opened beside OUTPUT, and dropped (it removes what it wrote). Sound encoded
  // again would be encoded in pieces too: the join copies it as it is, or not at all.
  WriterSetup probe = output;
  probe.metadata = {};
  std::string codec;
  {
    MediaWriter writer(probe);
    if (writer.keepsAlpha()) return no("OUTPUT keeps alpha");
    if (!writer.copiesAudio()) return no(muxer + " files take the input's sound encoded again");
    codec = writer.codecName().substr(0, writer.codecName().find(' '));
  }
  const AVCodec* encoder = avcodec_find_encoder_by_name(codec.c_str());
  const AVCodecID id = encoder != nullptr ? encoder->id : AV_CODEC_ID_NONE;
  if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_HEVC && id != AV_CODEC_ID_VP9 && id != AV_CODEC_ID_PRORES)
    return no(codec + " video is joined from lossless parts");
  return muxer;
}

PieceFiles PiecesOf(const Plan& plan, size_t k, const std::string& part, const std::string& muxer) {
  const Segment& segment = plan.segments.at(k);
  std::string stem = part;
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".mkv") == 0) stem.resize(stem.size() - 4);
  PieceFiles files;
  files.body = stem + ".piece" + ExtensionOf(muxer);
  files.seal = stem + ".piece.tag";
  if (segment.fadeIn > 0) files.fadeIn = stem + ".fadein.nut";
  if (k + 1 < plan.segments.size() && plan.segments[k + 1].fadeIn > 0) files.fadeOut = stem + ".fadeout.nut";
  return files;
}

std::string PieceProblem(const Plan& plan, const std::string& planPath, size_t k,
                         const std::string& muxer) {
  const PieceFiles files = PiecesOf(plan, k, PartPath(planPath, plan.segments.at(k)), muxer);
  std::error_code ec;
  const std::string paint = "paint it with --plan '" + planPath + "' --segment " + std::to_string(k) +
                            " --encode-for OUTPUT";
  for (const std::string* path : {&files.body, &files.fadeIn, &files.fadeOut})
    if (!path->empty() && !fs::is_regular_file(*path, ec))
      return "the piece '" + *path + "' of segment " + std::to_string(k) + " is missing: " + paint;
  // Pieces left by another plan under these names would join without a word otherwise.
  PartTag tag;
  std::ifstream seal(files.seal);
  std::getline(seal, tag.plan);
  std::getline(seal, tag.segment);
  std::getline(seal, tag.frames);
  return TagProblem(tag, plan, k, std::string(),
                    "the pieces '" + files.body + "' of segment " + std::to_string(k), paint);
}

namespace {

// Written beside and renamed into place, so that a seal is whole or not there.
void WriteSeal(const std::string& path, const PartTag& tag) {
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << tag.plan << '\n' << tag.segment << '\n' << tag.frames << '\n';
    out.flush();
    if (!out) throw MediaError("cannot write '" + temporary + "'");
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary, ec);
    throw MediaError("cannot write '" + path + "'");
  }
}

}  // namespace

namespace {

// The input's video and the stream time of the plan's first frame, read off that frame.
struct PlanStart {
  VideoInfo video;
  int64_t time = 0;
};
PlanStart ReadPlanStart(const Plan& plan, const std::string& input) {
  MediaReader reader(input, plan.start, 1, plan.startNumber);
  OwnedPacket packet;
  ArgbFrame frame;
  if (!NextFrame(reader, frame, packet.packet))
    throw MediaError("'" + input + "' has no frame " + std::to_string(plan.start));
  return {reader.info(), reader.firstFrameTime()};
}

}  // namespace

int64_t PlanStartTime(const Plan& plan, const std::string& input) { return ReadPlanStart(plan, input).time; }

int64_t PaintSegmentPieces(const Plan& plan, size_t k, FrameSource& source,
                           const PieceFiles& files, const WriterSetup& output,
                           const std::function<int64_t()>& offset, EffectRenderer& renderer, const std::atomic<bool>& stop,
                           const std::function<void(int64_t painted)>& progress) {
  const Segment& segment = plan.segments.at(k);
  const VideoInfo& info = source.info();
  RefuseOtherSizes(plan, info);
  const int64_t fadeOut = files.fadeOut.empty() ? 0 : plan.segments[k + 1].fadeIn;
  const int64_t bodyFrom = segment.keepFrom + segment.fadeIn, bodyTo = segment.keepTo - fadeOut;
  WriterSetup body = output;
  body.path = files.body;
  body.video = info;
  body.audio = {};
  body.metadata = {};
  MediaWriter bodyWriter(body);
  // The shared frames as OUTPUT shows them, over the same background, losslessly, at their
  // own times (NUT keeps the input's time base): the join crossfades them.
  auto side = [&](const std::string& path) -> std::unique_ptr<MediaWriter> {
    if (path.empty()) return nullptr;
    WriterSetup setup;
    setup.path = path;
    setup.video = info;
    setup.format = "nut";
    setup.codec = "ffv1";
    setup.background = output.background;
    setup.forceBackground = true;
    return std::make_unique<MediaWriter>(setup);
  };
  std::unique_ptr<MediaWriter> fadeInWriter = side(files.fadeIn), fadeOutWriter = side(files.fadeOut);
  int64_t shift = 0;
  const int64_t written = PaintKeptFrames(
      plan, k, source, renderer, stop, progress, "the pieces of segment " + std::to_string(k) + " are",
      [&](const ArgbFrame& painted, ArgbFrame& in, int64_t kept) {
        // Every frame at the time plain paint gives it, counted from the plan's first.
        if (kept == 0) shift = offset();
        in.pts += shift;
        MediaWriter& writer = in.index < bodyFrom ? *fadeInWriter : in.index < bodyTo ? bodyWriter : *fadeOutWriter;
        writer.WriteFrame(painted, in);
      });
  // The body after the side parts, the seal last: once it is there, so are they all.
  std::error_code ec;
  fs::remove(files.seal, ec);
  if (fadeInWriter) fadeInWriter->Finish();
  if (fadeOutWriter) fadeOutWriter->Finish();
  bodyWriter.Finish();
  WriteSeal(files.seal, TagOf(plan, k));
  return written;
}

int64_t JoinPieces(const Plan& plan, const std::string& planPath, const WriterSetup& output,
                   int threads, const std::atomic<bool>& stop) {
  const std::string muxer = PieceMuxer(output);
  if (muxer.empty()) throw MediaError("'" + output.path + "' cannot be joined from pieces");
  const std::string input = InputOf(plan, planPath);
  std::vector<PieceFiles> pieces;
  for (size_t k = 0; k < plan.segments.size(); ++k) {
    if (std::string problem = PieceProblem(plan, planPath, k, muxer); !problem.empty())
      throw MediaError(problem);
    pieces.push_back(PiecesOf(plan, k, PartPath(planPath, plan.segments[k]), muxer));
  }

  // The crossfades first, encoded as the pieces were; then every piece in order.
  Scratch scratch;
  std::vector<std::string> units;
  const PlanStart first = ReadPlanStart(plan, input);
  const VideoInfo& video = first.video;
  const int64_t startTime = first.time;
  std::vector<size_t> seams;  // segments whose last frames are crossfaded with the next's
  for (size_t k = 0; k < pieces.size(); ++k) {
    units.push_back(pieces[k].body);
    if (pieces[k].fadeOut.empty()) continue;
    const std::string fade = PartPath(planPath, plan.segments[k]) + ".crossfade" + ExtensionOf(muxer);
    scratch.paths.push_back(fade);
    units.push_back(fade);
    seams.push_back(k);
  }
  // Each crossfade is a few frames of its own: several at once, each its own encoder.
  {
    std::atomic<size_t> next{0};
    std::vector<std::exception_ptr> failures(seams.size());
    auto work = [&] {
      for (size_t i; (i = next++) < seams.size() && !stop.load();) {
        const size_t k = seams[i];
        try {
          EncodeCrossfade(pieces[k].fadeOut, pieces[k + 1].fadeIn, output, video,
                          PartPath(planPath, plan.segments[k]) + ".crossfade" + ExtensionOf(muxer));
        } catch (...) {
          failures[i] = std::current_exception();
        }
      }
    };
    const size_t workers = std::min<size_t>(seams.size(), static_cast<size_t>(std::max(1, threads)));
    std::vector<std::thread> threads;
    for (size_t t = 1; t < workers; ++t) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& failure : failures)
      if (failure) std::rethrow_exception(failure);
    if (stop.load()) throw MediaError("interrupted; nothing written");
  }

  Input source(input);
  const AVStream* inVideo = source.video();
  std::vector<std::unique_ptr<Input>> opened;
  for (const std::string& unit : units) opened.push_back(std::make_unique<Input>(unit));
  const AVCodecParameters* params = opened[0]->video()->codecpar;
  for (const auto& unit : opened) {
    const AVCodecParameters* p = unit->video()->codecpar;
    if (p->codec_id != params->codec_id || p->width != params->width || p->height != params->height ||
        p->extradata_size != params->extradata_size ||
        (p->extradata_size > 0 && std::memcmp(p->extradata, params->extradata, p->extradata_size) != 0))
      throw MediaError("the piece '" + unit->path + "' was encoded otherwise than '" +
                       opened[0]->path + "': paint its segment again");
  }

  // Where the sound starts and ends: as plain paint keeps it, from the plan's first frame
  // to the end of its last.
  int64_t end = 0;
  {
    MediaReader last(input, plan.start + plan.frames - 1, 1, plan.startNumber);
    OwnedPacket packet;
    ArgbFrame frame;
    if (!NextFrame(last, frame, packet.packet))
      throw MediaError("'" + input + "' has no frame " + std::to_string(plan.start + plan.frames - 1));
    end = last.firstFrameTime() + frame.duration;
  }
  const double tb = av_q2d(inVideo->time_base);
  const double startSeconds = startTime * tb;
  const double endSeconds = end * tb;

  // OUTPUT under a temporary name beside it, moved into place at the end.
  const fs::path finalPath(output.path);
  const std::string temporary =
      (finalPath.parent_path() / ("." + finalPath.filename().string() + ".joining")).string();
  scratch.paths.push_back(temporary);
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, muxer.c_str(), temporary.c_str()) < 0 || out == nullptr)
    throw MediaError("cannot write '" + output.path + "'");
  struct Closer {
    AVFormatContext*& out;
    ~Closer() {
      if (out != nullptr && out->pb != nullptr) avio_closep(&out->pb);
      avformat_free_context(out);
    }
  } closer{out};
  AVStream* videoOut = avformat_new_stream(out, nullptr);
  if (videoOut == nullptr) throw MediaError("out of memory writing '" + output.path + "'");
  avcodec_parameters_copy(videoOut->codecpar, params);
  videoOut->codecpar->codec_tag = 0;
  videoOut->time_base = opened[0]->video()->time_base;
  std::vector<int> audioOf(source.format->nb_streams, -1);
  std::vector<AVStream*> audioOut;
  for (unsigned i = 0; i < source.format->nb_streams; ++i) {
    AVStream* in = source.format->streams[i];
    if (in->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
      in->discard = AVDISCARD_ALL;
      continue;
    }
    AVStream* stream = avformat_new_stream(out, nullptr);
    if (stream == nullptr) throw MediaError("out of memory writing '" + output.path + "'");
    avcodec_parameters_copy(stream->codecpar, in->codecpar);
    stream->codecpar->codec_tag = 0;
    stream->time_base = in->time_base;
    stream->disposition = in->disposition;
    av_dict_copy(&stream->metadata, in->metadata, 0);
    audioOf[i] = static_cast<int>(audioOut.size());
    audioOut.push_back(stream);
  }
  for (const auto& [key, value] : output.metadata) av_dict_set(&out->metadata, key.c_str(), value.c_str(), 0);
  int err = avio_open(&out->pb, temporary.c_str(), AVIO_FLAG_WRITE);
  if (err < 0) throw MediaError("cannot write '" + output.path + "': " + AvErrorText(err));
  err = avformat_write_header(out, nullptr);
  if (err < 0) throw MediaError("cannot write '" + output.path + "': " + AvErrorText(err));
  auto write = [&](AVPacket* packet) {
    const int failed = av_interleaved_write_frame(out, packet);
    if (failed < 0) throw MediaError("cannot write '" + output.path + "': " + AvErrorText(failed));
  };

  // The sound of the planned stretch, read once, shifted to start with the first frame.
  if (plan.start > 0 && !audioOut.empty())
    av_seek_frame(source.format, -1, static_cast<int64_t>((startSeconds - 1) * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
  OwnedPacket audio;
  bool audioHeld = false, audioEnded = audioOut.empty();
  double audioSeconds = 0;  // the held packet's time in OUTPUT
  auto nextAudio = [&] {
    while (!audioEnded) {
      if (av_read_frame(source.format, audio.packet) < 0) {
        audioEnded = true;
        return;
      }
      AVPacket* p = audio.packet;
      const int index = audioOf[p->stream_index];
      const int64_t pts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
      if (index < 0 || pts == AV_NOPTS_VALUE) {
        av_packet_unref(p);
        continue;
      }
      const AVRational base = source.format->streams[p->stream_index]->time_base;
      const double t = pts * av_q2d(base), duration = p->duration * av_q2d(base);
      if ((plan.start > 0 && t + duration <= startSeconds + 1e-9) || t >= endSeconds - 1e-9) {
        av_packet_unref(p);
        continue;
      }
      const int64_t shift = std::llround(startSeconds / av_q2d(base));
      if (p->pts != AV_NOPTS_VALUE) p->pts -= shift;
      if (p->dts != AV_NOPTS_VALUE) p->dts -= shift;
      p->pos = -1;
      av_packet_rescale_ts(p, base, audioOut[index]->time_base);
      p->stream_index = audioOut[index]->index;
      audioSeconds = t - startSeconds;
      audioHeld = true;
      return;
    }
  };
  nextAudio();

  int64_t frames = 0, lastDts = INT64_MIN;
  for (const auto& unit : opened) {
    const AVStream* stream = unit->video();
    // A unit's packets at once (a segment's worth of compressed video), so that those of
    // a container that keeps no decoding times (Matroska) can be given some: each the
    // unit's n-th time, held back by the most any frame comes before its place.
    std::vector<AVPacket*> held;
    struct Release {
      std::vector<AVPacket*>& held;
      ~Release() {
        for (AVPacket* p : held) av_packet_free(&p);
      }
    } release{held};
    for (;;) {
      AVPacket* p = av_packet_alloc();
      if (p == nullptr) throw MediaError("out of memory joining the pieces");
      if (av_read_frame(unit->format, p) < 0) {
        av_packet_free(&p);
        break;
      }
      if (p->stream_index != stream->index) {
        av_packet_free(&p);
        continue;
      }
      held.push_back(p);
    }
    std::vector<int64_t> order;
    for (const AVPacket* p : held) order.push_back(p->pts);
    std::sort(order.begin(), order.end());
    int64_t behind = 0;
    for (size_t i = 0; i < held.size(); ++i)
      if (held[i]->pts != AV_NOPTS_VALUE) behind = std::max(behind, order[i] - held[i]->pts);
    for (size_t i = 0; i < held.size(); ++i) {
      AVPacket* p = held[i];
      if (stop.load()) throw MediaError("interrupted; nothing written");
      if (p->dts == AV_NOPTS_VALUE && p->pts != AV_NOPTS_VALUE) p->dts = order[i] - behind;
      const double seconds = (p->dts != AV_NOPTS_VALUE ? p->dts : p->pts) * av_q2d(stream->time_base);
      while (audioHeld && audioSeconds <= seconds) {
        audioHeld = false;
        write(audio.packet);
        nextAudio();
      }
      av_packet_rescale_ts(p, stream->time_base, videoOut->time_base);
      // Across units, decoding times only go forward.
      if (p->dts != AV_NOPTS_VALUE) {
        if (lastDts != INT64_MIN && p->dts <= lastDts) p->dts = lastDts + 1;
        lastDts = p->dts;
      }
      p->stream_index = videoOut->index;
      p->pos = -1;
      write(p);
      ++frames;
    }
  }
  while (audioHeld) {
    audioHeld = false;
    write(audio.packet);
    nextAudio();
  }
  err = av_write_trailer(out);
  if (err < 0) throw MediaError("cannot write '" + output.path + "': " + AvErrorText(err));
  avio_closep(&out->pb);
  if (frames != plan.frames)
    throw MediaError("the pieces hold " + std::to_string(frames) + " frames, not the plan's " +
                     std::to_string(plan.frames));
  std::error_code ec;
  fs::rename(temporary, output.path, ec);
  if (ec) throw MediaError("cannot write '" + output.path + "': " + ec.message());
  scratch.paths.pop_back();
  return frames;
}

}  // namespace vellicor::cli
