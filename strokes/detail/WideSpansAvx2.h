// Inside the strokes library: the eight-pixel span loops of WideSpans.h again for
// processors with AVX2 but without AVX-512 (UseAvx2(); ScanTriangle.cpp picks them per
// triangle). The same lane rules hold, so the bytes are those of operator() per pixel:
//  - u and v in two registers of eight lanes, lane j taking j scalar steps, each block
//    the next eight;
//  - NearestIndex and Cell in lanes, with compares and blends for their branches;
//    texels by gathers (a cell row's two texels in one qword, four qwords a gather);
//  - Bilinear, the mix of the levels and Coverage in float lanes, in their order;
//  - the blend: eight pixels in two registers of sixteen 16-bit lanes, ExactMix lane by
//    lane, as the AVX-512 loops do it.
// AVX2 has no masked byte stores: a span's last block loads and stores its pixels as
// dwords under a mask, which is the same thing for four-byte pixels.
//
// The walks (StartWalk .. PaintSpans) repeat those of WideSpans.h: compiled for
// another target, they cannot share the inlined functions.
//
// Oracle: operator() per pixel against these loops in strokes/tests/span_paths_test.cpp
// (test::ForEachVectorPath), and their blend against ExactMix for every input.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "image/VectorPath.h"
#include "strokes/detail/SpanPainters.h"
#include "strokes/detail/WideSpans.h"

#define VELLICOR_WIDE2 [[gnu::target(VELLICOR_AVX2_TARGET), gnu::always_inline]] inline

namespace vellicor::strokes_detail::avx2 {

// u and v of the eight pixels of a block.
struct Chain {
  Chain() = default;
  VELLICOR_WIDE2 Chain(float u0, float v0, float du, float dv)
      : du(_mm256_set1_ps(du)), dv(_mm256_set1_ps(dv)) {
    // Lane j takes j steps, one after the other: the scalar chain itself.
    alignas(32) float us[8], vs[8];
    us[0] = u0;
    vs[0] = v0;
    for (int j = 1; j < 8; ++j) {
      us[j] = us[j - 1] + du;
      vs[j] = vs[j - 1] + dv;
    }
    u = _mm256_load_ps(us);
    v = _mm256_load_ps(vs);
  }
  // The next eight pixels: each lane takes the scalar loop's eight steps.
  VELLICOR_WIDE2 void Next() {
    for (int j = 0; j < 8; ++j) {
      u = _mm256_add_ps(u, du);
      v = _mm256_add_ps(v, dv);
    }
  }
  __m256 u, v;
  __m256 du, dv;
};

// The paint of one colour for four pixels as 16-bit words: (255, red, green, blue).
VELLICOR_WIDE2 __m256i PaintWords(const uint8_t* colour) {
  return _mm256_set1_epi64x(static_cast<int64_t>(255 | uint64_t{colour[0]} << 16 |
                                                 uint64_t{colour[1]} << 32 |
                                                 uint64_t{colour[2]} << 48));
}

// Coverage(s) in every lane.
VELLICOR_WIDE2 __m256i WideCoverage(__m256 s) {
  const __m256i rounded = _mm256_cvttps_epi32(_mm256_add_ps(s, _mm256_set1_ps(0.5f)));
  const __m256i full = _mm256_castps_si256(_mm256_cmp_ps(s, _mm256_set1_ps(255.0f), _CMP_GE_OQ));
  const __m256i some = _mm256_castps_si256(_mm256_cmp_ps(s, _mm256_setzero_ps(), _CMP_GT_OQ));
  return _mm256_and_si256(some, _mm256_blendv_epi8(rounded, _mm256_set1_epi32(255), full));
}

// Each coverage's factor as ExactMix takes it: K = FactorWord's low word in the low 16
// bits of the dword, and above them all ones where FactorWord's high word is 128 or
// more, which is coverage 128 or more.
VELLICOR_WIDE2 __m256i Factors(__m256i coverage) {
  const __m256i some = _mm256_cmpgt_epi32(coverage, _mm256_setzero_si256());
  const __m256i k = _mm256_sub_epi32(
      _mm256_add_epi32(_mm256_slli_epi32(coverage, 8), coverage), some);  // 257 c + (c > 0)
  const __m256i upper = _mm256_cmpgt_epi32(coverage, _mm256_set1_epi32(127));
  return _mm256_blend_epi16(k, upper, 0xaa);
}

// One colour's blend of four pixels (`old`, sixteen words), ExactMix lane by lane;
// `factors` holds the four pixels' Factors in dwords 0, 1 (low lane) and 4, 5 (high).
VELLICOR_WIDE2 __m256i WordBlend(__m256i old, __m256i paint, __m256i factors) {
  // Pixel j of a lane: its K in words 4j .. 4j + 3, its upper mask likewise.
  const __m256i pickK = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5,
                                         0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5);
  const __m256i pickUpper = _mm256_add_epi8(pickK, _mm256_set1_epi8(2));
  const __m256i d = _mm256_sub_epi16(paint, old);
  const __m256i product = _mm256_add_epi16(_mm256_mulhi_epi16(d, _mm256_shuffle_epi8(factors, pickK)),
                                           _mm256_and_si256(d, _mm256_shuffle_epi8(factors, pickUpper)));
  return _mm256_add_epi16(old, product);
}

