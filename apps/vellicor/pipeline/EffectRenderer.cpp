#include "apps/vellicor/pipeline/EffectRenderer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "apps/hostlib/EffectHost.h"

namespace fs = std::filesystem;

namespace vellicor::cli {

std::string FindModule(const std::string& requested) {
  if (!requested.empty()) return requested;
  if (const char* env = std::getenv("VELLICOR_MODULE"); env && *env) return env;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = 0;
    fs::path installed = fs::path(self).parent_path().parent_path() / "lib" / "vellicor" /
                         fs::path(hostlib::EffectModule::DefaultPath()).filename();
    std::error_code ec;
    if (fs::exists(installed, ec)) return installed.string();
  }
  return hostlib::EffectModule::DefaultPath();
}

namespace {

int Find(const hostlib::EffectHost& host, const char* name) {
  int index = host.FindParameter(name);
  if (index < 0)
    throw RenderError(std::string("the effect module has no parameter \"") + name + "\"");
  return index;
}

int32_t Fixed(double value) { return static_cast<int32_t>(std::lround(value * 65536.0)); }

}  // namespace

EffectRenderer::EffectRenderer(const std::string& modulePath, const EffectSettings& settings,
                               int32_t timeStep)
    : timeStep_(std::max<int32_t>(timeStep, 1)) {
  try {
    module_ = std::make_unique<hostlib::EffectModule>(modulePath);
  } catch (const hostlib::EffectHostError& e) {
    // The host library's message names the module already.
    std::string why = e.what();
    if (why.find("cannot load the effect module") != std::string::npos) throw RenderError(why);
    throw RenderError("cannot load the effect module: " + why);
  }
  hostlib::HostOptions options;
  options.quality = settings.highQuality ? 1 : 0;
  host_ = std::make_unique<hostlib::EffectHost>(*module_, options);
  errno = 0;
  if (host_->Start() != kHostOk)
    throw RenderError(errno == ENOMEM ? "out of memory starting the effect module (" + host_->LastError() + ")"
                                      : "the effect module did not start: " + host_->LastError());
  host_->onProgress = [this](int32_t current, int32_t maximum) {
    if (onProgress) onProgress(current, maximum);
  };
  // Animated values, as a host sends them with every frame: no parameter-change
  // command, which would only restart a painting that has not begun.
  host_->SetValue(Find(*host_, "Style"), settings.style);
  host_->SetValue(Find(*host_, "Rate of color/angle update"), settings.rate);
  host_->SetValue(Find(*host_, "Render Current Over Last"), settings.overLast ? 1 : 0);
  if (settings.brushSize) host_->SetValue(Find(*host_, "Max Brush Size"), Fixed(*settings.brushSize));
  if (settings.opacity) host_->SetValue(Find(*host_, "Opacity"), Fixed(*settings.opacity));
  if (settings.spacing)
    host_->SetValue(Find(*host_, "Extra Distance Between Brushes"), Fixed(*settings.spacing));
}

EffectRenderer::~EffectRenderer() {
  if (host_) host_->Stop();
}

void EffectRenderer::Render(ArgbFrame& input, ArgbFrame& output, int64_t index) {
  // Host time is 32 bits and the effect adds a step to it; past 2^30 it starts again from 0,
  // which only starts a new painting there (hours into a run).
  // Wrapped in frames before the product, which could overflow for late frames.
  const int64_t periodFrames = (int64_t{1} << 30) / timeStep_;
  int64_t time = (index % periodFrames) * timeStep_;
  // The effect answers any failure with error 4; memory that ran out on this thread leaves
  // ENOMEM behind (the module allocates with malloc), which tells the one that matters most.
  errno = 0;
  HostErr err = host_->Render(input.View(), output.View(), static_cast<int32_t>(time), timeStep_);
  if (err != kHostOk && errno == ENOMEM)
    throw RenderError("out of memory painting frame " + std::to_string(index) + " (" +
                      host_->LastError() + ")");
  if (err != kHostOk)
    throw RenderError("the effect failed on frame " + std::to_string(index) + ": " +
                      host_->LastError());
}

void EffectRenderer::StartOver() {
  // A new sequence rather than a jump in time: the painting after it is the one a run
  // starting at that frame would paint, bit for bit.
  errno = 0;
  HostErr err = host_->SequenceSetdown();
  if (err == kHostOk) err = host_->SequenceSetup();
  if (err != kHostOk && errno == ENOMEM)
    throw RenderError("out of memory starting a new painting (" + host_->LastError() + ")");
  if (err != kHostOk) throw RenderError("the effect could not start a new painting: " + host_->LastError());
}

std::string EffectRenderer::About() {
  std::string text;
  if (host_->About(&text) != kHostOk)
    throw RenderError("the effect module gave no about text: " + host_->LastError());
  for (char& c : text)
    if (c == '\r') c = '\n';
  return text;
}

}  // namespace vellicor::cli
