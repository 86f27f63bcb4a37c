// Our own host for effect modules: loads a module, reads its property list, and drives
// its entry point the way a compositing host does, owning the records, the memory
// handles and the progress callback. Used by the tests, the command-line tool and the
// frei0r module.
//
// Typical use:
//
//   EffectModule module(EffectModule::DefaultPath());   // throws EffectHostError
//   EffectHost host(module);
//   host.Start();                                 // global, parameter and sequence set-up
//   host.SetValue(host.FindParameter("Style"), 2);
//   host.Render(input, output, time, 1);          // once per frame, ARGB frames
//   host.ChangeParameter(index, value);           // a user change (command 13)
//   host.Stop();                                  // sequence and global set-down
//
// Every call that drives a command returns the module's error code and, when it is not
// 0, leaves a sentence in LastError() that says which command failed and why. None of
// them throws: when the host itself runs out of memory the answer is kHostErrNoMemory,
// and the module is not called if the command could not be prepared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/HostInterface.h"

namespace vellicor::hostlib {

// Loading failed: the file, its property list or its entry point. what() says which.
class EffectHostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a module's property list says, decoded.
struct PropertyList {
  uint32_t kind = 0;               // must be kEffectKind
  std::string name;
  std::string category;
  std::string entryName;           // the entry point's symbol name
  int32_t pluginVersion = 0;
  uint16_t interfaceMajor = 0;     // the interface version the module was written for
  uint16_t interfaceMinor = 0;
  uint32_t version = 0;            // version word
  uint16_t infoFlags = 0;
  uint32_t globalFlags = 0;
  std::string matchName;
  uint32_t extraFlags = 0;
};

// Decodes a property list of `size` bytes. Throws EffectHostError for a malformed list
// (lengths running past the end, a missing kind, name or entry point).
PropertyList ParsePropertyList(const uint8_t* bytes, size_t size);

// A sentence for a host error code, e.g. "the effect failed (error 4)".
std::string DescribeHostError(HostErr code);

// A loaded module (or, for tests and statically linked front ends, an entry point and
// property list handed in directly). Unloads on destruction; keep it alive as long as
// any EffectHost that uses it. The constructors throw EffectHostError, or std::bad_alloc
// when the list cannot be copied.
class EffectModule {
 public:
  // dlopen()s the file, reads its property list, checks kind "eFKT", the plug-in and
  // interface versions, and finds the entry point by the name the list gives.
  explicit EffectModule(const std::string& path);
  // An entry point linked into the caller; the property list is checked the same way.
  EffectModule(HostEntryPoint entry, const uint8_t* propertyList, size_t propertyListSize);
  ~EffectModule();
  EffectModule(const EffectModule&) = delete;
  EffectModule& operator=(const EffectModule&) = delete;

  const PropertyList& properties() const { return properties_; }
  const std::vector<uint8_t>& propertyListBytes() const { return bytes_; }
  HostEntryPoint entry() const { return entry_; }
  const std::string& path() const { return path_; }

  // Where the effect module of this build is: $VELLICOR_MODULE when set, else the
  // path the build put it at.
  static std::string DefaultPath();

 private:
  void Check();
  void* library_ = nullptr;
  HostEntryPoint entry_ = nullptr;
  std::string path_;
  std::vector<uint8_t> bytes_;
  PropertyList properties_;
};

// One declared parameter as the host keeps it: the declaration with its strings
// copied, and the current value.
struct ParameterInfo {
  HostParamDef def{};           // as declared; def.u.popup.choices points into `choices`
  std::string choices;          // popup choices "a|b|c" (popups only)
  std::string label;            // checkbox label (checkboxes only)
  std::vector<std::string> ChoiceList() const;  // the popup choices split at '|'
};

struct HostOptions {
  uint16_t interfaceMajor = kHostInterfaceMajor;  // below 12: the effect premultiplies
  uint16_t interfaceMinor = kHostInterfaceMinor;
  int32_t quality = 1;              // 1 = high, 0 = draft
  uint32_t presetOutFlags = 0;      // out-data flags before global set-up
  // Test hooks: refuse the n-th parameter declaration (0-based) with `refuseCode`;
  // answer every newHandle with null.
  int refuseParameterAt = -1;
  HostErr refuseCode = kHostErrNoMemory;
  bool refuseHandles = false;
};

// A progress report the module made: current out of maximum.
struct ProgressReport {
  int32_t current;
  int32_t maximum;
};

// One instance of the effect on one sequence. Not copyable; one command at a time.
// Making one allocates nothing and cannot fail.
// The effect keeps process-wide state (progress hook, scratch pool, random generator),
// so all EffectHosts of one module, in any thread, must take turns: one command at a
// time in the whole process.
class EffectHost {
 public:
  explicit EffectHost(const EffectModule& module, HostOptions options = {}) noexcept;
  // Sets down whatever is still set up and frees every handle still held.
  ~EffectHost();
  EffectHost(const EffectHost&) = delete;
  EffectHost& operator=(const EffectHost&) = delete;

