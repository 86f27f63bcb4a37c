// Inside the strokes library: the span loops of SpanPainters.h again, eight pixels per
// iteration in AVX-512 registers, for processors that have AVX-512 F, BW, VL and DQ
// (UseAvx512(); ScanTriangle.cpp picks them per triangle). Each lane does the plain
// form's IEEE operations in its order, so the bytes are those of operator() per pixel:
//  - u and v: lane j of a block holds pixel k + j; the next block adds the step eight
//    times, which is the scalar chain u += du itself, only eight chains at once.
//  - texel indices, cells and weights: NearestIndex and Cell in lanes, with masks for
//    their branches; texels come by gathers (a cell row's two texels in one qword).
//  - samples: Bilinear and the mix of the two levels in float lanes, in their order.
//  - coverage: Coverage in lanes.
//  - the blend: eight pixels in the 32 16-bit lanes of one register, old plus the
//    floor of the product, which Mix works out exactly in double and ExactMix
//    (SpanPainters.h) exactly in integers: the same value, so the same bytes.
// The scan converter hands over the spans of up to four rows at once (SpanGroup): they
// share no pixel, so walking their blocks in turn paints what one after the other
// does. At opacity 1 the nearest texel's byte is its coverage, Coverage(b x 1) = b.
// The last block of a span loads and stores its pixels under a mask, so texels are
// read for lanes beyond the end (their indices are clamped into the brush like any
// other) and the target is never touched outside the span.
//
// Oracle: operator() per pixel against these loops in strokes/tests/span_paths_test.cpp
// under every vector path (test::ForEachVectorPath).
#pragma once

// GCC 12's AVX-512 intrinsics seed unmasked results with deliberately undefined
// registers, which -Wmaybe-uninitialized reports inside the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <cstdint>
#include <cstring>
#include <limits>

#include "image/VectorPath.h"
#include "strokes/detail/SpanPainters.h"

#define VELLICOR_WIDE [[gnu::target(VELLICOR_AVX512_TARGET), gnu::always_inline]] inline

