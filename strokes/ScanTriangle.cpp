// Vector forms: the span loops of strokes/detail/SpanPainters.h are inlined here for the
// baseline, and their eight-pixel forms are called per span for AVX-512
// (strokes/detail/WideSpans.h) and for AVX2 (strokes/detail/WideSpansAvx2.h), chosen per
// triangle by UseAvx512() and UseAvx2().
// Oracle: the per-pixel span routines in strokes/tests/span_paths_test.cpp, on every
// vector path.
#include "strokes/ScanTriangle.h"

#include <cmath>
#include <limits>
#include <utility>

#include "image/VectorPath.h"
#include "strokes/PaintSpan.h"
#include "strokes/detail/SpanPainters.h"
#include "strokes/detail/WideSpans.h"
#include "strokes/detail/WideSpansAvx2.h"

namespace vellicor {
namespace {

// The widest range of columns and rows the 16-bit span coordinates can address.
constexpr int32_t kMaxExtent = 32768;

// One active edge from an upper vertex a to a lower vertex b, with x, u and v at the
// current row and their steps per row.
struct ScanEdge {
  float topY = 0;
  float bottomY = 0;
  float x = 0;
  float u = 0;
  float v = 0;
  float dx = 0;
  float du = 0;
  float dv = 0;
};

// The two edge slots; local to each call, so the converter is re-entrant after all.
struct EdgeTable {
  ScanEdge a;
  ScanEdge b;
  int count = 0;
};

inline bool Finished(const ScanEdge& edge, float y) {
  return edge.topY <= y && edge.bottomY <= y;
}

void RetireFinished(EdgeTable& table, float y) {
  if (table.count == 1) {
    if (Finished(table.a, y)) table.count = 0;
  } else if (table.count == 2) {
    if (Finished(table.b, y)) {
      table.count = Finished(table.a, y) ? 0 : 1;
    } else if (Finished(table.a, y)) {
      table.a = table.b;
      table.count = 1;
    }
  }
}

// Activates the edge a -> b on row y when the row lies in [a.y, b.y). Its values are
// set for the row above, since every row first steps all edges once.
void AddEdge(EdgeTable& table, const TexVertex& a, const TexVertex& b, float y) {
  if (!(a.y <= y && y < b.y)) return;
  ScanEdge& edge = table.count == 0 ? table.a : table.b;
  ++table.count;
  const float height = b.y - a.y;
  const float t = ((y - 1.0f) - a.y) / height;
  edge.topY = a.y;
  edge.bottomY = b.y;
  edge.x = a.x + (b.x - a.x) * t;
  edge.u = a.u + (b.u - a.u) * t;
  edge.v = a.v + (b.v - a.v) * t;
  edge.dx = (b.x - a.x) / height;
  edge.du = (b.u - a.u) / height;
  edge.dv = (b.v - a.v) / height;
}

// Every row first steps both edge slots once, the one not in use as well.
[[gnu::always_inline]] inline void Step(EdgeTable& table) {
  table.a.x += table.a.dx;
  table.a.u += table.a.du;
  table.a.v += table.a.dv;
  table.b.x += table.b.dx;
  table.b.u += table.b.du;
  table.b.v += table.b.dv;
}

// A painter that paints a whole span itself, stepping u and v per column as below.
template <typename Span>
concept PaintsSpans = requires(const Span& span, int y, int x, int end, float u, float v,
                               float du, float dv) { span.Span(y, x, end, u, v, du, dv); };

// Spans of up to four different rows at once, which the AVX-512 painters walk side by
// side.
template <typename Span>
concept PaintsSpanGroups = requires(const Span& span, const strokes_detail::SpanArgs* args) {
  span.SpanGroup(args, 4);
};

// The columns ceil(leftX) .. floor(rightX) of row y, clamped to 0 .. lastColumn, with u
// and v interpolated between the two ends: false when there are none.
[[gnu::always_inline]] inline bool MakeSpan(float leftX, float leftU, float leftV, float rightX,
                                            float rightU, float rightV, int16_t y,
                                            float lastColumn, strokes_detail::SpanArgs* span) {
  const float spanWidth = rightX - leftX;
  if (!(spanWidth > 1e-05f)) return false;  // also refuses NaN
  float first = std::ceil(leftX);
  if (first < 0.0f) first = 0.0f;
  float last = std::floor(rightX);
  if (last > lastColumn) last = lastColumn;
  if (!(first <= last)) return false;
  const float inv = 1.0f / spanWidth;
  const float t = (first - leftX) * inv;
  // Both ends lie in 0 .. lastColumn <= 32767 here, so the conversions are exact.
  *span = {y,
           static_cast<int>(first),
           static_cast<int>(last),
           leftU + (rightU - leftU) * t,
           leftV + (rightV - leftV) * t,
           (rightU - leftU) * inv,
           (rightV - leftV) * inv};
  return true;
}

// The span of row y between the two edges of the table.
[[gnu::always_inline]] inline bool RowSpan(const EdgeTable& table, float y, float lastColumn,
                                           strokes_detail::SpanArgs* span) {
  const bool aLeft = table.a.x <= table.b.x;
  const ScanEdge& left = aLeft ? table.a : table.b;
  const ScanEdge& right = aLeft ? table.b : table.a;
  return MakeSpan(left.x, left.u, left.v, right.x, right.u, right.v, static_cast<int16_t>(y),
                  lastColumn, span);
}

// Calls the span routine for one span: the whole span where it paints spans itself,
// else pixel by pixel, stepping u and v per column.
template <typename Span>
[[gnu::always_inline]] inline void Emit(const strokes_detail::SpanArgs& s, const Span& span) {
  if constexpr (PaintsSpans<Span>) {
    span.Span(s.y, s.x, s.end, s.u, s.v, s.du, s.dv);
  } else {
    float u = s.u;
    float v = s.v;
    for (int x = s.x; x <= s.end; ++x) {
      span(static_cast<int16_t>(x), static_cast<int16_t>(s.y), u, v);
      u += s.du;
      v += s.dv;
    }
  }
}

// 2. Sort by y; the insertion sort keeps the input order of equal rows.
[[gnu::always_inline]] inline void SortByRow(const TexVertex* vertices, TexVertex s[3]) {
  s[0] = vertices[0];
  s[1] = vertices[1];
  s[2] = vertices[2];
  if (s[1].y < s[0].y) std::swap(s[0], s[1]);
  if (s[2].y < s[1].y) {
    std::swap(s[1], s[2]);
    if (s[1].y < s[0].y) std::swap(s[0], s[1]);
  }
}

// 5. A horizontal edge on (or just below) a row: bottom edges are left out by the
// half-open rows above, so this is where they get painted.
template <typename Span>
[[gnu::always_inline]] inline void EmitFlatEdge(const TexVertex s[3], int32_t rowBegin,
                                                int32_t rowEnd, float lastColumn,
                                                const Span& span) {
  const TexVertex* first;
  const TexVertex* second;
  if (s[0].y == s[1].y) {
    first = &s[0];
    second = &s[1];
  } else if (s[1].y == s[2].y) {
    first = &s[1];
    second = &s[2];
  } else {
    return;
  }
  const TexVertex& a = first->x < second->x ? *first : *second;
  const TexVertex& b = first->x < second->x ? *second : *first;
  const float row = std::floor(a.y);
  if (a.y - row > 0.01f) return;
  // Unclamped on purpose, but a row the 16-bit coordinate cannot hold would wrap
  // onto some other row of the target.
  if (!(row >= -32768.0f && row <= 32767.0f)) return;
  if (row < static_cast<float>(rowBegin) || row >= static_cast<float>(rowEnd)) return;
  strokes_detail::SpanArgs edge;
  if (MakeSpan(a.x, a.u, a.v, b.x, b.u, b.v, static_cast<int16_t>(row), lastColumn, &edge)) {
    Emit(edge, span);
  }
}

// Steps 2 to 5, for a triangle that passed the rejection test, emitting only the rows
// rowBegin .. rowEnd - 1. Rows above that range are still stepped through, since each
// row's edges come from adding the steps row after row: a band of rows gets exactly
// the spans the whole triangle has there.
template <typename Span>
[[gnu::always_inline]] inline void ScanRows(const TexVertex* vertices, int32_t width,
                                            int32_t height, int32_t rowBegin, int32_t rowEnd,
                                            const Span& span) {
  const float fw = static_cast<float>(width);
  const float fh = static_cast<float>(height);
  TexVertex s[3];
  SortByRow(vertices, s);

  // 3. Row range, stepped as floats.
  const float lastColumn = fw - 1.0f;
  float firstRow = std::ceil(s[0].y);
  if (!(firstRow >= 0.0f)) firstRow = 0.0f;
  float lastRow = std::floor(s[2].y);
  if (lastRow > fh - 1.0f) lastRow = fh - 1.0f;  // a NaN row leaves the loop empty
  const float bandFirst = static_cast<float>(rowBegin);
  if (lastRow > static_cast<float>(rowEnd) - 1.0f) lastRow = static_cast<float>(rowEnd) - 1.0f;

  // 4. Rows. Between two corners the edges only step, so the rows there run in tight
  // loops, and those above the band only step: the same additions row after row as one
  // loop over every row with a test for corners and band in each. Stepping a stroke
  // from its top in each band it crosses was a third of the scan converter's
  // instructions (painter_bench, 1080p, draft, one thread, 32-row bands). The loop stays
  // here: in a function of its own, inlined all the same, the scan took 5% longer
  // (strokes_bench BM_ScanTriangleOnly, one core, median of 10 alternated runs).
  EdgeTable table;
  int k = 0;
  float y = firstRow;
  // Spans waiting to be painted together (PaintsSpanGroups): rows of one triangle
  // share no pixel, so their order does not matter, and the group may run on past a
  // corner.
  strokes_detail::SpanArgs group[strokes_detail::kGroupRows];
  int grouped = 0;
  while (y <= lastRow) {
    while (k < 3 && s[k].y <= y) {
      RetireFinished(table, y);
      if (k == 0) {
        AddEdge(table, s[0], s[1], y);
        AddEdge(table, s[0], s[2], y);
      } else if (k == 1) {
        AddEdge(table, s[1], s[2], y);
      }
      ++k;
    }
    // The rows before the next corner (a NaN corner is never reached).
    const float corner = k < 3 ? s[k].y : std::numeric_limits<float>::infinity();
    const auto before = [&](float row) { return row <= lastRow && !(corner <= row); };
    if (table.count == 2) {
      for (; y < bandFirst && before(y); y += 1.0f) Step(table);
      if constexpr (PaintsSpanGroups<Span>) {
        for (; before(y); y += 1.0f) {
          Step(table);
          if (RowSpan(table, y, lastColumn, &group[grouped])) ++grouped;
          if (grouped == strokes_detail::kGroupRows) {
            span.SpanGroup(group, strokes_detail::kGroupRows);
            grouped = 0;
          }
        }
      } else {
        strokes_detail::SpanArgs row;
        for (; before(y); y += 1.0f) {
          Step(table);
          if (RowSpan(table, y, lastColumn, &row)) Emit(row, span);
        }
      }
    } else {
      for (; before(y); y += 1.0f) Step(table);
    }
  }
  if constexpr (PaintsSpanGroups<Span>) {
    if (grouped > 0) span.SpanGroup(group, grouped);
  }

  EmitFlatEdge(s, rowBegin, rowEnd, lastColumn, span);
}

// The library's painters, scanned with everything inlined, for any x86-64.
template <typename Painter>
void ScanPainter(const TexVertex* vertices, int32_t width, int32_t height, int32_t rowBegin,
                 int32_t rowEnd, const Painter& painter) {
  ScanRows(vertices, width, height, rowBegin, rowEnd, painter);
}

// The painters' AVX2 forms (strokes/detail/WideSpansAvx2.h): eight pixels at a time,
// where the form before painted one pixel in four double lanes.
strokes_detail::avx2::WideNearest WidenAvx2(const strokes_detail::NearestPainter& painter) {
  return strokes_detail::avx2::WideNearest(painter);
}
strokes_detail::avx2::WideTrilinear WidenAvx2(const strokes_detail::TrilinearPainter& painter) {
  return strokes_detail::avx2::WideTrilinear(painter);
}

template <typename Painter>
[[gnu::target(VELLICOR_AVX2_TARGET)]] void ScanPainterAvx2(const TexVertex* vertices, int32_t width,
                                                           int32_t height, int32_t rowBegin,
                                                           int32_t rowEnd, const Painter& painter) {
  ScanRows(vertices, width, height, rowBegin, rowEnd, WidenAvx2(painter));
}

// The painters' AVX-512 forms (strokes/detail/WideSpans.h): eight pixels at a time.
strokes_detail::WideNearest Widen(const strokes_detail::NearestPainter& painter) {
  return strokes_detail::WideNearest(painter);
}
strokes_detail::WideTrilinear Widen(const strokes_detail::TrilinearPainter& painter) {
  return strokes_detail::WideTrilinear(painter);
}

// The scan converter compiled for AVX-512 too, around the eight-pixel spans: its
// ceil and floor become instructions instead of calls into the maths library (the
// same values), which BM_StrokeNearestInCache/path:2 showed at 4.69 -> 4.01 ms.
template <typename Painter>
[[gnu::target(VELLICOR_AVX512_TARGET)]] void ScanPainterAvx512(const TexVertex* vertices,
                                                               int32_t width, int32_t height,
                                                               int32_t rowBegin, int32_t rowEnd,
                                                               const Painter& painter) {
  ScanRows(vertices, width, height, rowBegin, rowEnd, Widen(painter));
}

template <typename Painter>
void Scan(const TexVertex* vertices, int32_t width, int32_t height, int32_t rowBegin,
          int32_t rowEnd, const Painter& painter) {
  if (UseAvx512()) {
    ScanPainterAvx512(vertices, width, height, rowBegin, rowEnd, painter);
  } else if (UseAvx2()) {
    ScanPainterAvx2(vertices, width, height, rowBegin, rowEnd, painter);
  } else {
    ScanPainter(vertices, width, height, rowBegin, rowEnd, painter);
  }
}

}  // namespace

void ScanTriangle(const TexVertex* vertices, PaintContext* context, int32_t width,
                  int32_t height, SpanRoutine spanRoutine) {
  ScanTriangleRows(vertices, context, width, height, -kMaxExtent, kMaxExtent, spanRoutine);
}

void ScanTriangleRows(const TexVertex* vertices, PaintContext* context, int32_t width,
                      int32_t height, int32_t rowBegin, int32_t rowEnd,
                      SpanRoutine spanRoutine) {
  if (width > kMaxExtent) width = kMaxExtent;
  if (height > kMaxExtent) height = kMaxExtent;
  if (width <= 0 || height <= 0) return;
  const float fw = static_cast<float>(width);
  const float fh = static_cast<float>(height);

  // 1. Trivial rejection.
  const TexVertex& p = vertices[0];
  const TexVertex& q = vertices[1];
  const TexVertex& r = vertices[2];
  if (p.x < 0 && q.x < 0 && r.x < 0) return;
  if (p.y < 0 && q.y < 0 && r.y < 0) return;
  if (p.x >= fw && q.x >= fw && r.x >= fw) return;
  if (p.y >= fh && q.y >= fh && r.y >= fh) return;

  // The library's own span routines are painted inline, set up once per triangle;
  // they paint exactly what a call per pixel would.
  if (spanRoutine == PaintSpanNearest) {
    Scan(vertices, width, height, rowBegin, rowEnd, strokes_detail::NearestPainter(*context, true));
  } else if (spanRoutine == PaintSpanTrilinear) {
    Scan(vertices, width, height, rowBegin, rowEnd, strokes_detail::TrilinearPainter(*context));
  } else {
    ScanRows(vertices, width, height, rowBegin, rowEnd,
             [context, spanRoutine](int16_t x, int16_t y, float u, float v) {
               spanRoutine(context, x, y, u, v);
             });
  }
}

}  // namespace vellicor