// The eight pixels in `pixels` painted with coverages `a` of colour A and, when
// TwoColour, `b` of colour B over it: the bytes of Blend.
template <bool TwoColour>
VELLICOR_WIDE2 __m256i WidePaint(__m256i pixels, __m256i a, __m256i b, __m256i paintA,
                                 __m256i paintB) {
  // Pixels 0 .. 3 widen into words with pixels 0, 1 in the low lane and 2, 3 in the
  // high one, pixels 4 .. 7 likewise: their factors go to the same dwords.
  const __m256i first = _mm256_setr_epi32(0, 1, 0, 1, 2, 3, 2, 3);
  const __m256i second = _mm256_setr_epi32(4, 5, 4, 5, 6, 7, 6, 7);
  __m256i low = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(pixels));
  __m256i high = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(pixels, 1));
  const __m256i factorsA = Factors(a);
  low = WordBlend(low, paintA, _mm256_permutevar8x32_epi32(factorsA, first));
  high = WordBlend(high, paintA, _mm256_permutevar8x32_epi32(factorsA, second));
  if (TwoColour) {
    const __m256i factorsB = Factors(b);
    low = WordBlend(low, paintB, _mm256_permutevar8x32_epi32(factorsB, first));
    high = WordBlend(high, paintB, _mm256_permutevar8x32_epi32(factorsB, second));
  }
  // Every word lies in 0 .. 255; the pack interleaves the lanes, the permute undoes it.
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), _MM_SHUFFLE(3, 1, 2, 0));
}

// Dword lanes 0 .. count - 1 (count below eight).
VELLICOR_WIDE2 __m256i TailMask(int count) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The two coverages of a block.
struct Coverages {
  __m256i a;
  __m256i b;
};

struct Walk {
  uint8_t* pixel = nullptr;
  int count = 0;
  Chain chain;
};