namespace vellicor::strokes_detail {

// Whether every texel of `level` lies within 32-bit byte offsets of its origin, as the
// gathers address them. Brushes are small; this only keeps a huge one on the old loops.
inline bool Fits32(const Level& level) {
  const int64_t rowBytes = level.pixels.rowStep < 0 ? -level.pixels.rowStep : level.pixels.rowStep;
  const int64_t reach = (static_cast<int64_t>(level.lastRow) + 1) * rowBytes +
                        (static_cast<int64_t>(level.lastColumn) + 2) * 4;
  return reach <= std::numeric_limits<int32_t>::max();
}

// Two values across the halves of a register: a in lanes 0 .. 7, b in 8 .. 15.
VELLICOR_WIDE __m512 Halves(float a, float b) {
  return _mm512_insertf32x8(_mm512_set1_ps(a), _mm256_set1_ps(b), 1);
}
VELLICOR_WIDE __m512i Halves(int32_t a, int32_t b) {
  return _mm512_inserti32x8(_mm512_set1_epi32(a), _mm256_set1_epi32(b), 1);
}

// u in lanes 0 .. 7 and v in lanes 8 .. 15 for the eight pixels of a block.
struct Chain {
  Chain() = default;
  VELLICOR_WIDE Chain(float u, float v, float du, float dv)
      : uv(Halves(u, v)), step(Halves(du, dv)) {
    // Lane j (and 8 + j) takes j steps, one after the other.
    for (int j = 1; j < 8; ++j) {
      const __mmask16 later = static_cast<__mmask16>(((0xff << j) & 0xff) * 0x101);
      uv = _mm512_mask_add_ps(uv, later, uv, step);
    }
  }
  // The next eight pixels: each lane takes the scalar loop's eight steps.
  VELLICOR_WIDE void Next() {
    for (int j = 0; j < 8; ++j) uv = _mm512_add_ps(uv, step);
  }
  __m512 uv;
  __m512 step;
};

// The paint of one colour for eight pixels as 16-bit words: (255, red, green, blue).
VELLICOR_WIDE __m512i PaintWords(const uint8_t* colour) {
  return _mm512_set1_epi64(static_cast<int64_t>(255 | uint64_t{colour[0]} << 16 |
                                                uint64_t{colour[1]} << 32 |
                                                uint64_t{colour[2]} << 48));
}

// Coverage(s) in every lane.
VELLICOR_WIDE __m512i WideCoverage(__m512 s) {
  const __m512i rounded = _mm512_cvttps_epi32(_mm512_add_ps(s, _mm512_set1_ps(0.5f)));
  const __mmask16 full = _mm512_cmp_ps_mask(s, _mm512_set1_ps(255.0f), _CMP_GE_OQ);
  const __mmask16 some = _mm512_cmp_ps_mask(s, _mm512_setzero_ps(), _CMP_GT_OQ);
  return _mm512_maskz_mov_epi32(some, _mm512_mask_mov_epi32(rounded, full, _mm512_set1_epi32(255)));
}

// One colour's blend of eight pixels in 16-bit lanes, ExactMix lane by lane, given each
// coverage's FactorWord in `words`' dwords:
// `low` picks the low word of pixel j's dword into the pixel's four channels, `high`
// the high word (the coverage itself, 256 for 255).
VELLICOR_WIDE __m512i WordBlend(__m512i old, __m512i paint, __m512i words, __m512i low,
                                __m512i high) {
  const __m512i k = _mm512_permutexvar_epi16(low, words);
  const __mmask32 upper =
      _mm512_cmpge_epu16_mask(_mm512_permutexvar_epi16(high, words), _mm512_set1_epi16(128));
  const __m512i d = _mm512_sub_epi16(paint, old);
  __m512i product = _mm512_mulhi_epi16(d, k);
  product = _mm512_mask_add_epi16(product, upper, product, d);
  return _mm512_add_epi16(old, product);
}

// The eight pixels in `pixels` painted with the coverages of colour A (lanes 0 .. 7)
// and, when TwoColour, colour B over it (8 .. 15): the bytes of Blend, one pixel in
// four 16-bit lanes (ExactMix, SpanPainters.h, says why they are the same).
template <bool TwoColour>
VELLICOR_WIDE __m256i WidePaint(__m256i pixels, __m512i coverage, __m512i paintA, __m512i paintB) {
  // FactorWord in lanes: c x 65793, plus 1 unless c = 0.
  const __m512i times = _mm512_mullo_epi32(coverage, _mm512_set1_epi32(65793));
  const __m512i words = _mm512_mask_add_epi32(times, _mm512_test_epi32_mask(coverage, coverage),
                                              times, _mm512_set1_epi32(1));
  // Channel word w of the block belongs to pixel w / 4, whose words are 2 (w / 4) and
  // 2 (w / 4) + 1 for colour A, 16 further on for colour B.
  const __m512i lowA = _mm512_set_epi16(14, 14, 14, 14, 12, 12, 12, 12, 10, 10, 10, 10, 8, 8, 8, 8,
                                        6, 6, 6, 6, 4, 4, 4, 4, 2, 2, 2, 2, 0, 0, 0, 0);
  const __m512i one = _mm512_set1_epi16(1);
  const __m512i sixteen = _mm512_set1_epi16(16);
  __m512i value = _mm512_cvtepu8_epi16(pixels);
  value = WordBlend(value, paintA, words, lowA, _mm512_add_epi16(lowA, one));
  if (TwoColour) {
    const __m512i lowB = _mm512_add_epi16(lowA, sixteen);
    value = WordBlend(value, paintB, words, lowB, _mm512_add_epi16(lowB, one));
  }
  return _mm512_cvtepi16_epi8(value);
}

// The bytes of the first `count` (fewer than eight) pixels at `pixel`: masked loads
// and stores leave the rest of the row alone.
VELLICOR_WIDE __mmask32 TailMask(int count) {
  return static_cast<__mmask32>((uint64_t{1} << (count * 4)) - 1);
}

// A span on its way through the loops: the first pixel of its next block, how many
// pixels are left, and u and v of the block.
struct Walk {
  uint8_t* pixel = nullptr;
  int count = 0;
  Chain chain;
};

// How many rows the scan converter hands over at once (SpanGroup).
inline constexpr int kGroupRows = 4;

// The walk of a span clipped to the target: false when none of it lies there.
VELLICOR_WIDE bool StartWalk(const PaintSetup& setup, const SpanArgs& span, Walk* walk) {
  int x = span.x;
  int end = span.end;
  // The rows of the next group are the next to be painted.
  if (!setup.ClipSpan(span.y, &x, &end, kGroupRows)) return false;
  float u = span.u;
  float v = span.v;
  for (int skipped = span.x; skipped < x; ++skipped) {
    u += span.du;
    v += span.dv;
  }
  walk->pixel = setup.target.At(x, span.y);
  walk->count = end - x + 1;
  walk->chain = Chain(u, v, span.du, span.dv);
  return true;
}

// The walk's next eight pixels; `blocks` gives their coverages.
template <bool TwoColour, typename Blocks>
VELLICOR_WIDE void WholeBlock(const Blocks& blocks, Walk& walk) {
  const __m512i coverage = blocks.template Coverage<TwoColour>(walk.chain);
  __m256i* at = reinterpret_cast<__m256i*>(walk.pixel);
  _mm256_storeu_si256(at, WidePaint<TwoColour>(_mm256_loadu_si256(at), coverage,
                                               blocks.k.paintA, blocks.k.paintB));
  walk.count -= 8;
  walk.pixel += 32;
  walk.chain.Next();
}

// The rest of the walk: whole blocks, then the last under a mask.
template <bool TwoColour, typename Blocks>
VELLICOR_WIDE void FinishWalk(const Blocks& blocks, Walk& walk) {
  while (walk.count >= 8) WholeBlock<TwoColour>(blocks, walk);
  if (walk.count > 0) {
    const __m512i coverage = blocks.template Coverage<TwoColour>(walk.chain);
    const __mmask32 tail = TailMask(walk.count);
    _mm256_mask_storeu_epi8(walk.pixel, tail,
                            WidePaint<TwoColour>(_mm256_maskz_loadu_epi8(tail, walk.pixel),
                                                 coverage, blocks.k.paintA, blocks.k.paintB));
  }
}

// Up to four spans on different rows, so no pixel in common, block by block in turn.
// A span's u and v come from one long chain of additions, each waiting for the last,
// and the blocks of one short span hang off it: independent chains let the core work
// on one while the others wait. Two rows at a time took BM_StrokeNearestInCache/path:2
// 4.9 -> 3.0 ms, BM_StrokeTrilinearInCache/path:2 9.1 -> 5.9 ms (least of five
// alternated runs, load 15). Four at a time, where a frame's spans are 36 pixels long
// on average: BM_StrokeNearestOilyBrush/path:2 0.88x, BM_StrokeTrilinearOilyBrush/path:2
// 0.91x, painting_ms of BM_PaintFrame 1080p draft, one thread, 79 -> 75 ms (least of
// twelve pinned alternated runs, load 9 to 12).
// A walk without pixels (count 0) takes no block. The four walk in step while all
// have whole blocks left; GCC makes a tangle of jumps of a loop that tests each walk
// on its own, and masking every block instead (one loop exit a group) was slower.
template <bool TwoColour, typename Blocks>
VELLICOR_WIDE void FinishWalks(const Blocks& blocks, Walk& a, Walk& b) {
  while (a.count >= 8 && b.count >= 8) {
    WholeBlock<TwoColour>(blocks, a);
    WholeBlock<TwoColour>(blocks, b);
  }
  FinishWalk<TwoColour>(blocks, a);
  FinishWalk<TwoColour>(blocks, b);
}

template <bool TwoColour, typename Blocks>
VELLICOR_WIDE void FinishWalks(const Blocks& blocks, Walk& a, Walk& b, Walk& c, Walk& d) {
  while (a.count >= 8 && b.count >= 8 && c.count >= 8 && d.count >= 8) {
    WholeBlock<TwoColour>(blocks, a);
    WholeBlock<TwoColour>(blocks, b);
    WholeBlock<TwoColour>(blocks, c);
    WholeBlock<TwoColour>(blocks, d);
  }
  FinishWalks<TwoColour>(blocks, a, b);
  FinishWalks<TwoColour>(blocks, c, d);
}

// Paints `n` (1 to 4) spans of different rows, all four walking in step or
// (InPairs) two and two. The trilinear blocks need so many registers that four
// chains spill: painting_ms of BM_PaintFrame 1080p high quality, one thread, 120 ->
// 117 ms with pairs (least of nine pinned alternated runs, load 23 to 27).
template <bool TwoColour, bool InPairs, typename Blocks>
VELLICOR_WIDE void PaintSpans(const PaintSetup& setup, const Blocks& blocks,
                              const SpanArgs* spans, int n) {
  Walk a, b, c, d;
  if (!StartWalk(setup, spans[0], &a)) a.count = 0;
  if (n < 2 || !StartWalk(setup, spans[1], &b)) b.count = 0;
  if (n < 3 || !StartWalk(setup, spans[2], &c)) c.count = 0;
  if (n < 4 || !StartWalk(setup, spans[3], &d)) d.count = 0;
  if (InPairs) {
    FinishWalks<TwoColour>(blocks, a, b);
    FinishWalks<TwoColour>(blocks, c, d);
  } else {
    FinishWalks<TwoColour>(blocks, a, b, c, d);
  }
}

// The entry points of both wide painters. One span is a group of one; levels whose
// offsets the 32-bit lanes cannot index go to the plain loops.
template <typename Wide>
struct WideEntry {
  [[gnu::target(VELLICOR_AVX512_TARGET)]] void Span(int y, int x, int end, float u, float v,
                                                    float du, float dv) const {
    const SpanArgs span{y, x, end, u, v, du, dv};
    Run(&span, 1);
  }

