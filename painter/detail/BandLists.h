// Items in their order (strokes) sorted into bands of rows, and every band worked on at
// once (internal to the painter).
#pragma once

#include <cstdint>
#include <cstring>

#include "image/Parallel.h"
#include "image/Scratch.h"

namespace vellicor::painter_detail {

// Items are counted and listed in pieces of this many, on all threads; the pieces
// depend on the item count alone, so every band's list is the same whatever the
// thread count.
inline constexpr int kBandListPiece = 2048;

// Sorts items 0 .. items-1 into bands of `bandRows` rows of a picture `rows` rows high,
// then calls body(rowBegin, rowEnd, first, last) for every band at once: [first, last)
// lists, in item order, the items whose rows reach the band. rowsOf(i, &firstRow,
// &lastRow) gives the rows item i touches (lastRow < firstRow: none; rows off the
// picture are dropped). Bands share no row, so a body that writes only its band's rows
// (and what belongs to items whose decision falls in its band) writes what one pass
// over the items in their order would. rowsOf and body run on any thread.
template <typename RowsOf, typename Body>
void ForEachBandOfItems(int32_t items, int rows, int bandRows, const RowsOf& rowsOf,
                        const Body& body) {
  if (items <= 0 || rows <= 0) return;
  if (bandRows < 1) bandRows = 1;
  const int bands = (rows + bandRows - 1) / bandRows;
  const int pieces = (items + kBandListPiece - 1) / kBandListPiece;
  ScratchBuffer rangeBuffer(2 * static_cast<std::size_t>(items));
  ScratchBuffer countBuffer(static_cast<std::size_t>(pieces) * bands + bands + 1);
  int32_t* const range = reinterpret_cast<int32_t*>(rangeBuffer.get());
  int32_t* const count = reinterpret_cast<int32_t*>(countBuffer.get());
  int32_t* const bandStart = count + static_cast<std::size_t>(pieces) * bands;

  // Each piece's items: their bands, and how many of them reach each band.
  ParallelFor(pieces, 1, [&](int p0, int p1) {
    for (int p = p0; p < p1; ++p) {
      int32_t* const mine = count + static_cast<std::size_t>(p) * bands;
      std::memset(mine, 0, sizeof(int32_t) * static_cast<std::size_t>(bands));
      const int32_t end = items - p * kBandListPiece > kBandListPiece
                              ? (p + 1) * kBandListPiece
                              : items;
      for (int32_t i = p * kBandListPiece; i < end; ++i) {
        int first = 0, last = -1;
        rowsOf(i, &first, &last);
        if (first < 0) first = 0;
        if (last > rows - 1) last = rows - 1;
        int32_t* const r = range + 2 * static_cast<std::size_t>(i);
        if (first > last) {
          r[0] = 0;
          r[1] = -1;
          continue;
        }
        r[0] = first / bandRows;
        r[1] = last / bandRows;
        for (int b = r[0]; b <= r[1]; ++b) ++mine[b];
      }
    }
  });
  // Where each piece's entries of each band begin: band by band, piece by piece.
  int64_t total = 0;
  for (int b = 0; b < bands; ++b) {
    bandStart[b] = static_cast<int32_t>(total);
    for (int p = 0; p < pieces; ++p) {
      int32_t& c = count[static_cast<std::size_t>(p) * bands + b];
      const int32_t n = c;
      c = static_cast<int32_t>(total);
      total += n;
    }
    if (total > INT32_MAX) throw KyErrMemory;
  }
  bandStart[bands] = static_cast<int32_t>(total);
  ScratchBuffer entryBuffer(static_cast<std::size_t>(total));
  int32_t* const entry = reinterpret_cast<int32_t*>(entryBuffer.get());
  ParallelFor(pieces, 1, [&](int p0, int p1) {
    for (int p = p0; p < p1; ++p) {
      int32_t* const next = count + static_cast<std::size_t>(p) * bands;
      const int32_t end = items - p * kBandListPiece > kBandListPiece
                              ? (p + 1) * kBandListPiece
                              : items;
      for (int32_t i = p * kBandListPiece; i < end; ++i) {
        const int32_t* const r = range + 2 * static_cast<std::size_t>(i);
        for (int b = r[0]; b <= r[1]; ++b) entry[next[b]++] = i;
      }
    }
  });
  ParallelFor(bands, 1, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) {
      const int rowBegin = b * bandRows;
      const int rowEnd = rows - rowBegin > bandRows ? rowBegin + bandRows : rows;
      body(rowBegin, rowEnd, entry + bandStart[b], entry + bandStart[b + 1]);
    }
  });
}

}  // namespace vellicor::painter_detail
