#include "host/RenderSupport.h"

#include <algorithm>
#include <cstring>

#include "image/Parallel.h"

namespace vellicor {
namespace {

// Rounds to nearest by adding a half before truncating. The cap comes before the half, so the
// largest value is 255.5, which still truncates to 255 and fits the byte.
uint8_t Scaled(float s, uint8_t c) {
  const float v = std::min(255.0f, s * static_cast<float>(c)) + 0.5f;
  return static_cast<uint8_t>(TruncToInt32(v));
}

// Every (alpha, colour) pair of both conversions, computed once with the formulas
// above: a whole-frame pass then costs a table look-up per sample.
struct AlphaTables {
  // First index alpha, second colour. Row 0 is all zeros, so colour under alpha 0 is lost for
  // good; row 255 returns each colour unchanged.
  uint8_t premultiplied[256][256];
  // Row 0 keeps the colour as it is, since nothing can be recovered there. In other rows a colour
  // above its alpha comes out as 255.
  uint8_t straight[256][256];
  AlphaTables() {
    for (int a = 0; a < 256; ++a) {
      const float toPremultiplied = static_cast<float>(a) * (1.0f / 255.0f);
      const float toStraight = a == 0 ? 0.0f : 255.0f / static_cast<float>(a);
      for (int c = 0; c < 256; ++c) {
        premultiplied[a][c] = Scaled(toPremultiplied, static_cast<uint8_t>(c));
        straight[a][c] =
            a == 0 ? static_cast<uint8_t>(c) : Scaled(toStraight, static_cast<uint8_t>(c));
      }
    }
  }
};

// Built at load time, like the library's other tables.
const AlphaTables gAlphaTables;

}  // namespace

namespace {

// Works in place: the table row is chosen before anything is written, and each byte is read before
// its own position is overwritten.
inline void ApplyAlphaTable(const uint8_t (*table)[256], uint8_t* destination,
                            const uint8_t* source) {
  const uint8_t* row = table[source[0]];
  destination[0] = source[0];
  destination[1] = row[source[1]];
  destination[2] = row[source[2]];
  destination[3] = row[source[3]];
}

// The count is in pixels, the steps in bytes, and the two steps may differ.
inline void ApplyAlphaTableRow(const uint8_t (*table)[256], uint8_t* destination,
                               const uint8_t* source, int count, int destinationStep,
                               int sourceStep) {
  for (int i = 0; i < count; ++i, destination += destinationStep, source += sourceStep) {
    ApplyAlphaTable(table, destination, source);
  }
}

// Calls row(pixels) for every row of `frame`, bands of rows at once. The passes are
// memory-bound: pieces of about 64 KB keep the pool's overhead small beside the work.
template <typename Row>
void ForEachFrameRow(KyImage& frame, const Row& row) {
  // Also keeps the division below from meeting a zero row length.
  if (frame.width <= 0 || frame.height <= 0) return;
  const int rowLength = frame.width * 4;
  // A 1920-pixel row has 7680 bytes, giving 8 rows per piece. Rows longer than 64 KB would give 0,
  // hence the minimum of 1.
  const int grain = std::max(1, 65536 / rowLength);
  ParallelFor(frame.height, grain, [&](int y0, int y1) {
    // Several threads call row at once, so it may write only to the pixels it is handed.
    for (int y = y0; y < y1; ++y) row(frame.PixelAddress(0, y));
  });
}

}  // namespace

void ClearFrame(KyImage& frame) {
  const std::size_t rowLength = static_cast<std::size_t>(frame.width) * 4;
  ForEachFrameRow(frame, [&](uint8_t* pixels) { std::memset(pixels, 0, rowLength); });
}

void PremultiplyFrame(KyImage& frame) {
  ForEachFrameRow(frame, [&](uint8_t* pixels) {
    ApplyAlphaTableRow(gAlphaTables.premultiplied, pixels, pixels, frame.width, 4, 4);
  });
}

void UnpremultiplyFrame(KyImage& frame) {
  // A painting is nearly all opaque, and alpha 255 (like 0) leaves a pixel as it is:
  // looking at alpha alone there takes a painted 1080p frame from 4.1 to 1.1 ms on one
  // thread, 0.76 to 0.22 ms on 15 (host_bench BM_UnpremultiplyFrame).
  ForEachFrameRow(frame, [&](uint8_t* pixels) {
    for (int x = 0; x < frame.width; ++x, pixels += 4) {
      // Skipping is correct only because rows 0 and 255 of the straight table return the colour
      // unchanged; a change to either row must be reflected here.
      if (pixels[0] != 255 && pixels[0] != 0) {
        ApplyAlphaTable(gAlphaTables.straight, pixels, pixels);
      }
    }
  });
}

void Premultiply::Apply(uint8_t* destination, const uint8_t* source) {
  ApplyAlphaTable(gAlphaTables.premultiplied, destination, source);
}

void Premultiply::ApplyRow(uint8_t* destination, const uint8_t* source, int count,
                           int destinationStep, int sourceStep) {
  ApplyAlphaTableRow(gAlphaTables.premultiplied, destination, source, count, destinationStep,
                     sourceStep);
}

void Unpremultiply::Apply(uint8_t* destination, const uint8_t* source) {
  ApplyAlphaTable(gAlphaTables.straight, destination, source);
}

void Unpremultiply::ApplyRow(uint8_t* destination, const uint8_t* source, int count,
                             int destinationStep, int sourceStep) {
  ApplyAlphaTableRow(gAlphaTables.straight, destination, source, count, destinationStep,
                     sourceStep);
}

// A report is dropped silently when the host offers no progress callback.
void PhaseReporter::Report(float fraction) {
  if (inData_ == nullptr || inData_->callbacks == nullptr ||
      inData_->callbacks->progress == nullptr) {
    return;
  }
  const float f = phase_ == 0 ? fraction : fraction + 1.0f;
  // Rounds to the nearest step: 0.333 in phase 0 becomes 167. The fraction is not clamped, so 1.05
  // in phase 0 gives 525, and the bar then steps back when phase 1 starts at 500.
  const int32_t value = TruncToInt32(f * 500.0f + 0.5f);
  inData_->callbacks->progress(inData_->effectRef, value, 1000);
}

}  // namespace vellicor