  // Spans of `n` (1 to 4) different rows.
  [[gnu::target(VELLICOR_AVX512_TARGET)]] void SpanGroup(const SpanArgs* spans, int n) const {
    Run(spans, n);
  }

 private:
  VELLICOR_WIDE void Run(const SpanArgs* spans, int n) const {
    const Wide& wide = static_cast<const Wide&>(*this);
    if (!wide.usable) {
      PlainSpans(wide.painter, spans, n);
      return;
    }
    wide.Spans(spans, n);
  }
};

// NearestPainter's spans. Eight pixels: the (column, row) indices in sixteen lanes,
// one gather of the eight texels, their coverages, the blend.
struct WideNearest : WideEntry<WideNearest> {
  explicit WideNearest(const NearestPainter& nearest)
      : painter(nearest), usable(Fits32(nearest.level)) {}

  // Spans of rows whose offsets fit the gathers (WideEntry sends the others elsewhere).
  VELLICOR_WIDE void Spans(const SpanArgs* spans, int n) const {
    const Level& level = painter.level;
    const Constants k{Halves(level.columnScale, level.rowScale),
                      Halves(static_cast<float>(level.lastColumn), static_cast<float>(level.lastRow)),
                      Halves(level.lastColumn, level.lastRow),
                      _mm256_set1_epi32(static_cast<int32_t>(level.pixels.rowStep)),
                      reinterpret_cast<const int*>(level.pixels.origin),
                      _mm512_set1_ps(painter.setup.opacity),
                      PaintWords(painter.setup.colourA),
                      PaintWords(painter.setup.colourB)};
    // Eight pixels per iteration, about 13 instructions a pixel where the AVX2 loop
    // (one pixel in four double lanes, a table lookup per factor) takes 54:
    // BM_StrokeNearestOilyBrush/path:1 7.0 ms, path:2 5.9 ms; painting a 1080p frame
    // in draft on one thread (BM_PaintFrame painting_ms) 161 -> 123 ms. The blend in
    // 16-bit lanes (one register for the block, where double lanes took four pixel
    // pairs of seven operations each and their conversions) then took painting_ms
    // 116 -> 87 ms (draft) and 175 -> 141 ms (high quality), quiet machine.
    // At opacity 1, Coverage(b x 1) is b itself: the texel bytes are the coverages.
    const bool opaque = painter.setup.opacity == 1.0f;
    if (painter.setup.twoColour) {
      if (opaque) {
        PaintSpans<true, false>(painter.setup, Blocks<true>{k}, spans, n);
      } else {
        PaintSpans<true, false>(painter.setup, Blocks<false>{k}, spans, n);
      }
    } else if (opaque) {
      PaintSpans<false, false>(painter.setup, Blocks<true>{k}, spans, n);
    } else {
      PaintSpans<false, false>(painter.setup, Blocks<false>{k}, spans, n);
    }
  }