VELLICOR_WIDE2 bool StartWalk(const PaintSetup& setup, const SpanArgs& span, Walk* walk) {
  int x = span.x;
  int end = span.end;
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

template <bool TwoColour, typename Blocks>
VELLICOR_WIDE2 void WholeBlock(const Blocks& blocks, Walk& walk) {
  const Coverages c = blocks.template Coverage<TwoColour>(walk.chain);
  __m256i* at = reinterpret_cast<__m256i*>(walk.pixel);
  _mm256_storeu_si256(at, WidePaint<TwoColour>(_mm256_loadu_si256(at), c.a, c.b,
                                               blocks.k.paintA, blocks.k.paintB));
  walk.count -= 8;
  walk.pixel += 32;
  walk.chain.Next();
}

template <bool TwoColour, typename Blocks>
VELLICOR_WIDE2 void FinishWalk(const Blocks& blocks, Walk& walk) {
  while (walk.count >= 8) WholeBlock<TwoColour>(blocks, walk);
  if (walk.count > 0) {
    const Coverages c = blocks.template Coverage<TwoColour>(walk.chain);
    const __m256i tail = TailMask(walk.count);
    int* const at = reinterpret_cast<int*>(walk.pixel);
    _mm256_maskstore_epi32(at, tail,
                           WidePaint<TwoColour>(_mm256_maskload_epi32(at, tail), c.a, c.b,
                                                blocks.k.paintA, blocks.k.paintB));
  }
}

template <bool TwoColour, typename Blocks>
VELLICOR_WIDE2 void FinishWalks(const Blocks& blocks, Walk& a, Walk& b) {
  while (a.count >= 8 && b.count >= 8) {
    WholeBlock<TwoColour>(blocks, a);
    WholeBlock<TwoColour>(blocks, b);
  }
  FinishWalk<TwoColour>(blocks, a);
  FinishWalk<TwoColour>(blocks, b);
}

template <bool TwoColour, typename Blocks>
VELLICOR_WIDE2 void FinishWalks(const Blocks& blocks, Walk& a, Walk& b, Walk& c, Walk& d) {
  while (a.count >= 8 && b.count >= 8 && c.count >= 8 && d.count >= 8) {
    WholeBlock<TwoColour>(blocks, a);
    WholeBlock<TwoColour>(blocks, b);
    WholeBlock<TwoColour>(blocks, c);
    WholeBlock<TwoColour>(blocks, d);
  }
  FinishWalks<TwoColour>(blocks, a, b);
  FinishWalks<TwoColour>(blocks, c, d);
}

// Up to four spans of different rows, walking in step four at once or two and two.
template <bool TwoColour, bool InPairs, typename Blocks>
VELLICOR_WIDE2 void PaintSpans(const PaintSetup& setup, const Blocks& blocks,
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

template <typename Wide>
struct WideEntry {
  [[gnu::target(VELLICOR_AVX2_TARGET)]] void Span(int y, int x, int end, float u, float v,
                                                  float du, float dv) const {
    const SpanArgs span{y, x, end, u, v, du, dv};
    Run(&span, 1);
  }
  [[gnu::target(VELLICOR_AVX2_TARGET)]] void SpanGroup(const SpanArgs* spans, int n) const {
    Run(spans, n);
  }

 private:
  VELLICOR_WIDE2 void Run(const SpanArgs* spans, int n) const {
    const Wide& wide = static_cast<const Wide&>(*this);
    if (!wide.usable) {
      PlainSpans(wide.painter, spans, n);
      return;
    }
    wide.Spans(spans, n);
  }
};

// NearestIndex(f, last) in every lane.
VELLICOR_WIDE2 __m256i NearestIndices(__m256 f, __m256 last, __m256i lastIndex) {
  const __m256i whole = _mm256_cvttps_epi32(f);
  const __m256i high = _mm256_castps_si256(_mm256_cmp_ps(f, last, _CMP_GE_OQ));
  const __m256i some = _mm256_castps_si256(_mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_GT_OQ));
  return _mm256_and_si256(some, _mm256_blendv_epi8(whole, lastIndex, high));
}

// The byte at bit Shift of eight texels.
template <int Shift>
VELLICOR_WIDE2 __m256i Byte(__m256i texels) {
  return _mm256_and_si256(_mm256_srli_epi32(texels, Shift), _mm256_set1_epi32(0xff));
}

// Bilinear(wy, wx, p00, p10, p01, p11) of the byte at bit Shift in every lane.
template <int Shift>
VELLICOR_WIDE2 __m256 WideBilinear(__m256i top0, __m256i top1, __m256i bottom0, __m256i bottom1,
                                   __m256 wx, __m256 wy) {
  const __m256 p00 = _mm256_cvtepi32_ps(Byte<Shift>(top0));
  const __m256 p10 = _mm256_cvtepi32_ps(Byte<Shift>(top1));
  const __m256 p01 = _mm256_cvtepi32_ps(Byte<Shift>(bottom0));
  const __m256 p11 = _mm256_cvtepi32_ps(Byte<Shift>(bottom1));
  const __m256 first = _mm256_add_ps(p00, _mm256_mul_ps(_mm256_sub_ps(p10, p00), wx));
  const __m256 second = _mm256_add_ps(p01, _mm256_mul_ps(_mm256_sub_ps(p11, p01), wx));
  return _mm256_add_ps(first, _mm256_mul_ps(_mm256_sub_ps(second, first), wy));
}

struct WideNearest : WideEntry<WideNearest> {
  explicit WideNearest(const NearestPainter& nearest)
      : painter(nearest), usable(Fits32(nearest.level)) {}

  // Eight pixels per iteration: one gather of the eight texels, their coverages, the
  // blend in words, where the loop before painted one pixel in four double lanes:
  // BM_StrokeNearestOilyBrush/path:1 4.2-4.6 -> 3.3-3.5 ms; painting_ms of
  // BM_PaintFrame 1080p draft, one thread, VELLICOR_VECTORS=avx2, 115-132 -> 67-71 ms
  // (three alternated runs, load 9 to 14). Walking the spans two and two instead of
  // four at once made no difference there.
  VELLICOR_WIDE2 void Spans(const SpanArgs* spans, int n) const {
    const Level& level = painter.level;
    const Constants k{_mm256_set1_ps(level.columnScale),
                      _mm256_set1_ps(level.rowScale),
                      _mm256_set1_ps(static_cast<float>(level.lastColumn)),
                      _mm256_set1_ps(static_cast<float>(level.lastRow)),
                      _mm256_set1_epi32(level.lastColumn),
                      _mm256_set1_epi32(level.lastRow),
                      _mm256_set1_epi32(static_cast<int32_t>(level.pixels.rowStep)),
                      reinterpret_cast<const int*>(level.pixels.origin),
                      _mm256_set1_ps(painter.setup.opacity),
                      PaintWords(painter.setup.colourA),
                      PaintWords(painter.setup.colourB)};
    const bool opaque = painter.setup.opacity == 1.0f;
    if (painter.setup.twoColour) {
      if (opaque) {
        avx2::PaintSpans<true, false>(painter.setup, Blocks<true>{k}, spans, n);
      } else {
        avx2::PaintSpans<true, false>(painter.setup, Blocks<false>{k}, spans, n);
      }
    } else if (opaque) {
      avx2::PaintSpans<false, false>(painter.setup, Blocks<true>{k}, spans, n);
    } else {
      avx2::PaintSpans<false, false>(painter.setup, Blocks<false>{k}, spans, n);
    }
  }

  struct Constants {
    __m256 scaleX, scaleY;
    __m256 lastX, lastY;
    __m256i lastColumn, lastRow;
    __m256i rowStep;
    const int* origin;
    __m256 opacity;
    __m256i paintA, paintB;
  };

  template <bool Opaque>
  struct Blocks {
    template <bool TwoColour>
    VELLICOR_WIDE2 Coverages Coverage(const Chain& chain) const {
      return Block<TwoColour, Opaque>(k, chain);
    }
    const Constants& k;
  };

  template <bool TwoColour, bool Opaque>
  VELLICOR_WIDE2 static Coverages Block(const Constants& k, const Chain& chain) {
    const __m256i column = NearestIndices(_mm256_mul_ps(chain.u, k.scaleX), k.lastX, k.lastColumn);
    const __m256i row = NearestIndices(_mm256_mul_ps(chain.v, k.scaleY), k.lastY, k.lastRow);
    const __m256i offset =
        _mm256_add_epi32(_mm256_slli_epi32(column, 2), _mm256_mullo_epi32(row, k.rowStep));
    const __m256i texels = _mm256_i32gather_epi32(k.origin, offset, 1);
    return {TexelCoverage<Opaque>(Byte<8>(texels), k.opacity),
            TwoColour ? TexelCoverage<Opaque>(Byte<16>(texels), k.opacity) : _mm256_setzero_si256()};
  }

  // Coverage(b x opacity) of texel bytes b; b itself at opacity 1.
  template <bool Opaque>
  VELLICOR_WIDE2 static __m256i TexelCoverage(__m256i bytes, __m256 opacity) {
    return Opaque ? bytes : WideCoverage(_mm256_mul_ps(_mm256_cvtepi32_ps(bytes), opacity));
  }

  const NearestPainter& painter;
  bool usable;
};

// Cell along one axis in every lane, as Cell does it: the index and the weight. A level
// one texel along the axis (`usable` false) has the cell [0, 0].
VELLICOR_WIDE2 __m256 WideCell(__m256 f, __m256 last, __m256i lastCell, bool usable,
                               __m256i* index) {
  if (!usable) {
    *index = _mm256_setzero_si256();
    return _mm256_setzero_ps();
  }
  const __m256 high = _mm256_cmp_ps(f, last, _CMP_GE_OQ);
  const __m256 inside = _mm256_andnot_ps(high, _mm256_cmp_ps(f, _mm256_set1_ps(-1.0f), _CMP_GT_OQ));
  const __m256i whole = _mm256_cvttps_epi32(f);
  const __m256 weight = _mm256_sub_ps(f, _mm256_cvtepi32_ps(whole));
  *index = _mm256_or_si256(_mm256_and_si256(_mm256_castps_si256(inside), whole),
                           _mm256_and_si256(_mm256_castps_si256(high), lastCell));
  return _mm256_or_ps(_mm256_and_ps(inside, weight), _mm256_and_ps(high, _mm256_set1_ps(1.0f)));
}

// One level as the trilinear blocks read it.
struct WideLevel {
  __m256 scaleX, scaleY;
  __m256 lastX, lastY;
  __m256i lastCellX, lastCellY;
  __m256i rowStep;
  __m128i down;
  const long long* origin;
  bool tall;  // more than one texel tall

  VELLICOR_WIDE2 static WideLevel Of(const Level& level) {
    return {_mm256_set1_ps(level.columnScale),
            _mm256_set1_ps(level.rowScale),
            _mm256_set1_ps(static_cast<float>(level.lastColumn)),
            _mm256_set1_ps(static_cast<float>(level.lastRow)),
            _mm256_set1_epi32(level.lastColumn - 1),
            _mm256_set1_epi32(level.lastRow - 1),
            _mm256_set1_epi32(static_cast<int32_t>(level.pixels.rowStep)),
            _mm_set1_epi32(static_cast<int32_t>(level.down)),
            reinterpret_cast<const long long*>(level.pixels.origin),
            level.lastRow > 0};
  }

  // Bilinear samples of bytes 1 and (TwoColour) 2 for the eight pixels of a block.
  template <bool TwoColour>
  VELLICOR_WIDE2 void Samples(const Chain& chain, __m256* s1, __m256* s2) const {
    __m256i ix, iy;
    const __m256 wx = WideCell(_mm256_mul_ps(chain.u, scaleX), lastX, lastCellX, true, &ix);
    const __m256 wy = WideCell(_mm256_mul_ps(chain.v, scaleY), lastY, lastCellY, tall, &iy);
    // Pixels (0, 1, 4, 5) and (2, 3, 6, 7) in the two gathers of a cell row, so that
    // their firsts and seconds come out of one shuffle in pixel order.
    const __m256i offset = _mm256_permutevar8x32_epi32(
        _mm256_add_epi32(_mm256_slli_epi32(ix, 2), _mm256_mullo_epi32(iy, rowStep)),
        _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    const __m128i offsetA = _mm256_castsi256_si128(offset);
    const __m128i offsetB = _mm256_extracti128_si256(offset, 1);
    const __m256 topA = _mm256_castsi256_ps(_mm256_i32gather_epi64(origin, offsetA, 1));
    const __m256 topB = _mm256_castsi256_ps(_mm256_i32gather_epi64(origin, offsetB, 1));
    const __m256 bottomA =
        _mm256_castsi256_ps(_mm256_i32gather_epi64(origin, _mm_add_epi32(offsetA, down), 1));
    const __m256 bottomB =
        _mm256_castsi256_ps(_mm256_i32gather_epi64(origin, _mm_add_epi32(offsetB, down), 1));
    const __m256i top0 = _mm256_castps_si256(_mm256_shuffle_ps(topA, topB, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i top1 = _mm256_castps_si256(_mm256_shuffle_ps(topA, topB, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256i bottom0 =
        _mm256_castps_si256(_mm256_shuffle_ps(bottomA, bottomB, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i bottom1 =
        _mm256_castps_si256(_mm256_shuffle_ps(bottomA, bottomB, _MM_SHUFFLE(3, 1, 3, 1)));
    *s1 = WideBilinear<8>(top0, top1, bottom0, bottom1, wx, wy);
    if (TwoColour) *s2 = WideBilinear<16>(top0, top1, bottom0, bottom1, wx, wy);
  }
};

struct WideTrilinear : WideEntry<WideTrilinear> {
  explicit WideTrilinear(const TrilinearPainter& trilinear)
      : painter(trilinear),
        usable(trilinear.levels.paired && Fits32(trilinear.lower) &&
               (!trilinear.setup.between || Fits32(trilinear.upper))) {}

  // Eight pixels per iteration: both levels' cells, four gathers of texel pairs a
  // level, the bilinear samples, the mix of the levels, the blend in words.
  // BM_StrokeTrilinearOilyBrush/path:1 13.0-13.8 -> 7.1-7.5 ms; painting_ms of
  // BM_PaintFrame 1080p high quality, one thread, VELLICOR_VECTORS=avx2, 312-329 ->
  // 170-175 ms (as above).
  VELLICOR_WIDE2 void Spans(const SpanArgs* spans, int n) const {
    const Constants k{WideLevel::Of(painter.lower),
                      WideLevel::Of(painter.setup.between ? painter.upper : painter.lower),
                      _mm256_set1_ps(painter.setup.fraction),
                      _mm256_set1_ps(painter.setup.opacity),
                      PaintWords(painter.setup.colourA),
                      PaintWords(painter.setup.colourB)};
    if (painter.setup.between) {
      if (painter.setup.twoColour) {
        avx2::PaintSpans<true, true>(painter.setup, Blocks<true>{k}, spans, n);
      } else {
        avx2::PaintSpans<false, true>(painter.setup, Blocks<true>{k}, spans, n);
      }
    } else if (painter.setup.twoColour) {
      avx2::PaintSpans<true, true>(painter.setup, Blocks<false>{k}, spans, n);
    } else {
      avx2::PaintSpans<false, true>(painter.setup, Blocks<false>{k}, spans, n);
    }
  }

  struct Constants {
    WideLevel lower, upper;
    __m256 fraction, opacity;
    __m256i paintA, paintB;
  };

  template <bool Between>
  struct Blocks {
    template <bool TwoColour>
    VELLICOR_WIDE2 Coverages Coverage(const Chain& chain) const {
      return Block<TwoColour, Between>(k, chain);
    }
    const Constants& k;
  };

  template <bool TwoColour, bool Between>
  VELLICOR_WIDE2 static Coverages Block(const Constants& k, const Chain& chain) {
    __m256 s1, s2 = _mm256_setzero_ps();
    k.lower.Samples<TwoColour>(chain, &s1, &s2);
    if (Between) {
      __m256 t1, t2 = _mm256_setzero_ps();
      k.upper.Samples<TwoColour>(chain, &t1, &t2);
      s1 = _mm256_add_ps(s1, _mm256_mul_ps(_mm256_sub_ps(t1, s1), k.fraction));
      if (TwoColour) s2 = _mm256_add_ps(s2, _mm256_mul_ps(_mm256_sub_ps(t2, s2), k.fraction));
    }
    return {WideCoverage(_mm256_mul_ps(s1, k.opacity)),
            TwoColour ? WideCoverage(_mm256_mul_ps(s2, k.opacity)) : _mm256_setzero_si256()};
  }

  const TrilinearPainter& painter;
  bool usable;
};

}  // namespace vellicor::strokes_detail::avx2

#undef VELLICOR_WIDE2
