#include "apps/frei0r/Frei0rInstance.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "apps/frei0r/Background.h"
#include "apps/frei0r/PixelOrder.h"
#include "apps/hostlib/EffectHost.h"
#include "image/CanvasLimits.h"

namespace vellicor::frei0r {

namespace {

bool Paintable(unsigned width, unsigned height) {
  const unsigned low = static_cast<unsigned>(kMinCanvasSide);
  const unsigned high = static_cast<unsigned>(kMaxCanvasSide);
  return width >= low && height >= low && width <= high && height <= high;
}

void Say(const std::string& message) { std::fprintf(stderr, "vellicor: %s\n", message.c_str()); }

}  // namespace

Instance::Instance(unsigned width, unsigned height)
    : width_(static_cast<int>(width)),
      height_(static_cast<int>(height)),
      pixels_(static_cast<size_t>(width) * height),
      paintable_(Paintable(width, height)) {
  pluginIndex_.fill(-1);
  for (size_t i = 0; i < values_.size(); ++i) values_[i] = Params()[i].defaultValue;
}

Instance::~Instance() {
  if (host_) host_->Stop();
}

std::unique_ptr<Instance> Instance::Create(const hostlib::EffectModule& module, unsigned width,
                                           unsigned height) {
  std::unique_ptr<Instance> instance(new Instance(width, height));
  if (!instance->paintable_) return instance;

  instance->host_ = std::make_unique<hostlib::EffectHost>(module);
  hostlib::EffectHost& host = *instance->host_;
  if (host.Start() != kHostOk) {
    Say("cannot set up the effect: " + host.LastError());
    return nullptr;
  }
  for (int i = 0; i < kParamCount; ++i) {
    const char* name = Params()[static_cast<size_t>(i)].pluginName;
    if (name == nullptr) continue;
    const int index = host.FindParameter(name);
    if (index < 0) {
      Say(std::string("the effect declares no parameter \"") + name + "\"");
      return nullptr;
    }
    instance->pluginIndex_[static_cast<size_t>(i)] = index;
  }
  instance->argbInput_.resize(instance->pixels_ * 4);
  return instance;
}

void Instance::SetParam(int index, double value) {
  if (index < 0 || index >= kParamCount) return;
  values_[static_cast<size_t>(index)] = SanitizeValue(index, value);
}

double Instance::GetParam(int index) const {
  if (index < 0 || index >= kParamCount) return 0;
  return values_[static_cast<size_t>(index)];
}

// No stroke over the background: the input itself, or transparent black.
void Instance::Unpainted(const uint32_t* in, uint32_t* out) const {
  if (!overInput_) {
    std::memset(out, 0, pixels_ * 4);
    return;
  }
  // `out` may be `in`, already written over once the input was kept.
  const void* input = inputKept_ ? static_cast<const void*>(lastInput_.data()) : in;
  if (input != out) std::memcpy(out, input, pixels_ * 4);
}

void Instance::LayOverInput(uint8_t* out) const {
  if (overInput_) PaintOverInput(out, lastInput_.data(), out, pixels_);
}

void Instance::Warn(const std::string& message) {
  if (warned_) return;
  warned_ = true;
  Say(message);
}

void Instance::WarnOfPaddedRows() {
  // ffmpeg's frei0r filter (up to 7.1 at least) hands over rows padded to 16 pixels and
  // reads them back the same way, so any filter's picture comes out sheared, with no
  // error. ffmpeg is the host that counts in milliseconds or gives no time at all.
  constexpr int kRowMultiple = 16;
  if (rowsWarned_ || width_ % kRowMultiple == 0) return;
  if (!clock_.timeless() && clock_.period() < 2) return;
  rowsWarned_ = true;
  const int narrower = std::max(kRowMultiple, width_ / kRowMultiple * kRowMultiple);
  Say("frames " + std::to_string(width_) +
      " pixels wide come out garbled through ffmpeg, which pads rows to a multiple of " +
      std::to_string(kRowMultiple) + " pixels: scale or pad to such a width first (-vf \"scale=" +
      std::to_string(narrower) + ":-2,frei0r=vellicor...\")");
}

// How many frames out of order this update may be: none from a host on one thread (a
// step back or a gap restarts the painting there). MLT's threads were seen to deliver
// frames as far out of place as there are threads; MLT keeps 25 frames in flight unless
// asked for more (its consumer's buffer), so no frame comes further than that from a
// render on four threads.
int Instance::Shuffle() {
  recentCallers_[calls_++ % kRecentCalls] = std::this_thread::get_id();
  const size_t seen = std::min(calls_, kRecentCalls);
  int threads = 0;
  for (size_t i = 0; i < seen; ++i) {
    threads += std::find(recentCallers_.begin(), recentCallers_.begin() + static_cast<std::ptrdiff_t>(i),
                         recentCallers_[i]) == recentCallers_.begin() + static_cast<std::ptrdiff_t>(i);
  }
  constexpr int kFramesInFlight = 25;
  return threads > 1 ? std::max(kFramesInFlight, 2 * threads) : 0;
}

void Instance::Update(double time, const uint32_t* in, uint32_t* out) {
  if (out == nullptr) return;
  overInput_ = in != nullptr && PluginValue(kBackground, values_[kBackground]) == kOverInput;
  inputKept_ = false;
  try {
    UpdateOrThrow(time, in, out);
  } catch (const std::exception& e) {
    // Out of memory for the frame copies, most likely: nothing half-painted goes out.
    Unpainted(in, out);
    haveLast_ = false;
    lastOutcome_ = Outcome::kFailed;
    Warn(std::string("a frame could not be painted: ") + e.what());
  }
}

void Instance::UpdateOrThrow(double time, const uint32_t* in, uint32_t* out) {
  if (!paintable_ || in == nullptr) {
    Unpainted(in, out);
    lastOutcome_ = Outcome::kPassedThrough;
    if (!paintable_) {
      Warn("a frame of " + std::to_string(width_) + " x " + std::to_string(height_) +
           " pixels cannot be painted (each side must be " + std::to_string(kMinCanvasSide) +
           " to " + std::to_string(kMaxCanvasSide) + " pixels); passing it on unpainted");
    } else {
      Warn("the host gave no input frame; passing on a transparent one");
    }
    return;
  }
  hostlib::EffectHost& host = *host_;
  const auto* input = reinterpret_cast<const uint8_t*>(in);
  auto* output = reinterpret_cast<uint8_t*>(out);
  const size_t bytes = pixels_ * 4;

  std::array<int32_t, kParamCount> values{};
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = PluginValue(static_cast<int>(i), values_[i]);
  }
  // Force Rerender is a push button: only switching it on acts, however long a
  // keyframed or positional value stays on.
  const bool forceOn = values[kForceRerender] != 0;
  const bool forcePressed = forceOn && !forceWasOn_;
  forceWasOn_ = forceOn;
  values[kForceRerender] = 0;
  // The background is laid after painting: switching it on a paused frame repaints nothing.
  values[kBackground] = 0;