  // What every block of a span uses.
  struct Constants {
    __m512 scale;
    __m512 lastPosition;
    __m512i lastIndex;
    __m256i rowStep;
    const int* origin;
    __m512 opacity;
    __m512i paintA;
    __m512i paintB;
  };

  // The coverages of a block, for the walks.
  template <bool Opaque>
  struct Blocks {
    template <bool TwoColour>
    VELLICOR_WIDE __m512i Coverage(const Chain& chain) const {
      return Block<TwoColour, Opaque>(k, chain);
    }
    const Constants& k;
  };

  template <bool TwoColour, bool Opaque>
  VELLICOR_WIDE static __m512i Block(const Constants& k, const Chain& chain) {
    const __m512 f = _mm512_mul_ps(chain.uv, k.scale);
    const __m512i whole = _mm512_cvttps_epi32(f);
    const __mmask16 high = _mm512_cmp_ps_mask(f, k.lastPosition, _CMP_GE_OQ);
    const __mmask16 some = _mm512_cmp_ps_mask(f, _mm512_setzero_ps(), _CMP_GT_OQ);
    const __m512i index =
        _mm512_maskz_mov_epi32(some, _mm512_mask_mov_epi32(whole, high, k.lastIndex));
    const __m256i offset =
        _mm256_add_epi32(_mm256_slli_epi32(_mm512_castsi512_si256(index), 2),
                         _mm256_mullo_epi32(_mm512_extracti32x8_epi32(index, 1), k.rowStep));
    const __m256i texels = _mm256_i32gather_epi32(k.origin, offset, 1);
    // Bytes 1 (lanes 0 .. 7) and 2 (8 .. 15) of the texels, and their coverages
    // Coverage(b x opacity) in lanes.
    const __m512i both = _mm512_inserti32x8(_mm512_castsi256_si512(_mm256_srli_epi32(texels, 8)),
                                            _mm256_srli_epi32(texels, 16), 1);
    const __m512i bytes = _mm512_and_si512(both, _mm512_set1_epi32(0xff));
    const __m512i coverage =
        Opaque ? bytes : WideCoverage(_mm512_mul_ps(_mm512_cvtepi32_ps(bytes), k.opacity));
    return TwoColour ? coverage : _mm512_maskz_mov_epi32(0x00ff, coverage);
  }

