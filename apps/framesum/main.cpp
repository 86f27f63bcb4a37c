// vellicor_framesum MODULE [--style 1|2|3] [--quality high|draft] [--frames N]
//                          [--size WxH] [--plist FILE]
//
// Drives every command of an effect module over a short generated sequence and prints
// one line: the FNV-1a checksum of the painted frames, then what was painted. --plist
// writes the property list as the loader read it. The frames are made with integer
// arithmetic only, so every build gives the module the same input bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "apps/hostlib/EffectHost.h"
#include "host/HostInterface.h"

namespace {

using vellicor::HostErr;
using vellicor::HostFrame;
using vellicor::kHostOk;
using vellicor::hostlib::EffectHost;
using vellicor::hostlib::EffectModule;

struct Options {
  std::string module;
  int style = 1;
  int quality = 1;
  int frames = 4;
  int width = 320;
  int height = 180;
  std::string plist;
};

// A slow pan over stripes, a disc moving across and a checkerboard: edges in every
// direction, flat areas and motion for the flow.
void MakeFrame(std::vector<uint8_t>& pixels, int width, int height, int t) {
  const int cx = width / 4 + t * 5;
  const int cy = height / 2 + t * 2;
  const int radius = height / 4;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      const int dx = x - cx;
      const int dy = y - cy;
      const bool disc = dx * dx + dy * dy < radius * radius;
      const bool check = (((x + t * 3) / 24) + (y / 24)) % 2 == 0;
      p[0] = 255;
      p[1] = static_cast<uint8_t>(disc ? 230 : ((x + 2 * t) * 255 / width) & 255);
      p[2] = static_cast<uint8_t>(disc ? 90 : (y * 255 / height + ((x + y + t) / 7) * 9) & 255);
      p[3] = static_cast<uint8_t>(check ? 200 - y * 100 / height : 40 + x * 60 / width);
    }
  }
}

void Hash(uint64_t& h, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
}

bool Parse(int argc, char** argv, Options& o) {
  if (argc < 2 || argv[1][0] == '-') return false;
  o.module = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (arg == "--style") {
      o.style = std::atoi(value);
      if (o.style < 1 || o.style > 3) return false;
    } else if (arg == "--quality") {
      if (std::strcmp(value, "high") == 0) o.quality = 1;
      else if (std::strcmp(value, "draft") == 0) o.quality = 0;
      else return false;
    } else if (arg == "--frames") {
      o.frames = std::atoi(value);
      if (o.frames < 1) return false;
    } else if (arg == "--size") {
      if (std::sscanf(value, "%dx%d", &o.width, &o.height) != 2 || o.width < 1 ||
          o.height < 1 || o.width > 8192 || o.height > 8192) {
        return false;
      }
    } else if (arg == "--plist") {
      o.plist = value;
    } else {
      return false;
    }
  }
  return true;
}

int Fail(const EffectHost& host, const char* what) {
  std::fprintf(stderr, "framesum: %s: %s\n", what, host.LastError().c_str());
  return 1;
}

int Run(const Options& o) {
  EffectModule module(o.module);
  if (!o.plist.empty()) {
    std::FILE* f = std::fopen(o.plist.c_str(), "wb");
    const auto& bytes = module.propertyListBytes();
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "framesum: cannot write %s\n", o.plist.c_str());
      return 1;
    }
  }
  vellicor::hostlib::HostOptions options;
  options.quality = o.quality;
  EffectHost host(module, options);
  std::string about;
  if (host.About(&about) != kHostOk) return Fail(host, "about");
  if (host.Start() != kHostOk) return Fail(host, "set-up");
  host.SetValue(host.FindParameter("Style"), o.style);

  const size_t frameBytes = static_cast<size_t>(o.width) * o.height * 4;
  std::vector<uint8_t> input(frameBytes);
  std::vector<uint8_t> output(frameBytes);
  const HostFrame in{input.data(), o.width, o.height, o.width * 4};
  const HostFrame out{output.data(), o.width, o.height, o.width * 4};
  uint64_t h = 14695981039346656037ull;
  for (int t = 0; t < o.frames; ++t) {
    MakeFrame(input, o.width, o.height, t);
    if (host.Render(in, out, t, 1) != kHostOk) return Fail(host, "render");
    Hash(h, output.data(), frameBytes);
    // Halfway, the commands a host sends between frames: a re-set-up and a flatten,
    // then a user change that keeps the painting going.
    if (t == o.frames / 2) {
      if (host.SequenceFlatten() != kHostOk) return Fail(host, "flatten");
      if (host.SequenceResetup() != kHostOk) return Fail(host, "re-set-up");
      const int opacity = host.FindParameter("Opacity");
      if (host.ChangeParameter(opacity, host.Value(opacity)) != kHostOk) {
        return Fail(host, "parameter change");
      }
    }
  }
  if (host.Stop() != kHostOk) return Fail(host, "set-down");
  std::printf("%016llx style %d %s %d frames %dx%d\n", static_cast<unsigned long long>(h),
              o.style, o.quality == 1 ? "high" : "draft", o.frames, o.width, o.height);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: vellicor_framesum MODULE [--style 1|2|3] [--quality high|draft]\n"
                 "                         [--frames N] [--size WxH] [--plist FILE]\n");
    return 2;
  }
  try {
    return Run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "framesum: %s\n", e.what());
    return 1;
  }
}
