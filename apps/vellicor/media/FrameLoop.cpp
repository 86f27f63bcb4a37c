/*
 * Passes over a source's audio by repeating its reads with one packet, reused throughout.
 */
#include "apps/vellicor/media/FrameLoop.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vellicor::cli {

OwnedPacket::OwnedPacket() : packet(av_packet_alloc()) {
  if (packet == nullptr) throw MediaError("out of memory reading the frames");
}

OwnedPacket::~OwnedPacket() { av_packet_free(&packet); }

bool NextFrame(FrameSource& source, ArgbFrame& frame, AVPacket* packet) {
  for (;;) {
    const ReadResult r = source.Next(frame, packet);
    if (r == ReadResult::kFrame) return true;
    if (r == ReadResult::kEnd) return false;
    // MediaReader moves each audio packet's reference in over whatever is there, so one not
    // dropped here would leak.
    av_packet_unref(packet);
  }
}

}  // namespace vellicor::cli