  const NearestPainter& painter;
  bool usable;  // the level's offsets fit the gathers
};

// Cell along one axis in every lane, as Cell does it: the index and the weight. Lanes
// outside `usable` (a level one texel along the axis) get the cell [0, 0].
VELLICOR_WIDE __m512 WideCell(__m512 f, __m512 last, __m512i lastCell, __mmask16 usable,
                              __m512i* index) {
  const __mmask16 high = _mm512_mask_cmp_ps_mask(usable, f, last, _CMP_GE_OQ);
  const __mmask16 inside = _mm512_mask_cmp_ps_mask(static_cast<__mmask16>(usable & ~high), f,
                                                   _mm512_set1_ps(-1.0f), _CMP_GT_OQ);
  const __m512i whole = _mm512_cvttps_epi32(f);
  const __m512 weight = _mm512_sub_ps(f, _mm512_cvtepi32_ps(whole));
  *index = _mm512_mask_mov_epi32(_mm512_maskz_mov_epi32(high, lastCell), inside, whole);
  return _mm512_mask_mov_ps(_mm512_maskz_mov_ps(high, _mm512_set1_ps(1.0f)), inside, weight);
}

// The bytes picked by `pick` (one per dword) as floats.
VELLICOR_WIDE __m512 WideCorner(__m512i texels, __m512i pick) {
  return _mm512_cvtepi32_ps(_mm512_shuffle_epi8(texels, pick));
}

// Bilinear(wy, wx, p00, p10, p01, p11) of the picked byte in every lane.
VELLICOR_WIDE __m512 WideBilinear(__m512i top0, __m512i top1, __m512i bottom0, __m512i bottom1,
                                  __m512i pick, __m512 wx, __m512 wy) {
  const __m512 p00 = WideCorner(top0, pick), p10 = WideCorner(top1, pick);
  const __m512 p01 = WideCorner(bottom0, pick), p11 = WideCorner(bottom1, pick);
  const __m512 first = _mm512_add_ps(p00, _mm512_mul_ps(_mm512_sub_ps(p10, p00), wx));
  const __m512 second = _mm512_add_ps(p01, _mm512_mul_ps(_mm512_sub_ps(p11, p01), wx));
  return _mm512_add_ps(first, _mm512_mul_ps(_mm512_sub_ps(second, first), wy));
}

// TrilinearPainter's spans for levels more than one texel wide (`paired`). Eight
// pixels: both levels' cells in sixteen lanes (lower 0 .. 7, upper 8 .. 15), four
// gathers of texel pairs, the bilinear samples of both coverage bytes in both levels,
// the mix of the levels, and the blend.
struct WideTrilinear : WideEntry<WideTrilinear> {
  explicit WideTrilinear(const TrilinearPainter& trilinear)
      : painter(trilinear),
        usable(trilinear.levels.paired && Fits32(trilinear.lower) &&
               (!trilinear.setup.between || Fits32(trilinear.upper))) {}

