// soak [--frames N] [--size WxH] [--csv FILE] [--raw]
//
// Paints N frames (5000) of W x H (320x240) through the effect module, as a compositing
// host would drive it: the style, the brush size and Render Current Over Last change
// every 120 to 240 frames (user changes, which restart the painting), Force Rerender is
// pressed twice in every 480 frames. The schedule repeats every 480 frames, so by frame
// 500 every combination of settings has been painted once: whatever memory the painting
// needs with any of them is in use by then. The frames come from stdin as raw ARGB
// (--raw, e.g. decoded by ffmpeg) or from a scene of its own that moves every frame.
//
// Every frame must be painted (render answers 0, paint covers most of it) and differ
// from the one before (nothing repeated). Resident memory and the heap in use are
// sampled every 10 frames (every 50 go into the CSV), and the highest of each after
// frame 500 is held to the highest up to it, in bytes that follow the frame's size:
// both move with nothing more in use, by amounts that grow with the frame, not with
// the process. The heap, by buffers that reach their working size late, one of them
// only when two passes happen to borrow from the scratch pool at once (it came at
// frame 100 in one run, at 1500 in the next): +0.04 to +1.15 frames' pixels (w x h x 4)
// seen at 320x240, 640x360 and 1920x1080, up to +2.64 %. Resident memory, also by
// which pages of freed buffers are in at a sample, and by the pages of thread stacks
// and allocator arenas: +0.13 to +1.63 frames seen, up to +3.3 %. The heap may grow by
// two frames' pixels, resident memory by two frames and 1 MiB: a frame's buffer leaked
// at every restart is caught, and so is a leak of 140 bytes a frame over 5000 frames
// of 320x240. Exit status 0 when all holds, 1 otherwise.
#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apps/hostlib/EffectHost.h"

namespace {

using namespace vellicor;
using namespace vellicor::hostlib;

long ResidentKiB() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  long size = 0, resident = 0;
  const int n = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  return n == 2 ? resident * 4 : -1;  // pages of 4 KiB
}

// Memory in use from the allocator, blocks with pages of their own included: what was
// allocated and not freed, whatever the pages hold.
long HeapInUseKiB() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// A scene that moves: drifting colour bands and a disc circling the centre.
void Scene(std::vector<uint8_t>& argb, int w, int h, int frame) {
  const double t = frame * 0.05;
  const double cx = w / 2.0 + w / 4.0 * std::cos(t), cy = h / 2.0 + h / 4.0 * std::sin(t);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &argb[(static_cast<size_t>(y) * w + x) * 4];
      const double d = std::hypot(x - cx, y - cy);
      const bool disc = d < h / 6.0;
      p[0] = 255;
      p[1] = static_cast<uint8_t>(disc ? 240 : 128 + 100 * std::sin(x * 0.05 + t));
      p[2] = static_cast<uint8_t>(disc ? 200 : 128 + 100 * std::sin(y * 0.07 - t * 0.7));
      p[3] = static_cast<uint8_t>(disc ? 40 : (x + y + frame) % 256);
    }
  }
}