  // The commands, one by one.
  HostErr About(std::string* text) noexcept;
  HostErr GlobalSetup() noexcept;
  HostErr ParamsSetup() noexcept;  // collects the declarations into parameters()
  // Refused until a parameter set-up has succeeded.
  HostErr SequenceSetup() noexcept;
  HostErr SequenceResetup() noexcept;
  HostErr SequenceFlatten() noexcept;
  HostErr SequenceSetdown() noexcept;
  HostErr GlobalSetdown() noexcept;
  // Renders input into output (both ARGB; the effect decides what to do with frames of
  // different sizes) at `time`; the next frame that follows without a gap is at
  // time + timeStep. The parameters are sent with their current values and read back
  // afterwards (the effect may change some). The input is handed over for this call
  // only: no later command can reach it.
  HostErr Render(const HostFrame& input, const HostFrame& output, int32_t time,
                 int32_t timeStep) noexcept;
  // A user change: sets the value, sends command 13, and takes back any value the effect
  // changed (reported through the change flags), as a host's user interface would.
  HostErr ChangeParameter(int index, int32_t value) noexcept;
  // Any command with the current records, e.g. codes the effect does not handle. Codes
  // with a call of their own go through that call; a render is refused (it needs the
  // input frame that only Render hands over).
  HostErr Command(int32_t command, const HostFrame* output = nullptr) noexcept;

  // Global, parameter and sequence set-up in that order; stops at the first error.
  HostErr Start() noexcept;
  // Sequence and global set-down of whatever is set up; returns the first error.
  HostErr Stop() noexcept;

  // The parameters as declared (index 0 is the input layer, then the declarations in
  // order; empty before parameter set-up). Values change through SetValue (an animated value: no command is sent) or
  // ChangeParameter (a user change).
  const std::vector<ParameterInfo>& parameters() const { return parameters_; }
  int FindParameter(const std::string& name) const;  // -1 when there is none
  int32_t Value(int index) const;
  void SetValue(int index, int32_t value);

  // What the module answered.
  uint32_t versionWord() const { return outData_.version; }
  uint32_t outFlags() const { return outData_.outFlags; }
  int32_t parameterCount() const { return outData_.parameterCount; }
  bool hasSequence() const { return sequenceData_ != nullptr; }
  HostHandle sequenceData() const { return sequenceData_; }

  // Handles the module holds, and the size of the last one it asked for.
  size_t liveHandles() const;
  // The memory behind a handle the module holds, or null: for tests that look inside.
  void* HandleMemory(HostHandle handle) const;
  uint64_t lastHandleSize() const { return lastHandleSize_; }

  // Progress reports of the last command; `onProgress`, when set, also sees each one.
  const std::vector<ProgressReport>& progress() const { return progress_; }
  std::function<void(int32_t current, int32_t maximum)> onProgress;

  // Parameters whose value the effect changed during the last command (it set their
  // change flags); the host has taken the new values.
  const std::vector<int>& changedByEffect() const { return changedByEffect_; }

  const std::string& LastError() const;
  HostOptions& options() { return options_; }

 private:
  struct Handle;
  friend struct Callbacks;
  HostErr Send(int32_t command, const char* what, const HostFrame* output) noexcept;
  HostErr Fail(const char* what, const char* why) noexcept;
  HostErr NoMemory(const char* what) noexcept;
  void SetError(const char* what, const char* why) noexcept;
  void ClearError() noexcept;
  static const char* DescribeNoMemory() noexcept;
  void FixPointers() noexcept;

  const EffectModule& module_;
  HostOptions options_;
  HostCallbacks callbacks_{};
  HostInData inData_{};
  HostOutData outData_{};
  HostHandle sequenceData_ = nullptr;
  std::vector<std::unique_ptr<Handle>> handles_;
  uint64_t lastHandleSize_ = 0;
  std::vector<ParameterInfo> parameters_;
  std::vector<ProgressReport> progress_;
  std::vector<int> changedByEffect_;
  std::vector<HostParamDef*> paramPointers_;
  std::string lastError_;
  bool noMemoryError_ = false;  // the sentence could not be made: LastError() says so
  bool globalUp_ = false;
  bool paramsDeclared_ = false;
  int declarationsSeen_ = 0;
  bool inCommand_ = false;
};

}  // namespace vellicor::hostlib