  // Spans of rows whose offsets fit the gathers (WideEntry sends the others elsewhere).
  VELLICOR_WIDE void Spans(const SpanArgs* spans, int n) const {
    // Not between two levels, the upper half reads the lower level again.
    const Level& lower = painter.lower;
    const Level& upper = painter.setup.between ? painter.upper : painter.lower;
    const Constants k{
        Halves(lower.columnScale, upper.columnScale),
        Halves(lower.rowScale, upper.rowScale),
        Halves(static_cast<float>(lower.lastColumn), static_cast<float>(upper.lastColumn)),
        Halves(static_cast<float>(lower.lastRow), static_cast<float>(upper.lastRow)),
        Halves(lower.lastColumn - 1, upper.lastColumn - 1),
        Halves(lower.lastRow - 1, upper.lastRow - 1),
        static_cast<__mmask16>((lower.lastRow > 0 ? 0x00ff : 0) | (upper.lastRow > 0 ? 0xff00 : 0)),
        Halves(static_cast<int32_t>(lower.pixels.rowStep), static_cast<int32_t>(upper.pixels.rowStep)),
        _mm256_set1_epi32(static_cast<int32_t>(lower.down)),
        _mm256_set1_epi32(static_cast<int32_t>(upper.down)),
        lower.pixels.origin,
        upper.pixels.origin,
        _mm512_set1_ps(painter.setup.fraction),
        _mm512_set1_ps(painter.setup.opacity),
        PaintWords(painter.setup.colourA),
        PaintWords(painter.setup.colourB)};
    // Eight pixels per iteration, both levels of each in one register and the texel
    // pairs by four gathers: about 20 instructions a pixel where the AVX2 loop (one
    // pixel, its two levels in four float lanes) takes 118.
    // BM_StrokeTrilinearOilyBrush/path:1 19.5 ms, path:2 9.0 ms; painting a 1080p
    // frame in high quality on one thread (BM_PaintFrame painting_ms) 405 -> 192 ms.
    if (painter.setup.between) {
      if (painter.setup.twoColour) {
        PaintSpans<true, true>(painter.setup, Blocks<true>{k}, spans, n);
      } else {
        PaintSpans<false, true>(painter.setup, Blocks<true>{k}, spans, n);
      }
    } else if (painter.setup.twoColour) {
      PaintSpans<true, true>(painter.setup, Blocks<false>{k}, spans, n);
    } else {
      PaintSpans<false, true>(painter.setup, Blocks<false>{k}, spans, n);
    }
  }

  // What every block of a span uses; values in two halves are the lower level's in
  // lanes 0 .. 7 and the upper's in 8 .. 15.
  struct Constants {
    __m512 scaleX, scaleY;
    __m512 lastX, lastY;
    __m512i lastCellX, lastCellY;
    __mmask16 tall;  // halves whose level is more than one texel tall
    __m512i rowStep;
    __m256i downLower, downUpper;
    const uint8_t* originLower;
    const uint8_t* originUpper;
    __m512 fraction, opacity;
    __m512i paintA, paintB;
  };

