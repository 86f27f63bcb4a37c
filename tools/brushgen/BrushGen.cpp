#include "tools/brushgen/BrushGen.h"

#include "brushes/BrushData.h"

namespace vellicor::brushgen {

namespace {

// ------------------------------------------------------------------ randomness

// SplitMix64: small, well mixed and the same everywhere.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    state_ += 0x9e3779b97f4a7c15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1), 24 bits.
  float Unit() { return static_cast<float>(Next() >> 40) * (1.0f / 16777216.0f); }
  float Range(float low, float high) { return low + (high - low) * Unit(); }

 private:
  uint64_t state_;
};

uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = seed * 0x9e3779b9u;
  h ^= static_cast<uint32_t>(x) * 0x85ebca6bu;
  h = (h ^ (h >> 15)) * 0x2c1b3c6du;
  h ^= static_cast<uint32_t>(y) * 0xc2b2ae35u;
  h = (h ^ (h >> 13)) * 0x27d4eb2fu;
  return h ^ (h >> 16);
}

float Lattice(int32_t x, int32_t y, uint32_t seed) {
  return static_cast<float>(Hash(x, y, seed) >> 8) * (1.0f / 16777216.0f);
}

float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

int32_t Floor(float v) {
  const int32_t i = static_cast<int32_t>(v);
  return static_cast<float>(i) > v ? i - 1 : i;
}

// Value noise in [0, 1): smooth, one lattice cell per unit.
float Noise(float x, float y, uint32_t seed) {
  const int32_t ix = Floor(x), iy = Floor(y);
  const float fx = Fade(x - static_cast<float>(ix));
  const float fy = Fade(y - static_cast<float>(iy));
  const float a = Lattice(ix, iy, seed), b = Lattice(ix + 1, iy, seed);
  const float c = Lattice(ix, iy + 1, seed), d = Lattice(ix + 1, iy + 1, seed);
  const float top = a + (b - a) * fx;
  const float bottom = c + (d - c) * fx;
  return top + (bottom - top) * fy;
}

// Octaves of value noise, each twice the frequency and half the weight, in [0, 1).
float Fbm(float x, float y, int octaves, uint32_t seed) {
  float sum = 0, weight = 1, total = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += weight * Noise(x, y, seed + 977u * static_cast<uint32_t>(o));
    total += weight;
    weight *= 0.5f;
    x *= 2.0f;
    y *= 2.0f;
  }
  return sum / total;
}

float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Sums of noise bunch up around 0.5; spreads them back over 0..1.
float Spread(float n, float gain) { return Clamp01((n - 0.5f) * gain + 0.5f); }

float Smoothstep(float edge0, float edge1, float v) {
  const float t = Clamp01((v - edge0) / (edge1 - edge0));
  return t * t * (3.0f - 2.0f * t);
}

uint8_t ToByte(float v) { return static_cast<uint8_t>(static_cast<int>(Clamp01(v) * 255.0f + 0.5f)); }

// ------------------------------------------------------------------ "oily"

// A loaded flat brush pulled once: u along the mark (0 where it starts), c across
// (-1 .. 1). Red is the paint, green the second colour picked up in a few streaks.
struct OilyPlan {
  uint32_t seed;
  float halfWidth;    // of the mark, in c
  float grooveDepth;  // how much the bristle tracks thin the paint
  float trackRows;    // rows per coarsest bristle track
  float dryFrom;      // where the paint starts to give out
  float dryTo;        // where the longest-lasting bristles give out
  struct Streak {
    float centre, width, from, to, strength;
  };
  int streakCount;
  Streak streaks[6];
};

OilyPlan PlanOily(int b) {
  Random r(0x6f696c79u + 7919u * static_cast<uint64_t>(b));
  OilyPlan p;
  p.seed = static_cast<uint32_t>(r.Next());
  p.halfWidth = b == 0 ? 0.88f : 0.84f;
  p.grooveDepth = b == 0 ? 0.34f : 0.42f;
  p.trackRows = b == 0 ? 11.0f : 8.0f;
  p.dryFrom = b == 0 ? 0.58f : 0.52f;
  p.dryTo = b == 0 ? 1.06f : 1.02f;
  p.streakCount = b == 0 ? 4 : 5;
  for (int k = 0; k < p.streakCount; ++k) {
    OilyPlan::Streak& st = p.streaks[k];
    st.centre = r.Range(-0.72f, 0.72f);
    st.width = r.Range(0.035f, 0.09f);
    st.from = r.Range(0.03f, 0.30f);
    st.to = r.Range(0.55f, 0.95f);
    st.strength = r.Range(0.70f, 0.98f);
  }
  return p;
}

