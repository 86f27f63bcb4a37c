// A picture that does not move must give a painting that does not move: the stroke field
// may churn a little with the noise, but it must not wander off in one direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image/KyImage.h"
#include "painter/Painter.h"
#include "painter/tests/PainterFixture.h"
#include "tests/support/TestSupport.h"

namespace vellicor {
namespace {

using testscene::Settings;

// A photograph-like still: detail at every scale (value noise over four octaves) under a
// disc and a bar, with fresh noise in every frame as a camera gives on a static scene.
float ValueNoise(float x, float y, uint32_t salt) {
  auto lattice = [salt](int i, int j) {
    uint32_t h = static_cast<uint32_t>(i) * 374761393u + static_cast<uint32_t>(j) * 668265263u +
                 salt * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<float>((h ^ (h >> 16)) & 0xffff) / 65535.0f;
  };
  const int i = static_cast<int>(std::floor(x)), j = static_cast<int>(std::floor(y));
  const float fx = x - i, fy = y - j;
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const float top = lattice(i, j) + (lattice(i + 1, j) - lattice(i, j)) * sx;
  const float bottom = lattice(i, j + 1) + (lattice(i + 1, j + 1) - lattice(i, j + 1)) * sx;
  return top + (bottom - top) * sy;
}

void DrawNoisyStill(KyImage& image, uint32_t frame, int noise) {
  uint32_t state = 2463534242u ^ (frame * 2654435761u);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      float v[3];
      for (int c = 0; c < 3; ++c) {
        float sum = 0, amplitude = 90;
        for (float period = 40; period >= 5; period /= 2, amplitude *= 0.6f) {
          sum += amplitude * ValueNoise(x / period, y / period, c * 16 + static_cast<int>(period));
        }
        v[c] = 30 + sum;
      }
      const float dx = x - image.width * 0.35f, dy = y - image.height * 0.5f;
      if (dx * dx + dy * dy < image.height * image.height * 0.06f) {
        v[0] = 215, v[1] = 50, v[2] = 40;
      } else if (x > image.width * 0.7f && x < image.width * 0.8f) {
        v[0] = 40, v[1] = 50, v[2] = 190;
      }
      uint8_t* p = image.PixelAddress(x, y);
      p[0] = 255;
      for (int c = 0; c < 3; ++c) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        const int n = static_cast<int>(state % (2 * noise + 1)) - noise;
        p[c + 1] = static_cast<uint8_t>(std::clamp(static_cast<int>(v[c]) + n, 0, 255));
      }
    }
  }
}

// Grey of the painted canvas, blurred a little so that its gradients see the picture
// rather than the brush texture.
std::vector<float> SoftGrey(const KyImage& canvas) {
  const int w = canvas.width, h = canvas.height;
  std::vector<float> grey(static_cast<std::size_t>(w) * h), out(grey.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = canvas.PixelAddress(x, y);
      grey[static_cast<std::size_t>(y) * w + x] = 0.3f * p[1] + 0.59f * p[2] + 0.11f * p[3];
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 1; y + 1 < h; ++y) {
      for (int x = 1; x + 1 < w; ++x) {
        float sum = 0;
        for (int j = -1; j <= 1; ++j) {
          for (int i = -1; i <= 1; ++i) sum += grey[static_cast<std::size_t>(y + j) * w + x + i];
        }
        out[static_cast<std::size_t>(y) * w + x] = sum / 9.0f;
      }
    }
    std::swap(grey, out);
  }
  return grey;
}

// The translation d that best maps `later` onto `earlier` (later(x + d) ~ earlier(x)),
// by a few Gauss-Newton steps over the whole picture less a margin.
struct Shift {
  double x = 0, y = 0;
};
Shift GlobalShift(const std::vector<float>& earlier, const std::vector<float>& later, int w,
                  int h) {
  auto at = [&](const std::vector<float>& img, double x, double y) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto p = [&](int i, int j) { return static_cast<double>(img[static_cast<std::size_t>(j) * w + i]); };
    return (p(x0, y0) * (1 - fx) + p(x0 + 1, y0) * fx) * (1 - fy) +
           (p(x0, y0 + 1) * (1 - fx) + p(x0 + 1, y0 + 1) * fx) * fy;
  };
  Shift d;
  const int margin = 8;
  for (int step = 0; step < 8; ++step) {
    double a = 0, b = 0, c = 0, ex = 0, ey = 0;
    for (int y = margin; y < h - margin; ++y) {
      for (int x = margin; x < w - margin; ++x) {
        const double gx = (at(earlier, x + 1, y) - at(earlier, x - 1, y)) * 0.5;
        const double gy = (at(earlier, x, y + 1) - at(earlier, x, y - 1)) * 0.5;
        const double e = at(later, x + d.x, y + d.y) - at(earlier, x, y);
        a += gx * gx, b += gx * gy, c += gy * gy, ex += gx * e, ey += gy * e;
      }
    }
    const double det = a * c - b * b;
    if (std::fabs(det) < 1e-9) break;
    d.x -= (c * ex - b * ey) / det;
    d.y -= (a * ey - b * ex) / det;
  }
  return d;
}

