#include "apps/vellicor/pipeline/DemoScene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vellicor::cli {

namespace {

struct Colour {
  float r, g, b;
};

Colour Mix(Colour a, Colour b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

float Smooth(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Lattice value noise, 0..1: a hash per integer point, smoothly interpolated.
float Hash(int x, int y) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<float>((h ^ (h >> 16)) & 0xffff) / 65535.0f;
}

float Noise(float x, float y) {
  float fx = std::floor(x), fy = std::floor(y);
  int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
  float tx = x - fx, ty = y - fy;
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  float a = Hash(ix, iy), b = Hash(ix + 1, iy), c = Hash(ix, iy + 1), d = Hash(ix + 1, iy + 1);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

float Texture(float x, float y) {
  return 0.6f * Noise(x * 40, y * 40) + 0.4f * Noise(x * 160, y * 160);
}

// The scene in world units: x from 0 to 1.6, y from 0 (top) to 1 (bottom).
Colour Scene(float x, float y) {
  const float horizon = 0.55f;
  // Sky and sun.
  Colour c = Mix(Colour{0.25f, 0.45f, 0.85f}, Colour{0.95f, 0.8f, 0.6f}, Smooth(0.0f, horizon, y));
  float sun = std::hypot(x - 1.15f, y - 0.22f);
  c = Mix(c, Colour{1.0f, 0.85f, 0.4f}, 0.5f * (1 - Smooth(0.0f, 0.25f, sun)));
  if (sun < 0.08f) c = Colour{1.0f, 0.95f, 0.55f};
  // Clouds: soft, textured.
  float cloud = Noise(x * 6 + 3, y * 14) * Smooth(0.35f, 0.05f, y);
  c = Mix(c, Colour{1, 1, 1}, Smooth(0.45f, 0.75f, cloud) * 0.8f);
  // Far mountains, then near hills.
  float ridge = 0.42f - 0.10f * std::sin(x * 5.1f + 0.7f) - 0.05f * std::sin(x * 13.3f) -
                0.015f * std::sin(x * 41.0f);
  if (y > ridge) {
    c = Mix(Colour{0.35f, 0.38f, 0.55f}, Colour{0.55f, 0.55f, 0.7f}, Smooth(ridge, horizon, y));
    if (y < ridge + 0.03f) c = Mix(Colour{0.95f, 0.95f, 1.0f}, c, (y - ridge) / 0.03f);  // snow
  }
  float hill = 0.5f - 0.05f * std::sin(x * 3.3f + 2.0f) - 0.02f * std::sin(x * 9.7f);
  if (y > hill) c = Mix(Colour{0.2f, 0.45f, 0.2f}, Colour{0.3f, 0.55f, 0.25f}, Texture(x, y));
  // The lake on the left, the field on the right.
  if (y > horizon + 0.05f) {
    float shore = 0.55f + 0.1f * std::sin(y * 7.0f);
    if (x < shore) {
      float ripple = 0.5f + 0.5f * std::sin(y * 220.0f + 3 * Noise(x * 20, y * 60));
      c = Mix(Colour{0.1f, 0.3f, 0.55f}, Colour{0.45f, 0.65f, 0.85f}, ripple * 0.6f);
    } else {
      // Strips of crops in different colours, with texture inside each.
      float strip = (x - shore) * 3.5f + (y - horizon) * 1.5f;
      int band = static_cast<int>(std::floor(strip)) & 3;
      const Colour crops[4] = {{0.85f, 0.75f, 0.2f}, {0.45f, 0.65f, 0.2f},
                               {0.75f, 0.35f, 0.55f}, {0.6f, 0.45f, 0.25f}};
      c = Mix(crops[band], Colour{0.15f, 0.2f, 0.1f}, 0.35f * Texture(x * 1.5f, y * 3));
    }
  }
  // A house: walls, roof, door and windows with hard edges.
  const float hx = 0.95f, hy = 0.78f, hw = 0.18f, hh = 0.12f;
  if (x > hx && x < hx + hw && y > hy - hh && y < hy) {
    c = Colour{0.85f, 0.8f, 0.7f};
    float wx = (x - hx) / hw, wy = (hy - y) / hh;
    if (wx > 0.42f && wx < 0.58f && wy < 0.55f) c = Colour{0.35f, 0.2f, 0.1f};
    if ((wx > 0.12f && wx < 0.3f) || (wx > 0.7f && wx < 0.88f))
      if (wy > 0.4f && wy < 0.75f) c = Colour{0.2f, 0.35f, 0.6f};
  }
  float roofBase = hy - hh;
  if (y < roofBase && y > roofBase - 0.08f) {
    float half = (y - (roofBase - 0.08f)) / 0.08f * (hw * 0.6f);
    if (std::fabs(x - (hx + hw / 2)) < half) c = Colour{0.7f, 0.15f, 0.1f};
  }
  // Trees: trunks and round crowns.
  const float trees[3][2] = {{0.7f, 0.66f}, {0.78f, 0.7f}, {1.3f, 0.72f}};
  for (const auto& t : trees) {
    if (std::fabs(x - t[0]) < 0.008f && y > t[1] - 0.02f && y < t[1] + 0.06f)
      c = Colour{0.3f, 0.2f, 0.1f};
    if (std::hypot(x - t[0], (y - t[1] + 0.03f) * 1.2f) < 0.045f)
      c = Mix(Colour{0.05f, 0.3f, 0.1f}, Colour{0.2f, 0.5f, 0.15f}, Texture(x * 2, y * 2));
  }
  return c;
}

}  // namespace

DemoScene::DemoScene(int width, int height, int64_t start, int64_t count)
    : start_(start),
      next_(start),
      // Saturated: the last frame number there is ends any longer stretch.
      end_(start + std::min<int64_t>(count >= 0 ? count : kDefaultFrames,
                                     std::numeric_limits<int64_t>::max() - start)) {
  info_.width = width;
  info_.height = height;
  info_.frameRate = {24, 1};
  info_.timeBase = {1, 24};
  info_.frameCount = end_ - start;
}

ReadResult DemoScene::Next(ArgbFrame& frame, AVPacket*) {
  if (next_ >= end_) return ReadResult::kEnd;
  Draw(next_, frame);
  frame.pts = next_ - start_;
  frame.duration = 1;
  frame.index = next_++;
  return ReadResult::kFrame;
}

void DemoScene::Draw(int64_t index, ArgbFrame& frame) const {
  frame.Resize(info_.width, info_.height);
  // The camera: starts on the whole scene's left part, pans right and zooms in slowly.
  // After kTurnFrames it comes back the same way, so that the scene's coordinates stay
  // small for any frame number.
  constexpr int64_t kTurnFrames = int64_t{1} << 16;
  int64_t phase = index % (2 * kTurnFrames);
  if (phase < 0) phase += 2 * kTurnFrames;
  if (phase > kTurnFrames) phase = 2 * kTurnFrames - phase;
  float t = static_cast<float>(phase) / kDefaultFrames;
  float zoom = 1.0f + 0.25f * t;
  float viewHeight = 1.0f / zoom;
  float viewWidth = viewHeight * info_.width / info_.height;
  float left = 0.05f + 0.3f * t, top = (1.0f - viewHeight) * 0.6f;
  for (int y = 0; y < info_.height; ++y) {
    uint8_t* p = frame.Row(y);
    float wy = top + (y + 0.5f) / info_.height * viewHeight;
    for (int x = 0; x < info_.width; ++x, p += 4) {
      float wx = left + (x + 0.5f) / info_.width * viewWidth;
      Colour c = Scene(wx, wy);
      p[0] = 255;
      p[1] = static_cast<uint8_t>(std::clamp(c.r, 0.0f, 1.0f) * 255 + 0.5f);
      p[2] = static_cast<uint8_t>(std::clamp(c.g, 0.0f, 1.0f) * 255 + 0.5f);
      p[3] = static_cast<uint8_t>(std::clamp(c.b, 0.0f, 1.0f) * 255 + 0.5f);
    }
  }
}

}  // namespace vellicor::cli