// The second colour at (fx, fy), across c and along u: a few thin streaks where the
// brush picked up other paint, broken along the bristles.
float OilyStreaks(const OilyPlan& p, float c, float u, float fx, float fy) {
  float second = 0;
  for (int k = 0; k < p.streakCount; ++k) {
    const OilyPlan::Streak& st = p.streaks[k];
    const float d = c - st.centre;
    const float across = Smoothstep(st.width, st.width * 0.3f, d < 0 ? -d : d);
    const float along =
        Smoothstep(st.from, st.from + 0.06f, u) * Smoothstep(st.to, st.to - 0.2f, u);
    const float broken = Smoothstep(
        0.32f, 0.55f, Fbm(fx * 0.02f, fy * 0.28f, 3, p.seed + 19u + static_cast<uint32_t>(k)));
    const float streak = st.strength * across * along * broken;
    if (streak > second) second = streak;
  }
  return second;
}

void PaintOily(Level& level, int b) {
  const OilyPlan p = PlanOily(b);
  const uint32_t s = p.seed;
  const int w = level.width, h = level.height;
  const float lastX = static_cast<float>(w - 1), lastY = static_cast<float>(h - 1);
  for (int y = 0; y < h; ++y) {
    const float fy = static_cast<float>(y);
    const float v = fy / lastY;
    // Per row (per bristle): where its paint front starts and how far its paint lasts.
    const float front = 0.015f + 0.05f * Fbm(fy * 0.03f, 0.5f, 3, s + 11u);
    const float lasts = Spread(Fbm(fy * 0.07f, 3.5f, 3, s + 12u), 1.8f);
    const float runsOut = p.dryFrom + 0.22f + (p.dryTo - p.dryFrom - 0.22f) * lasts;
    for (int x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x);
      const float u = fx / lastX;
      // The mark wanders a little across its path.
      const float wander = 0.05f * (Fbm(u * 1.6f, 7.5f, 2, s + 13u) - 0.5f);
      const float c = 2.0f * v - 1.0f + wander;
      const float ac = c < 0 ? -c : c;

      // Feathered sides with a ragged edge; a little narrower toward the tail.
      const float edge = p.halfWidth - 0.08f * u * u +
                         0.10f * (Fbm(u * 3.0f, c < 0 ? 5.5f : 13.5f, 2, s + 21u) - 0.5f) +
                         0.14f * (Fbm(fx * 0.025f, c < 0 ? 1.5f : 9.5f, 3, s + 14u) - 0.5f) +
                         0.06f * (Fbm(fx * 0.06f, fy * 0.3f, 3, s + 15u) - 0.5f);
      const float side = Smoothstep(edge, edge - 0.22f, ac);

      // Soft ragged start, reaching further forward in the middle than at the corners.
      const float lead = front + 0.16f * ac * ac;
      const float start = Smoothstep(lead, lead + 0.06f, u);

      // Bristle tracks: rows of different density running the length of the mark,
      // fine ones inside coarse ones, and broad bands of more or less paint.
      const float tracks =
          0.65f * Spread(Fbm(fx * 0.006f, fy / p.trackRows, 3, s + 16u), 2.4f) +
          0.35f * Spread(Noise(fx * 0.005f, fy * 0.45f, s + 20u), 1.6f);
      const float bands = Fbm(fx * 0.004f, fy * 0.035f, 2, s + 17u);

      // Toward the tail each bristle gives out at its own length and the paint breaks
      // into dry streaks drawn out along the stroke.
      const float dryness = Smoothstep(p.dryFrom, runsOut, u);
      const float grain = 0.12f + 0.88f * Spread(Fbm(fx * 0.018f, fy * 0.32f, 3, s + 18u), 2.2f);
      const float keep = Smoothstep(dryness - 0.10f, dryness + 0.06f, grain);
      const float end = Smoothstep(1.0f, 0.96f, u);

      // While the brush is loaded the paint covers fully, grooves and all: the tracks
      // only thin it once it starts to run out, so that overlapping marks close up to an
      // opaque painting (the blend truncates: coverage 254 never reaches alpha 255).
      // Past full the amount climbs steeply, so that the smaller levels, which average
      // the body with its soft rim, and the bilinear samples between them stay full.
      const float thinning = Smoothstep(p.dryFrom, runsOut, u);
      const float body = (1.0f - p.grooveDepth * thinning * (1.0f - tracks)) *
                         (1.0f - 0.2f * thinning * (1.0f - bands));
      const float dry = keep * (1.0f - 0.5f * dryness * dryness);
      const float covers = side * start * end * dry * body * 1.5f;
      const float paint = covers > 1.0f ? 1.0f + 10.0f * (covers - 1.0f) : covers;

      float second = OilyStreaks(p, c, u, fx, fy);
      // The bristle tracks still show in the full body: as ridges of the second colour
      // (a little lighter or darker paint), not as holes.
      const float ridges = 0.4f * Smoothstep(0.3f, 1.0f, 1.0f - tracks) * Smoothstep(0.3f, 0.7f, bands);
      second = Clamp01(second * 1.15f);
      if (ridges > second) second = ridges;
      second *= Clamp01(paint);

      float* px = &level.amount[(static_cast<size_t>(y) * w + x) * 4];
      px[0] = paint;
      px[1] = second;
      px[2] = Clamp01(paint) * (1.0f / 32.0f);  // a trace only: blue is never read
      px[3] = 1.0f;
    }
  }
}

