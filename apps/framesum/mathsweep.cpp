// vellicor_mathsweep [DIR]: every value the painting takes from the maths library
// (sin, cos, atan2, pow) or from the renderer's own log, over every input that reaches
// it, as FNV-1a checksums one line per use. scripts/test-windows runs it on Linux and
// under Wine: the two must print the same lines, or the Windows library paints other
// pixels. With DIR, each use's values are also written to DIR/<use>.bin, so a
// difference can be counted.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/EdgeMap.h"
#include "brushes/BrushData.h"
#include "image/LookupTable.h"
#include "painter/StrokeDirection.h"
#include "strokes/PortableLog.h"

namespace {

struct Sweep {
  const char* name;
  std::vector<float> values;
  void Add(float v) { values.push_back(v); }
};

uint64_t Checksum(const std::vector<float>& values) {
  uint64_t h = 14695981039346656037ull;
  for (const float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i) {
      h ^= (bits >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  }
  return h;
}

// The cosine and sine tables: 360 samples each.
void Tables(Sweep& s) {
  for (int i = 0; i < 360; ++i) s.Add(vellicor::CosineTable().values[i]);
  for (int i = 0; i < 360; ++i) s.Add(vellicor::SineTable().values[i]);
}

// The edge tone curve (pow(x, 0.5)): its 256 samples.
void Tone(Sweep& s) {
  for (int i = 0; i < 256; ++i) s.Add(vellicor::EdgeToneTable().values[i]);
}

// A stroke's angle (atan2) from its two direction bytes: all 65,536 pairs.
void Angles(Sweep& s) {
  vellicor::Stroke stroke{};
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      stroke.directionX = static_cast<uint8_t>(x);
      stroke.directionY = static_cast<uint8_t>(y);
      s.Add(vellicor::StrokeAngle(stroke));
    }
  }
}

// The Gaussian weights, pow(2, -d^2 / spread^2) as GaussianBlur forms them, for the
// flow's widths and the smoothing width of every brush-size value on frames whose
// longer side is 640, 1280, 1920 or 3840 pixels.
void GaussianWeights(Sweep& s, float width) {
  const int r = static_cast<int>(width);
  const float spread = static_cast<float>(static_cast<double>(width) * 0.3333333333333333);
  const float spread2 = spread * spread;
  for (int d = 1; d <= r; ++d) {
    const float exponent = -static_cast<float>(static_cast<long long>(d) * d) / spread2;
    s.Add(static_cast<float>(std::pow(2.0, static_cast<double>(exponent))));
  }
}
void Gaussian(Sweep& s) {
  GaussianWeights(s, 7.0f);
  GaussianWeights(s, 5.0f);
  for (const int side : {640, 1280, 1920, 3840}) {
    for (int value = 0; value <= 65536; ++value) {
      const double maxBrushSize = value / 65536.0;
      const float size = static_cast<float>((maxBrushSize * 0.1985 + 0.0015) * side);
      GaussianWeights(s, static_cast<float>(0.4 * static_cast<double>(size)));
    }
  }
}

// The mip level, log(1 / scale) / ln 2 with the renderer's own log, for every float
// 1 / scale from 1 up to where the deepest brush's last level clamps it; and the whole
// level under it, all that draft quality's nearest texel uses.
void MipLevels(Sweep& s, Sweep& whole) {
  int deepest = 0;
  for (int b = 0; b < vellicor::brushdata::kBrushCount; ++b) {
    deepest = std::max(deepest, vellicor::brushdata::Shape(b).levels - 1);
  }
  const float kInverseLn2 = static_cast<float>(1.4426950408889634);
  const float top = std::ldexp(1.0f, deepest);
  for (float x = 1.0f; x <= top; x = std::nextafter(x, 2.0f * top)) {
    const float level = vellicor::PortableLog(x) * kInverseLn2;
    s.Add(level);
    whole.Add(std::trunc(level));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = argc > 1 ? argv[1] : nullptr;
  Sweep sweeps[] = {{"cos-sin-tables", {}}, {"tone-curve-pow", {}}, {"stroke-angle-atan2", {}},
                    {"gaussian-pow", {}},   {"mip-level-log", {}},   {"mip-level-trunc", {}}};
  Tables(sweeps[0]);
  Tone(sweeps[1]);
  Angles(sweeps[2]);
  Gaussian(sweeps[3]);
  MipLevels(sweeps[4], sweeps[5]);
  for (const Sweep& s : sweeps) {
    std::printf("%016llx %s %zu values\n", static_cast<unsigned long long>(Checksum(s.values)),
                s.name, s.values.size());
    if (dir != nullptr) {
      const std::string path = std::string(dir) + "/" + s.name + ".bin";
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (f == nullptr ||
          std::fwrite(s.values.data(), 4, s.values.size(), f) != s.values.size() ||
          std::fclose(f) != 0) {
        std::fprintf(stderr, "mathsweep: cannot write %s\n", path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