bool ReadFrame(std::vector<uint8_t>& argb) {
  return std::fread(argb.data(), 1, argb.size(), stdin) == argb.size();
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 5000, w = 320, h = 240;
  bool raw = false;
  std::string csvPath = "soak.csv";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--frames" && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else if (a == "--size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2) return 2;
    } else if (a == "--csv" && i + 1 < argc) {
      csvPath = argv[++i];
    } else if (a == "--raw") {
      raw = true;
    } else {
      std::fprintf(stderr, "usage: soak [--frames N] [--size WxH] [--csv FILE] [--raw]\n");
      return 2;
    }
  }
  if (frames < 1 || w < 8 || h < 8 || w > 8191 || h > 8191) return 2;
  // glibc moves its threshold for giving large blocks their own pages each time such a
  // block is freed, and from then on serves blocks of that size from the heap: resident
  // memory then climbs for a while with nothing more in use. Pinned, what is measured
  // is what the painting holds.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);

  try {
    EffectModule module(EffectModule::DefaultPath());
    EffectHost host(module);
    if (host.Start() != kHostOk) {
      std::fprintf(stderr, "soak: %s\n", host.LastError().c_str());
      return 1;
    }
    const int style = host.FindParameter("Style");
    const int brush = host.FindParameter("Max Brush Size");
    const int overLast = host.FindParameter("Render Current Over Last");
    const int rerender = host.FindParameter("Force Rerender");
    if (style < 0 || brush < 0 || overLast < 0 || rerender < 0) {
      std::fprintf(stderr, "soak: the effect lacks a parameter it needs\n");
      return 1;
    }

    FILE* csv = std::fopen(csvPath.c_str(), "w");
    if (csv == nullptr) {
      std::fprintf(stderr, "soak: cannot write %s\n", csvPath.c_str());
      return 1;
    }
    std::fprintf(csv, "frame,resident_kib,heap_in_use_kib,style,brush_size,over_last\n");

    const size_t bytes = static_cast<size_t>(w) * h * 4;
    std::vector<uint8_t> in(bytes), out(bytes), previous(bytes);
    const HostFrame source{in.data(), w, h, w * 4};
    const HostFrame target{out.data(), w, h, w * 4};
    int failed = 0, repeated = 0, unpainted = 0, painted = 0;
    long residentBefore = 0, residentAfter = 0, heapBefore = 0, heapAfter = 0;
    static const int32_t kBrushSizes[4] = {6000, 13000, 20000, 34000};
    for (int f = 0; f < frames; ++f) {
      // The schedule of a restless user, 480 frames long.
      const int phase = f % 480;
      if (phase % 160 == 0) host.ChangeParameter(style, 1 + phase / 160);
      if (phase % 120 == 0) host.ChangeParameter(brush, kBrushSizes[phase / 120]);
      if (phase % 240 == 0) host.ChangeParameter(overLast, phase == 0 ? 1 : 0);
      if (phase == 100 || phase == 340) host.ChangeParameter(rerender, 1);

      if (raw) {
        if (!ReadFrame(in)) {
          std::fprintf(stderr, "soak: the input ended after %d frames\n", f);
          break;
        }
      } else {
        Scene(in, w, h, f);
      }
      if (host.Render(source, target, f, 1) != kHostOk) {
        ++failed;
        std::fprintf(stderr, "soak: frame %d: %s\n", f, host.LastError().c_str());
        continue;
      }
      ++painted;
      long covered = 0;
      for (size_t i = 0; i < bytes; i += 4) covered += out[i] > 0;
      if (covered < static_cast<long>(w) * h / 2) ++unpainted;
      if (f > 0 && out == previous) ++repeated;
      previous = out;

      if (f % 10 == 0 || f == frames - 1) {
        const long resident = ResidentKiB();
        const long heap = HeapInUseKiB();
        long& r = f <= 500 ? residentBefore : residentAfter;
        long& m = f <= 500 ? heapBefore : heapAfter;
        if (resident > r) r = resident;
        if (heap > m) m = heap;
      }
      if (f % 50 == 0 || f == frames - 1) {
        const long resident = ResidentKiB();
        std::fprintf(csv, "%d,%ld,%ld,%d,%d,%d\n", f, resident, HeapInUseKiB(), host.Value(style),
                     host.Value(brush), host.Value(overLast));
      }
    }
    std::fclose(csv);
    host.Stop();

    auto growth = [](long before, long after) {
      return before > 0 ? 100.0 * static_cast<double>(after - before) / before : 0.0;
    };
    const double residentGrowth = growth(residentBefore, residentAfter);
    const double heapGrowth = growth(heapBefore, heapAfter);
    const long frameKiB = static_cast<long>(bytes / 1024);
    const long residentAllowed = 2 * frameKiB + 1024, heapAllowed = 2 * frameKiB;
    std::printf("frames painted %d of %d, failed %d, repeated %d, thinly painted %d\n", painted,
                frames, failed, repeated, unpainted);
    std::printf("resident memory, highest up to frame 500: %ld KiB, after it: %ld KiB "
                "(%+ld KiB, %+.2f %%; allowed: +%ld KiB, two frames and 1 MiB)\n",
                residentBefore, residentAfter, residentAfter - residentBefore, residentGrowth,
                residentAllowed);
    std::printf("heap in use, highest up to frame 500: %ld KiB, after it: %ld KiB "
                "(%+ld KiB, %+.2f %%; allowed: +%ld KiB, two frames)\n",
                heapBefore, heapAfter, heapAfter - heapBefore, heapGrowth, heapAllowed);
    const bool memoryHeld = residentAfter - residentBefore <= residentAllowed &&
                            heapAfter - heapBefore <= heapAllowed;
    const bool ok = painted == frames && failed == 0 && repeated == 0 && unpainted == 0 &&
                    (frames <= 500 || memoryHeld);
    std::printf("%s\n", ok ? "soak passed" : "soak FAILED");
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak: %s\n", e.what());
    return 1;
  }
}