// ------------------------------------------------------------------ "chalk"

// A stick of chalk dragged over rough paper: chalk stays where the paper's tooth
// stands higher than the pressure lets the stick sink, so the middle of the mark is
// dense with small pits, and its edges and ends crumble into specks.
struct ChalkPlan {
  float halfWidth;   // of the mark, in c
  float tilt;        // where across the mark the stick pressed hardest
  float density;     // overall pressure
  float grain;       // paper tooth: cells per pixel of the fine grain
  float coarse;      // weight of the coarse tooth
  float startSlant;  // the blunt ends are cut at an angle
  float endSlant;
  float taper;       // the mark narrows toward its end (negative: widens)
  float skips;       // how much the stick lifts off the paper now and then
  float raggedness;  // of the edges
  float groove;      // a lighter line along the mark (a worn stick edge)
};

constexpr ChalkPlan kChalkPlans[8] = {
    // short, even and dense, rounded by the blunt ends
    {0.84f, 0.00f, 0.86f, 0.55f, 0.35f, 0.10f, 0.12f, 0.05f, 0.00f, 0.16f, 0.00f},
    // long and light, the stick lifting twice, tapering off
    {0.80f, 0.20f, 0.70f, 0.60f, 0.40f, 0.22f, -0.10f, 0.22f, 0.55f, 0.14f, 0.00f},
    // pressed on one side, cut at a slant
    {0.88f, -0.45f, 0.84f, 0.50f, 0.30f, -0.18f, 0.14f, 0.00f, 0.10f, 0.10f, 0.00f},
    // narrow, fine grained, light and ragged
    {0.70f, 0.10f, 0.68f, 0.75f, 0.25f, 0.05f, 0.05f, 0.10f, 0.20f, 0.24f, 0.00f},
    // broad, heavy and coarse
    {0.90f, -0.05f, 0.95f, 0.42f, 0.55f, 0.18f, 0.15f, -0.08f, 0.05f, 0.12f, 0.00f},
    // worn stick: two dense tracks with a lighter line between them
    {0.84f, 0.00f, 0.88f, 0.55f, 0.35f, -0.10f, -0.20f, 0.06f, 0.15f, 0.18f, 0.35f},
    // a wedge: wide start, pointed tail
    {0.86f, 0.25f, 0.80f, 0.60f, 0.35f, 0.28f, 0.00f, 0.55f, 0.10f, 0.16f, 0.00f},
    // dry and broken, the paper showing through everywhere
    {0.82f, 0.15f, 0.76f, 0.48f, 0.50f, 0.00f, 0.28f, 0.04f, 0.18f, 0.20f, 0.00f},
};

