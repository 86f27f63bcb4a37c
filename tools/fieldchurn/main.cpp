// fieldchurn: paints raw alpha-first frames through the painter, as the effect does, and
// counts per frame what changed in the stroke field and why: strokes placed and deleted,
// and of the strokes that lived on, how many moved, changed colour, turned, changed
// length or had their reach eased toward an edge. With it, a painting that flickers
// can be taken apart cause by cause.
//
//   ffmpeg -v error -i clip.mp4 -pix_fmt argb -f rawvideo - |
//     fieldchurn --size 768x576 --style 0 --rate 0
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/RenderSupport.h"
#include "image/KyImage.h"
#include "painter/Painter.h"

using namespace vellicor;

namespace {

struct Options {
  int width = 0, height = 0;
  int style = 0;         // 0 Oily, 1 Watercolor, 2 Chalk
  int rate = 0;          // 0 Slow .. 3 Instantaneous
  float brush = 0.198f;  // "Max Brush Size"
  int frames = 1 << 30;
  int skip = 5;          // frames left out of the means: the painting settles first
  bool perFrame = false;
};

// The counts of one frame. "moved" and the others count strokes that lived through it.
struct Churn {
  double strokes = 0, placed = 0, deleted = 0, dying = 0, survived = 0, unmatched = 0, shortGone = 0, dyingGone = 0;
  double moved = 0, moveX = 0, moveY = 0;
  double recoloured = 0, colourSteps = 0, turned = 0, lengthened = 0, reached = 0;
  double canvasChange = 0, sourceChange = 0;  // mean absolute change of a sample, 0..255
};

void Usage() {
  std::fprintf(stderr,
               "usage: fieldchurn --size WxH [--style 0|1|2] [--rate 0..3] [--brush B]\n"
               "                  [--frames N] [--skip N] [--per-frame]  < raw ARGB frames\n");
  std::exit(2);
}

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--size") {
      if (std::sscanf(next(), "%dx%d", &o.width, &o.height) != 2) return false;
    } else if (a == "--style") {
      o.style = std::atoi(next());
    } else if (a == "--rate") {
      o.rate = std::atoi(next());
    } else if (a == "--brush") {
      o.brush = static_cast<float>(std::atof(next()));
    } else if (a == "--frames") {
      o.frames = std::atoi(next());
    } else if (a == "--skip") {
      o.skip = std::atoi(next());
    } else if (a == "--per-frame") {
      o.perFrame = true;
    } else {
      return false;
    }
  }
  return o.width >= kMinCanvasSide && o.height >= kMinCanvasSide &&
         o.width <= kMaxCanvasSide && o.height <= kMaxCanvasSide;
}

// Survivors keep their order through a frame and new strokes come after them, so a
// stroke of the last frame is found again in order, at an index no higher than its old
// one, by its seed; new strokes draw their seeds from the same chain, so the match must
// also lie close by.
// The painter tells how many strokes it placed, so the survivors are the strokes before
// those.
void Compare(const std::vector<Stroke>& before, const Painter& p, int32_t placed,
             int32_t deleted, Churn& c) {
  const int32_t survivors = p.strokeCount - placed;
  int32_t j = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const Stroke& o = before[i];
    const int32_t end = std::min<int32_t>(survivors, static_cast<int32_t>(i) + 1);
    int32_t k = j;
    while (k < end && (p.strokes[k].seed != o.seed || std::abs(p.strokes[k].x - o.x) > 64 ||
                       std::abs(p.strokes[k].y - o.y) > 64)) {
      ++k;
    }
    if (k == end) {
      // Gone: at most 2 pixels long (a cull deletes those), or dying.
      if (o.forward + o.backward <= 8) {
        ++c.shortGone;
      } else if (o.state == Dying) {
        ++c.dyingGone;
      }
      continue;
    }
    ++c.survived;
    j = k + 1;
    const Stroke& n = p.strokes[k];
    if (n.x != o.x || n.y != o.y) ++c.moved;
    c.moveX += (n.x - o.x) / 4.0;
    c.moveY += (n.y - o.y) / 4.0;
    const int steps = std::abs(n.red - o.red) + std::abs(n.green - o.green) +
                      std::abs(n.blue - o.blue) + std::abs(n.alpha - o.alpha);
    if (steps != 0) ++c.recoloured;
    c.colourSteps += steps;
    if (n.directionX != o.directionX || n.directionY != o.directionY) ++c.turned;
    if (n.length != o.length) ++c.lengthened;
    if (n.forward != o.forward || n.backward != o.backward) ++c.reached;
  }
  c.placed = placed;
  c.deleted = deleted;
  c.unmatched = survivors - c.survived;
  if (c.survived > 0) c.moveX /= c.survived, c.moveY /= c.survived;
  for (int32_t k = 0; k < p.strokeCount; ++k) c.dying += p.strokes[k].state == Dying;
  c.strokes = p.strokeCount;
}

