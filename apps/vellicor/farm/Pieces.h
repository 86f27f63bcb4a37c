// A plan painted into pieces of the finished video: where OUTPUT's codec can be cut and
// put together again without decoding (H.264, H.265, VP9, ProRes in .mp4, .mov, .mkv or
// .webm), each segment encodes its own kept frames, over the background plain paint
// uses, straight into OUTPUT's codec, and the join only copies the pieces' packets into
// OUTPUT with the input's sound. The frames two segments share go into small lossless
// side parts, which the join crossfades and encodes: the only frames it encodes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "apps/vellicor/farm/Plan.h"
#include "apps/vellicor/media/Media.h"
#include "apps/vellicor/pipeline/EffectRenderer.h"

namespace vellicor::cli {

// The muxer of OUTPUT when `output` (OUTPUT's setup, as paint writes it) can be joined
// from pieces; empty, with the reason in `why`, when it cannot (alpha kept, a codec or
// format that cannot be cut, sound the format cannot hold as it is).
std::string PieceMuxer(const WriterSetup& output, std::string* why = nullptr);

// The files segment `k` is painted into on this route, beside its part (`part` is
// PartPath's name): its kept frames but those it shares with a neighbour, in OUTPUT's
// codec and muxer; the frames it shares with the segment before and after, lossless and
// opaque (empty names where it shares none); and the seal, written once they all are,
// that says which plan and segment they were painted for (TagOf's tag, a line each).
struct PieceFiles {
  std::string body, fadeIn, fadeOut, seal;
};
PieceFiles PiecesOf(const Plan& plan, size_t k, const std::string& part, const std::string& muxer);

// What is wrong with segment `k`'s pieces, or empty when they are all there.
std::string PieceProblem(const Plan& plan, const std::string& planPath, size_t k,
                         const std::string& muxer);

// The stream time of the plan's first frame in its input: what the frames' times and the
// sound count from.
int64_t PlanStartTime(const Plan& plan, const std::string& input);

// Paints segment `k` from `source` (the input's frames from its paintFrom, denoised as
// for the part) into its pieces, `output` saying how OUTPUT is written; `offset` gives,
// once the first frame is read, the time of paintFrom's frame from the plan's first (in
// the input's time base), so that every frame keeps the time plain paint gives it.
// Returns the frames kept.
int64_t PaintSegmentPieces(const Plan& plan, size_t k, FrameSource& source,
                           const PieceFiles& files, const WriterSetup& output,
                           const std::function<int64_t()>& offset,
                           EffectRenderer& renderer, const std::atomic<bool>& stop,
                           const std::function<void(int64_t painted)>& progress);

// Joins the pieces of `plan` into output.path by copying their packets, the crossfades
// encoded from the side parts (`threads` at once), the input's sound copied once. Returns
// the frames written.
int64_t JoinPieces(const Plan& plan, const std::string& planPath, const WriterSetup& output,
                   int threads, const std::atomic<bool>& stop);

}  // namespace vellicor::cli