// The centres of a stroke field, in array order, with their seeds.
struct Centre {
  int32_t seed;
  int x, y;
};
std::vector<Centre> Centres(const Painter& p) {
  std::vector<Centre> centres;
  for (int32_t i = 0; i < p.strokeCount; ++i) {
    centres.push_back({p.strokes[i].seed, p.strokes[i].x, p.strokes[i].y});
  }
  return centres;
}

// The mean move from one frame's field to the next of the strokes that lived through it.
// A frame deletes strokes keeping the order of the others and adds new ones after them,
// so the survivors are found in order by their seeds; new strokes draw their seeds from
// the same chain, so a match must also lie near (a still moves nothing far).
struct Move {
  double x = 0, y = 0;
  int strokes = 0;
};
Move MeanMove(const std::vector<Centre>& before, const std::vector<Centre>& after) {
  Move m;
  std::size_t j = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const Centre& c = before[i];
    const std::size_t end = std::min(after.size(), i + 1);  // deletions only move left
    std::size_t k = j;
    while (k < end && (after[k].seed != c.seed || std::abs(after[k].x - c.x) > 8 ||
                                std::abs(after[k].y - c.y) > 8)) {
      ++k;
    }
    if (k == end) continue;
    m.x += (after[k].x - c.x) / 4.0;
    m.y += (after[k].y - c.y) / 4.0;
    ++m.strokes;
    j = k + 1;
  }
  if (m.strokes > 0) m.x /= m.strokes, m.y /= m.strokes;
  return m;
}

// The stroke field on a noisy still: after 100 frames the painting has not moved as a
// whole, and the strokes that lived through them are, on average, where they were.
// Storing each moved centre truncated toward zero had the strokes creep up and to the
// left by a quarter pixel at every frame whose noisy flow was the least bit negative.
TEST(PainterSteadiness, ANoisyStillStaysWhereItIs) {
  const int w = 256, h = 192, noise = 6;
  const float brush = 0.1f;  // many strokes, so that their mean move is a firm figure
  struct Case {
    const char* name;
    int style, rate;
  } cases[] = {{"oily-slow", 0, 0}, {"chalk-instant", 2, 3}};  // Watercolor moves as Oily
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KyImage canvas(w, h, 4, UChar, 0), source(w, h, 4, UChar, 0);
    Painter painter;
    const PainterSettings s = Settings(w, h, c.style, brush, c.rate);
    std::vector<float> reference;
    std::vector<Centre> last;
    Move drift;  // the survivors' mean moves, added up over the frames after the fifth
    for (uint32_t f = 0; f <= 105; ++f) {
      DrawNoisyStill(source, f, noise);
      testscene::FillArgb(canvas, 0, 0, 0, 0);
      painter.SetCanvas(&canvas, 1);
      painter.PaintFrame(&source, s, nullptr, nullptr);
      std::vector<Centre> now = Centres(painter);
      if (f == 5) reference = SoftGrey(canvas);
      if (f > 5) {
        const Move m = MeanMove(last, now);
        ASSERT_GT(m.strokes, 20) << "too few strokes lived through frame " << f;
        drift.x += m.x, drift.y += m.y;
      }
      last = std::move(now);
    }
    test::WritePng(test::OutputPath(std::string("still_") + c.name + ".png"), canvas);

    const Shift shift = GlobalShift(reference, SoftGrey(canvas), w, h);
    EXPECT_LT(std::fabs(shift.x), 0.05) << "painting moved by " << shift.x << ", " << shift.y;
    EXPECT_LT(std::fabs(shift.y), 0.05) << "painting moved by " << shift.x << ", " << shift.y;
    EXPECT_LT(std::fabs(drift.x), 0.02) << "strokes moved by " << drift.x << ", " << drift.y;
    EXPECT_LT(std::fabs(drift.y), 0.02) << "strokes moved by " << drift.x << ", " << drift.y;
  }
}

}  // namespace
}  // namespace vellicor