double MeanChange(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return a.empty() ? 0 : sum / static_cast<double>(a.size());
}

void Print(const char* label, const Churn& c, double n) {
  std::printf(
      "%s strokes %.0f placed %.1f deleted %.1f dying %.1f | of the survivors (%.1f not "
      "told apart): moved %.1f (mean %.4f, %.4f px) recoloured %.1f (%.2f steps) turned %.1f lengthened %.1f "
      "reach eased %.1f | change: canvas %.3f source %.3f\n",
      label, c.strokes / n, c.placed / n, c.deleted / n, c.dying / n, c.unmatched / n,
      c.moved / n,
      c.moveX / n, c.moveY / n, c.recoloured / n, c.colourSteps / n, c.turned / n,
      c.lengthened / n, c.reached / n, c.canvasChange / n, c.sourceChange / n);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) Usage();
  const std::size_t bytes = static_cast<std::size_t>(o.width) * o.height * 4;
  KyImage canvas(o.width, o.height, 4, UChar, 0), source(o.width, o.height, 4, UChar, 0);
  const PainterSettings settings =
      BuildSettings(o.width, o.height, o.style, o.brush, o.rate, 1.0f, 0.0f, 0);
  Painter painter;
  PainterStageTimes times;
  painter.stageTimes = &times;
  std::vector<Stroke> last;
  std::vector<uint8_t> frame(bytes), lastCanvas, lastSource;
  Churn total;
  int counted = 0;
  const uint8_t clear[4] = {0, 0, 0, 0};
  for (int f = 0; f < o.frames && std::fread(frame.data(), 1, bytes, stdin) == bytes; ++f) {
    for (int y = 0; y < o.height; ++y) {
      std::memcpy(source.PixelAddress(0, y), frame.data() + static_cast<std::size_t>(y) * o.width * 4,
                  static_cast<std::size_t>(o.width) * 4);
    }
    canvas.Fill(clear);
    painter.SetCanvas(&canvas, 1);
    const int64_t placedBefore = times.placed, deletedBefore = times.deleted;
    painter.PaintFrame(&source, settings, nullptr, nullptr);
    const int32_t placed = static_cast<int32_t>(times.placed - placedBefore);
    const int32_t deleted = static_cast<int32_t>(times.deleted - deletedBefore);
    std::vector<uint8_t> painted(bytes);
    for (int y = 0; y < o.height; ++y) {
      std::memcpy(painted.data() + static_cast<std::size_t>(y) * o.width * 4,
                  canvas.PixelAddress(0, y), static_cast<std::size_t>(o.width) * 4);
    }
    if (f > 0) {
      Churn c;
      Compare(last, painter, placed, deleted, c);
      c.canvasChange = MeanChange(painted, lastCanvas);
      c.sourceChange = MeanChange(frame, lastSource);
      if (o.perFrame) {
        const std::string label = "frame " + std::to_string(f);
        Print(label.c_str(), c, 1);
      }
      if (f > o.skip) {
        ++counted;
        total.strokes += c.strokes, total.placed += c.placed, total.deleted += c.deleted;
        total.shortGone += c.shortGone, total.dyingGone += c.dyingGone;
        total.dying += c.dying, total.unmatched += c.unmatched, total.moved += c.moved, total.moveX += c.moveX;
        total.moveY += c.moveY, total.recoloured += c.recoloured;
        total.colourSteps += c.colourSteps, total.turned += c.turned;
        total.lengthened += c.lengthened, total.reached += c.reached;
        total.canvasChange += c.canvasChange, total.sourceChange += c.sourceChange;
      }
    }
    last.assign(painter.strokes, painter.strokes + painter.strokeCount);
    lastCanvas = std::move(painted);
    lastSource = frame;
  }
  if (counted == 0) {
    std::fprintf(stderr, "fieldchurn: fewer than %d frames read\n", o.skip + 2);
    return 1;
  }
  Print("mean a frame:", total, counted);
  std::printf("deleted of the last frame's strokes: too short %.1f, dying %.1f\n",
              total.shortGone / counted, total.dyingGone / counted);
  return 0;
}