void PaintChalk(Level& level, int k) {
  const ChalkPlan p = kChalkPlans[k];
  Random r(0x63686c6bu + 104729u * static_cast<uint64_t>(k));
  const uint32_t s = static_cast<uint32_t>(r.Next());
  const int w = level.width, h = level.height;
  const float lastX = static_cast<float>(w - 1), lastY = static_cast<float>(h - 1);
  for (int y = 0; y < h; ++y) {
    const float fy = static_cast<float>(y);
    const float c0 = 2.0f * fy / lastY - 1.0f;
    const float endRag = 0.08f * (Fbm(fy * 0.09f, 0.5f, 3, s + 4u) - 0.5f);
    for (int x = 0; x < w; ++x) {
      const float fx = static_cast<float>(x);
      const float u = fx / lastX;
      const float wander = 0.06f * (Fbm(u * 1.5f, 2.5f, 2, s + 1u) - 0.5f);
      const float c = c0 + wander;
      const float ac = c < 0 ? -c : c;

      // Outline: crumbly sides, narrowing (or widening) toward the end, slanted ends.
      const float rag = 1.3f * p.raggedness * (Fbm(fx * 0.04f, c < 0 ? 4.5f : 12.5f, 3, s + 2u) - 0.5f);
      const float halfWidth = p.halfWidth * (1.0f - p.taper * u * u) + rag;
      // A slant of either sign keeps the end inside the image.
      const float startAt = 0.06f + 0.07f * c * c + endRag +
                            0.5f * (p.startSlant > 0 ? p.startSlant * (c + 1.0f) : -p.startSlant * (1.0f - c));
      const float endAt = 0.94f - 0.07f * c * c + endRag -
                          0.5f * (p.endSlant > 0 ? p.endSlant * (1.0f - c) : -p.endSlant * (c + 1.0f));
      const float outline = Smoothstep(halfWidth + 0.02f, halfWidth - 0.10f, ac) *
                            Smoothstep(startAt - 0.02f, startAt + 0.05f, u) *
                            Smoothstep(endAt + 0.02f, endAt - 0.07f, u);

      // Pressure: hardest along one line of the stick, falling off to the sides; a
      // worn stick leaves a lighter line; where it lifts, only the tallest tooth catches.
      const float d = (c - p.tilt * 0.5f) / (halfWidth + 0.01f);
      const float profile = 1.0f - 0.6f * d * d;
      const float groove = 1.0f - p.groove * Smoothstep(0.22f, 0.0f, d < 0 ? -d : d);
      const float unevenness = 0.82f + 0.36f * Fbm(fx * 0.03f, fy * 0.06f, 2, s + 5u);
      const float lift = p.skips * Smoothstep(0.52f, 0.72f, Fbm(fx * 0.02f, 0.5f, 2, s + 6u));
      const float pressure = Clamp01(p.density * profile * groove * unevenness - lift) * outline;

      // Paper tooth: fine round grains over a coarser relief, a little drawn out by the drag.
      const float fine = Fbm(fx * p.grain * 0.8f, fy * p.grain, 2, s + 7u);
      const float relief = Fbm(fx * 0.16f, fy * 0.22f, 3, s + 8u);
      const float tooth = Spread((1.0f - p.coarse) * fine + p.coarse * relief, 2.0f);

      // Chalk sticks where the tooth stands above what the pressure leaves bare.
      const float bare = 1.25f - 1.3f * pressure;
      const float deposit = Smoothstep(bare - 0.12f, bare + 0.12f, tooth);
      // Where it sticks it covers fully; the headroom above full keeps the dense middle
      // full in the smaller levels too.
      const float grey = deposit * (1.5f + 2.0f * tooth);

      float* px = &level.amount[(static_cast<size_t>(y) * w + x) * 4];
      px[0] = px[1] = px[2] = grey;
      px[3] = 0;
    }
  }
}

}  // namespace

Level Halve(const Level& above) {
  Level level;
  level.width = above.width / 2;
  level.height = above.height / 2;
  level.amount.resize(static_cast<size_t>(level.width) * level.height * 4);
  for (int y = 0; y < level.height; ++y) {
    for (int x = 0; x < level.width; ++x) {
      for (int ch = 0; ch < 4; ++ch) {
        auto at = [&](int ax, int ay) {
          return above.amount[(static_cast<size_t>(ay) * above.width + ax) * 4 + ch];
        };
        level.amount[(static_cast<size_t>(y) * level.width + x) * 4 + ch] =
            (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) *
            0.25f;
      }
    }
  }
  level.Quantise();
  return level;
}

void Level::Quantise() {
  rgba.resize(amount.size());
  for (size_t i = 0; i < amount.size(); ++i) rgba[i] = ToByte(amount[i]);
}

std::vector<Level> MakeBrush(int b) {
  const brushdata::BrushShape shape = brushdata::Shape(b);
  std::vector<Level> levels;
  Level top;
  top.width = shape.width;
  top.height = shape.height;
  top.amount.resize(static_cast<size_t>(top.width) * top.height * 4);
  if (b < brushdata::kOilyCount) {
    PaintOily(top, b);
  } else {
    PaintChalk(top, b - brushdata::kOilyCount);
  }
  top.Quantise();
  levels.push_back(std::move(top));
  while (static_cast<int>(levels.size()) < shape.levels) levels.push_back(Halve(levels.back()));
  return levels;
}

}  // namespace vellicor::brushgen
