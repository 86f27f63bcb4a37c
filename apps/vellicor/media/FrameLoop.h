// Reading a source's video frames one after another, its sound passed over: the loop of
// the segments, the pieces and the seam measure.
#pragma once

#include "apps/vellicor/media/Media.h"

extern "C" {
struct AVPacket;
}

namespace vellicor::cli {

// The packet such a loop reads into, freed with it.
struct OwnedPacket {
  OwnedPacket();
  ~OwnedPacket();
  OwnedPacket(const OwnedPacket&) = delete;
  OwnedPacket& operator=(const OwnedPacket&) = delete;
  AVPacket* packet;
};

// The next frame of `source` into `frame`, audio packets read into `packet` and dropped;
// false at its end.
bool NextFrame(FrameSource& source, ArgbFrame& frame, AVPacket* packet);

}  // namespace vellicor::cli