  // The coverages of a block, for the walks.
  template <bool Between>
  struct Blocks {
    template <bool TwoColour>
    VELLICOR_WIDE __m512i Coverage(const Chain& chain) const {
      return Block<TwoColour, Between>(k, chain);
    }
    const Constants& k;
  };

  template <bool TwoColour, bool Between>
  VELLICOR_WIDE static __m512i Block(const Constants& k, const Chain& chain) {
    // u (lanes 0 .. 7 of the chain) and v (8 .. 15) into both halves.
    const __m512i pickU = _mm512_set_epi32(7, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i pickV = _mm512_add_epi32(pickU, _mm512_set1_epi32(8));
    const __m512 fx = _mm512_mul_ps(_mm512_permutexvar_ps(pickU, chain.uv), k.scaleX);
    const __m512 fy = _mm512_mul_ps(_mm512_permutexvar_ps(pickV, chain.uv), k.scaleY);
    __m512i ix, iy;
    const __m512 wx = WideCell(fx, k.lastX, k.lastCellX, 0xffff, &ix);
    const __m512 wy = WideCell(fy, k.lastY, k.lastCellY, k.tall, &iy);
    const __m512i offset =
        _mm512_add_epi32(_mm512_slli_epi32(ix, 2), _mm512_mullo_epi32(iy, k.rowStep));
    const __m256i offsetLower = _mm512_castsi512_si256(offset);
    const __m256i offsetUpper = _mm512_extracti32x8_epi32(offset, 1);
    // A cell row's two texels side by side, in one qword.
    const __m512i topLower = _mm512_i32gather_epi64(offsetLower, k.originLower, 1);
    const __m512i topUpper = _mm512_i32gather_epi64(offsetUpper, k.originUpper, 1);
    const __m512i bottomLower =
        _mm512_i32gather_epi64(_mm256_add_epi32(offsetLower, k.downLower), k.originLower, 1);
    const __m512i bottomUpper =
        _mm512_i32gather_epi64(_mm256_add_epi32(offsetUpper, k.downUpper), k.originUpper, 1);
    // The first and the second texel of every cell row, lower level then upper.
    const __m512i firsts =
        _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i seconds = _mm512_add_epi32(firsts, _mm512_set1_epi32(1));
    const __m512i top0 = _mm512_permutex2var_epi32(topLower, firsts, topUpper);
    const __m512i top1 = _mm512_permutex2var_epi32(topLower, seconds, topUpper);
    const __m512i bottom0 = _mm512_permutex2var_epi32(bottomLower, firsts, bottomUpper);
    const __m512i bottom1 = _mm512_permutex2var_epi32(bottomLower, seconds, bottomUpper);
    // Byte 1, and byte 2, of every dword into its low byte, the rest zero.
    const __m512i byte1 = _mm512_set4_epi32(0x8080800d, 0x80808009, 0x80808005, 0x80808001);
    const __m512i byte2 = _mm512_set4_epi32(0x8080800e, 0x8080800a, 0x80808006, 0x80808002);
    const __m512 s1 = WideBilinear(top0, top1, bottom0, bottom1, byte1, wx, wy);
    const __m512 s2 =
        TwoColour ? WideBilinear(top0, top1, bottom0, bottom1, byte2, wx, wy) : _mm512_setzero_ps();
    // (s1, s2) of the lower level, then mixed toward the upper's by the fraction.
    __m512 s = _mm512_insertf32x8(s1, _mm512_castps512_ps256(s2), 1);
    if (Between) {
      const __m512 above = _mm512_shuffle_f32x4(s1, s2, _MM_SHUFFLE(3, 2, 3, 2));
      s = _mm512_add_ps(s, _mm512_mul_ps(_mm512_sub_ps(above, s), k.fraction));
    }
    return WideCoverage(_mm512_mul_ps(s, k.opacity));
  }

  const TrilinearPainter& painter;
  bool usable;  // paired levels whose offsets fit the gathers
};

}  // namespace vellicor::strokes_detail

#undef VELLICOR_WIDE
