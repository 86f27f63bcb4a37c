// The steps the commands share, and the commands themselves: one function per command,
// which main() picks by CommandLine::command. Each returns the exit status or throws
// (UsageError: 2, Interrupted: 130, anything else: 1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/vellicor/pipeline/EffectRenderer.h"
#include "apps/vellicor/media/Media.h"
#include "apps/vellicor/pipeline/Pipeline.h"
#include "apps/vellicor/farm/Plan.h"
#include "apps/vellicor/cli/CommandLine.h"

namespace vellicor::cli {

// --- The commands ----------------------------------------------------------------------

int PrintVersion(const std::string& module);                    // --version (RunSteps.cpp)
int RunPaint(const CommandLine& cl, const std::string& module);  // paint, demo, preview (PaintCommand.cpp)
// farm/PlanCommands.cpp
int RunPlan(const CommandLine& cl);                                // plan
int RunSegment(const CommandLine& cl, const std::string& module);  // paint --plan --segment
int RunJoin(const CommandLine& cl);                                // join
int RunJobs(const CommandLine& cl, const std::string& module);     // paint --jobs
int RunFarm(const CommandLine& cl);                                // farm (farm/FarmCommand.cpp)
int RunFarmStatus(const CommandLine& cl);                          // farm status
int RunFarmResume(const CommandLine& cl);                          // farm resume

// --- Steps they share (RunSteps.cpp) ----------------------------------------------------

void Warn(const std::vector<std::string>& warnings);

// --stats: where the run's time went (PaintCommand.cpp).
void PrintStats(const PipelineResult& result, const VideoInfo& info, const MediaWriter& writer);

// Refused before anything is opened for writing: painting a file into itself destroys it.
void RefuseInputAsOutput(const CommandLine& cl);

// An existing OUTPUT is replaced when -y says so or the user says yes on a terminal.
// False when Ctrl-C ended the question.
bool ConfirmOverwrite(const CommandLine& cl);

std::string InputName(const CommandLine& cl);

// The times on the command line made frames, by the input's own frame times: --from,
// --duration and --to become start and frames; preview's frame becomes the stretch it
// paints, its warm-up before it. Reads the input's packets once. Throws UsageError.
void ResolveTimes(CommandLine& cl);

// The options of the command line that change the painted pixels.
PaintingOptions PaintingFrom(const CommandLine& cl);
EffectSettings SettingsFrom(const PaintingOptions& p);
InputRange RangeFrom(const CommandLine& cl);

// Host time counts in 1/num seconds of the frame rate, so one frame is den units.
int32_t TimeStepFor(const VideoInfo& info);

// --background (when given), --codec, --format and the encoder's --crf, --preset and
// --bitrate as given: how OUTPUT is written, for
// the processes that write a piece of it.
std::vector<std::pair<std::string, std::string>> OutputOptions(const CommandLine& cl);

WriterSetup WriterSetupFor(const CommandLine& cl, const FrameSource& source);

// The exit status of a finished run, with its last words.
int Outcome(const CommandLine& cl, const PipelineResult& result);

}  // namespace vellicor::cli