  const FrameStep step = clock_.Next(time, Shuffle());
  WarnOfPaddedRows();
  const bool samePicture = step == FrameStep::kRepeat && haveLast_ &&
                           std::memcmp(input, lastInput_.data(), bytes) == 0;
  if (samePicture && !forcePressed && values == lastValues_) {
    // The host asks for the same frame again (MLT repeats the last one): painting it
    // again would move the strokes on as if time had passed.
    std::memcpy(output, lastOutput_.data(), bytes);
    LayOverInput(output);
    lastOutcome_ = Outcome::kRepeated;
    return;
  }
  // The same time with another picture is the next frame of a host that does not move
  // its clock; the same picture with other settings (a user tweaking a paused preview)
  // is painted afresh, and so is anything else that does not follow.
  const bool follows =
      step == FrameStep::kFollows || (step == FrameStep::kRepeat && !samePicture);

  for (size_t i = 0; i < values.size(); ++i) {
    if (pluginIndex_[i] >= 0) host.SetValue(pluginIndex_[i], values[i]);
  }
  host.options().quality = values[kHighQuality];
  if (forcePressed) {
    // As a user pressing the button in a compositing host: the plug-in drops the
    // painting and clears the button itself.
    const HostErr err = host.ChangeParameter(pluginIndex_[kForceRerender], 1);
    if (err != kHostOk) Say("Force Rerender failed: " + host.LastError());
  }

  RgbaToArgb(input, argbInput_.data(), pixels_);
  // Kept for a repeat of this time, before `out` (which may be `in`) is written.
  lastInput_.assign(input, input + bytes);
  inputKept_ = true;
  const PluginTimeline::Slot slot = timeline_.Advance(follows);
  const int32_t rowBytes = width_ * 4;
  const HostFrame source{argbInput_.data(), width_, height_, rowBytes};
  const HostFrame target{output, width_, height_, rowBytes};
  const HostErr err = host.Render(source, target, slot.time, slot.step);
  if (err != kHostOk) {
    Unpainted(in, out);
    haveLast_ = false;
    lastOutcome_ = Outcome::kFailed;
    Warn("a frame could not be painted: " + host.LastError());
    return;
  }
  ArgbToRgba(output, output, pixels_);

  lastOutput_.assign(output, output + bytes);
  LayOverInput(output);
  lastValues_ = values;
  haveLast_ = true;
  lastOutcome_ = Outcome::kPainted;
}

}  // namespace vellicor::frei0r
