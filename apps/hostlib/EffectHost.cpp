/*
 * Loads an effect and plays the host for it. An EffectModule takes the effect's property list,
 * from a shared library or from memory, parses and checks it and keeps the entry point. An
 * EffectHost then drives that entry point: its command methods go through Send, which hands over
 * the parameters and sequence data and collects what the effect changed, while the effect calls
 * back through Callbacks. Global set-up comes first, then the parameters, then the sequence;
 * rendering needs the last two. Failures of a module are thrown as EffectHostError, those of a
 * host's commands are returned as codes with a sentence in LastError.
 */
#include "apps/hostlib/EffectHost.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#endif

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "image/FailPoint.h"

#ifndef VELLICOR_DEFAULT_MODULE_PATH
#define VELLICOR_DEFAULT_MODULE_PATH "vellicor_effect.so"
#endif

namespace vellicor::hostlib {

namespace {

// Shows a four-character code with its highest byte first, so 0x41424344 reads "ABCD". Bytes
// outside printable ASCII become '?', which keeps error messages readable.
std::string CodeText(uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xff);
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

// A cursor over the raw list. Every read goes through Skip, which checks the remaining length
// first, so at_ never passes size_.
class ListReader {
 public:
  ListReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  // Written as a subtraction because at_ + n could overflow for a huge n, while size_ - at_ cannot
  // wrap as long as at_ stays within size_.
  bool Has(size_t n) const { return n <= size_ - at_; }
  uint32_t U16() { return Take(2); }
  uint32_t U32() { return Take(4); }
  const uint8_t* Skip(size_t n) {
    if (!Has(n)) Throw("it ends inside a property");
    const uint8_t* p = bytes_ + at_;
    at_ += n;
    return p;
  }
  [[noreturn]] static void Throw(const std::string& why) {
    throw EffectHostError("the property list is malformed: " + why);
  }

 private:
  uint32_t Take(int n) {
    const uint8_t* p = Skip(static_cast<size_t>(n));
    uint32_t v = 0;
    // Numbers are little-endian, so the loop starts from the last byte: 01 02 becomes 0x0201.
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
  }
  const uint8_t* bytes_;
  size_t size_;
  size_t at_ = 0;
};

// The first byte holds the text's length and the text follows. In a property of 4 bytes a count of
// 3 fits and a count of 4 is refused. The length of 0 is tested first, since there would be no
// count byte to read and length - 1 would wrap around.
std::string CountedString(const uint8_t* data, uint32_t length, const char* key) {
  if (length == 0 || data[0] > length - 1) {
    ListReader::Throw(std::string("the string of \"") + key + "\" is longer than its property");
  }
  return std::string(reinterpret_cast<const char*>(data + 1), data[0]);
}

// Reads the first `need` bytes as a little-endian number. A longer property is accepted and its
// rest ignored; a shorter one throws before anything is read.
uint32_t Number(const uint8_t* data, uint32_t length, uint32_t need, const char* key) {
  if (length < need) {
    ListReader::Throw(std::string("\"") + key + "\" is too short");
  }
  uint32_t v = 0;
  for (int i = static_cast<int>(need) - 1; i >= 0; --i) v = (v << 8) | data[i];
  return v;
}

}  // namespace

// Expects a header of 10 bytes, whose last four give the number of properties, then for each
// property four 32-bit words (vendor, key, one that is ignored, length) and its data. Unknown keys
// are passed over, and if a key appears twice the later one wins.
PropertyList ParsePropertyList(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr) ListReader::Throw("there is none");
  ListReader r(bytes, size);
  if (!r.Has(10)) ListReader::Throw("it is shorter than its header");
  r.U16();
  r.U32();
  const uint32_t count = r.U32();
  PropertyList list;
  bool haveKind = false, haveName = false, haveEntry = false;
  // The count is only a claim. Each round demands 16 more bytes, so an exaggerated count ends in
  // an exception and not in a read past the end.
  for (uint32_t i = 0; i < count; ++i) {
    if (!r.Has(16)) ListReader::Throw("it holds fewer properties than it says");
    const uint32_t vendor = r.U32();
    const uint32_t key = r.U32();
    r.U32();
    const uint32_t length = r.U32();
    // Tested before the length is rounded up to a multiple of 4 for the padding; a length of 5,
    // for example, skips 8 bytes.
    if (length > size) ListReader::Throw("a property is longer than the list");
    const uint8_t* data = r.Skip((static_cast<size_t>(length) + 3) / 4 * 4);
    // Another vendor's keys may mean something else. The data has been skipped already, so the
    // cursor stands at the next property.
    if (vendor != kPropertyVendor) continue;
    const std::string keyText = CodeText(key);
    const char* k = keyText.c_str();
    if (key == kPropertyKind) {
      list.kind = Number(data, length, 4, k);
      haveKind = true;
    } else if (key == kPropertyName) {
      list.name = CountedString(data, length, k);
      haveName = true;
    } else if (key == kPropertyCategory) {
      list.category = CountedString(data, length, k);
    } else if (key == kPropertyEntryX86) {
      const char* text = reinterpret_cast<const char*>(data);
      // This string has no count byte. It ends at a zero or, if there is none, at the end of the
      // property. An empty name counts as no entry point.
      list.entryName.assign(text, strnlen(text, length));
      haveEntry = !list.entryName.empty();
    } else if (key == kPropertyPluginVersion) {
      list.pluginVersion = static_cast<int32_t>(Number(data, length, 4, k));
    } else if (key == kPropertyInterfaceVersion) {
      const uint32_t v = Number(data, length, 4, k);
      // The low half is the major version and the high half the minor one, so 0x0001000D means
      // 13.1.
      list.interfaceMajor = static_cast<uint16_t>(v & 0xffff);
      list.interfaceMinor = static_cast<uint16_t>(v >> 16);
    } else if (key == kPropertyVersion) {
      list.version = Number(data, length, 4, k);
    } else if (key == kPropertyInfoFlags) {
      list.infoFlags = static_cast<uint16_t>(Number(data, length, 2, k));
    } else if (key == kPropertyGlobalFlags) {
      list.globalFlags = Number(data, length, 4, k);
    } else if (key == kPropertyMatchName) {
      list.matchName = CountedString(data, length, k);
    } else if (key == kPropertyExtraFlags) {
      list.extraFlags = Number(data, length, 4, k);
    }
  }
  if (!haveKind) ListReader::Throw("it names no kind");
  if (!haveName) ListReader::Throw("it names no effect");
  if (!haveEntry) ListReader::Throw("it names no entry point");
  return list;
}

// Builds a string and may therefore throw for lack of memory; Send, which must not throw, catches
// that.
std::string DescribeHostError(HostErr code) {
  switch (code) {
    case kHostOk:
      return "no error";
    case kHostErrFailed:
      return "the effect could not carry out the command (error 4)";
    case kHostErrNoMemory:
      return "there was not enough memory (error 512)";
    default:
      return "the effect returned the unknown error code " + std::to_string(code);
  }
}

// --- EffectModule ------------------------------------------------------------------

// The Windows loader is EffectModuleWindows.cpp.
#ifndef _WIN32
EffectModule::EffectModule(const std::string& path) : path_(path) {
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    // dlerror may return null, and building a string from a null pointer is undefined, hence the
    // fallback text.
    const char* why = dlerror();
    throw EffectHostError("cannot load the effect module " + path + ": " +
                          (why != nullptr ? why : "unknown reason"));
  }
  try {
    void* list = dlsym(library_, kPropertyListSymbol);
    if (list == nullptr) {
      throw EffectHostError(path + " is not an effect module: it carries no property list");
    }
    // The list's length is the size of its symbol.
    Dl_info info;
    ElfW(Sym)* symbol = nullptr;
    // Without a size the parser would have no bound to check against, so a failed lookup, a
    // missing symbol and a size of 0 are all refused.
    if (dladdr1(list, &info, reinterpret_cast<void**>(&symbol), RTLD_DL_SYMENT) == 0 ||
        symbol == nullptr || symbol->st_size == 0) {
      throw EffectHostError(path + ": the size of its property list is unknown");
    }
    const auto* bytes = static_cast<const uint8_t*>(list);
    bytes_.assign(bytes, bytes + symbol->st_size);
    properties_ = ParsePropertyList(bytes_.data(), bytes_.size());
    // Comes before the search for the entry point, so that a module of the wrong kind or version
    // is reported as such and not as one that lacks a function.
    Check();
    entry_ = reinterpret_cast<HostEntryPoint>(dlsym(library_, properties_.entryName.c_str()));
    if (entry_ == nullptr) {
      throw EffectHostError(path + ": the entry point \"" + properties_.entryName +
                            "\" named by its property list is missing");
    }
  } catch (const EffectHostError& e) {
    // The destructor does not run for an object whose constructor throws, so the library has to be
    // closed here.
    dlclose(library_);
    library_ = nullptr;
    const std::string what = e.what();
    // Messages from the parser and from Check do not know the path and get it put in front; those
    // built above start with it already and go on unchanged.
    if (what.rfind(path, 0) == 0) throw;
    throw EffectHostError(path + ": " + what);
  }
}

#endif

// For an effect linked into the program, with no library to open or close. A null list leaves
// bytes_ empty and is then refused by the parser.
EffectModule::EffectModule(HostEntryPoint entry, const uint8_t* propertyList,
                           size_t propertyListSize)
    : entry_(entry), path_("(linked in)") {
  if (propertyList != nullptr) bytes_.assign(propertyList, propertyList + propertyListSize);
  properties_ = ParsePropertyList(propertyList, propertyListSize);
  Check();
  if (entry_ == nullptr) throw EffectHostError("no entry point given");
}

#ifndef _WIN32
// Closing the library can unmap the code that entry_ points to, so the module has to outlive every
// EffectHost that uses it.
EffectModule::~EffectModule() {
  if (library_ != nullptr) dlclose(library_);
}
#endif

// Throws for a module this host cannot drive. The messages leave out the path, which the loading
// constructor adds.
void EffectModule::Check() {
  if (properties_.kind != kEffectKind) {
    throw EffectHostError("it is not an effect (kind \"" + CodeText(properties_.kind) +
                          "\", expected \"" + CodeText(kEffectKind) + "\")");
  }
  if (properties_.pluginVersion != kHostPluginVersion) {
    throw EffectHostError("its property list has layout version " +
                          std::to_string(properties_.pluginVersion) + ", this host reads " +
                          std::to_string(kHostPluginVersion));
  }
  // With the major version in the high half, one comparison orders both numbers: 13.1 becomes
  // 0xD0001 and is more than 13.0 at 0xD0000. An effect that asks for the same or an older
  // interface is accepted.
  const uint32_t wanted = (static_cast<uint32_t>(properties_.interfaceMajor) << 16) |
                          properties_.interfaceMinor;
  const uint32_t offered = (static_cast<uint32_t>(kHostInterfaceMajor) << 16) |
                           kHostInterfaceMinor;
  if (wanted > offered) {
    throw EffectHostError("it needs effect interface " +
                          std::to_string(properties_.interfaceMajor) + "." +
                          std::to_string(properties_.interfaceMinor) + ", this host has " +
                          std::to_string(kHostInterfaceMajor) + "." +
                          std::to_string(kHostInterfaceMinor));
  }
}

std::string EffectModule::DefaultPath() {
  const char* env = std::getenv("VELLICOR_MODULE");
  // A variable that is set but empty counts as not set.
  if (env != nullptr && env[0] != 0) return env;
  return VELLICOR_DEFAULT_MODULE_PATH;
}

// Splits the text at each bar, so "a|b|c" gives three entries and "a|" gives "a" and an empty one.
// A popup with an empty text still gives one empty entry; any other type gives none.
std::vector<std::string> ParameterInfo::ChoiceList() const {
  std::vector<std::string> out;
  if (def.type != kParamPopup) return out;
  size_t start = 0;
  while (true) {
    const size_t bar = choices.find('|', start);
    out.push_back(choices.substr(start, bar == std::string::npos ? std::string::npos
                                                                 : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

// --- EffectHost --------------------------------------------------------------------

namespace {
// Built at load, so that reporting a lack of memory needs none.
const std::string kNoMemorySentence =
    "a command failed: the host ran out of memory (error 512)";
}  // namespace

// A handle owns its memory from the moment it is taken, so no path can drop it.
struct EffectHost::Handle {
  Handle() = default;
  ~Handle() { std::free(memory); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void* memory = nullptr;
  // The size that was asked for. It may be 0 although one byte is then allocated.
  uint64_t size = 0;
  // Only a count. The memory does not move, so a lock has nothing to hold in place, and disposing
  // of a handle does not wait for it.
  int locks = 0;
};

// The services the host offers; the effect ref is the EffectHost. They are called from
// the effect's C code, so no exception may leave them: a lack of memory is answered as
// a host answers it, with an error code or a null handle.
struct Callbacks {
  // Undoes the cast made in Send, where the host passes its own address as the effect ref.
  static EffectHost* Host(HostEffectRef ref) { return reinterpret_cast<EffectHost*>(ref); }

  // Compares the handle with the addresses of the live ones and never follows it, so a handle that
  // is unknown or already disposed of gives null.
  static EffectHost::Handle* Find(EffectHost* host, HostHandle handle) {
    for (auto& h : host->handles_) {
      if (reinterpret_cast<HostHandle>(h.get()) == handle) return h.get();
    }
    return nullptr;
  }

  static int FormatString(char* dest, size_t destSize, const char* format, ...) {
    if (dest == nullptr || destSize == 0 || format == nullptr) return -1;
    va_list args;
    va_start(args, format);
    // On truncation vsnprintf still terminates the text but returns the full length, so the result
    // may be larger than what was written.
    const int n = std::vsnprintf(dest, destSize, format, args);
    va_end(args);
    return n;
  }

  // Cuts what does not fit and still ends with a zero: "abcdef" into 4 bytes gives "abc". A null
  // source is copied as an empty string.
  static void CopyString(char* dest, size_t destSize, const char* src) {
    if (dest == nullptr || destSize == 0) return;
    if (src == nullptr) src = "";
    const size_t n = strnlen(src, destSize - 1);
    std::memcpy(dest, src, n);
    dest[n] = 0;
  }

  static HostErr AddParameter(HostEffectRef ref, int32_t index, const HostParamDef* def) {
    EffectHost* host = Host(ref);
    if (host == nullptr || def == nullptr) return kHostErrFailed;
    // Counts every attempt, refused ones included, so refuseParameterAt is the zero-based number
    // of the declaration to refuse: 2 refuses the third.
    const int seen = host->declarationsSeen_++;
    if (seen == host->options_.refuseParameterAt) return host->options_.refuseCode;
    // Parameters can only be added at the end. The input layer already holds place 0, so the first
    // declared parameter may pass 1 or -1.
    if (index != -1 && index != static_cast<int32_t>(host->parameters_.size())) {
      return kHostErrFailed;
    }
    try {
      ParameterInfo info;
      info.def = *def;
      // The name comes from the effect and might fill the whole field, so its last byte is forced
      // to zero.
      info.def.name[kHostNameSize - 1] = 0;
      // The text is copied because the effect's pointer may be valid only during this call.
      if (def->type == kParamPopup && def->u.popup.choices != nullptr) {
        info.choices = def->u.popup.choices;
      } else if (def->type == kParamCheckbox && def->u.checkbox.label != nullptr) {
        info.label = def->u.checkbox.label;
      }
      host->parameters_.push_back(std::move(info));
    } catch (...) {
      return kHostErrNoMemory;
    }
    // The vector may have moved its elements, and a short string keeps its text inside itself, so
    // the c_str() pointers taken earlier may be stale.
    host->FixPointers();
    return kHostOk;
  }

  // A report that cannot be recorded, or a listener that throws, is dropped: progress
  // is never a reason to fail the effect's command.
  static HostErr Progress(HostEffectRef ref, int32_t current, int32_t maximum) {
    EffectHost* host = Host(ref);
    if (host == nullptr) return kHostOk;
    try {
      host->progress_.push_back({current, maximum});
      if (host->onProgress) host->onProgress(current, maximum);
    } catch (...) {
    }
    return kHostOk;
  }

  static HostHandle NewHandle(HostEffectRef ref, uint64_t size) {
    EffectHost* host = Host(ref);
    if (host == nullptr) return nullptr;
    // Noted before any refusal, so the requested size can be read even when no handle was given.
    host->lastHandleSize_ = size;
    if (host->options_.refuseHandles || size > SIZE_MAX || AllocationShouldFail()) {
      return nullptr;
    }
    // malloc(0) may return null, which would look like a lack of memory, so an empty handle gets
    // one byte.
    const size_t bytes = size == 0 ? 1 : static_cast<size_t>(size);
    try {
      auto handle = std::make_unique<EffectHost::Handle>();
      handle->memory = std::malloc(bytes);
      if (handle->memory == nullptr) return nullptr;
      // Fresh handles hold garbage, as a real host's do: an effect must set what it uses.
      std::memset(handle->memory, 0xA5, bytes);
      handle->size = size;
      // The Handle owns the memory by now, so if the vector cannot grow, the exception frees both.
      host->handles_.push_back(std::move(handle));
    } catch (...) {
      return nullptr;
    }
    // The handle is the address of the Handle object. The vector stores pointers to these objects,
    // so the address holds while the vector grows.
    return reinterpret_cast<HostHandle>(host->handles_.back().get());
  }

  static void* LockHandle(HostEffectRef ref, HostHandle handle) {
    EffectHost::Handle* h = Find(Host(ref), handle);
    if (h == nullptr) return nullptr;
    ++h->locks;
    return h->memory;
  }

  static void UnlockHandle(HostEffectRef ref, HostHandle handle) {
    EffectHost::Handle* h = Find(Host(ref), handle);
    // An unlock without a matching lock is ignored, so the count never drops below zero.
    if (h != nullptr && h->locks > 0) --h->locks;
  }

  // Frees the memory at once, whatever the lock count says. A handle that is not on the list is
  // ignored.
  static void DisposeHandle(HostEffectRef ref, HostHandle handle) {
    EffectHost* host = Host(ref);
    if (host == nullptr) return;
    auto& hs = host->handles_;
    for (auto it = hs.begin(); it != hs.end(); ++it) {
      if (reinterpret_cast<HostHandle>(it->get()) == handle) {
        hs.erase(it);
        return;
      }
    }
  }
};

// Sends nothing to the effect; Start or the single set-up calls do that. The callback table is
// filled once and is handed over with every command.
EffectHost::EffectHost(const EffectModule& module, HostOptions options) noexcept
    : module_(module), options_(options) {
  callbacks_.formatString = &Callbacks::FormatString;
  callbacks_.copyString = &Callbacks::CopyString;
  callbacks_.addParameter = &Callbacks::AddParameter;
  callbacks_.progress = &Callbacks::Progress;
  callbacks_.newHandle = &Callbacks::NewHandle;
  callbacks_.lockHandle = &Callbacks::LockHandle;
  callbacks_.unlockHandle = &Callbacks::UnlockHandle;
  callbacks_.disposeHandle = &Callbacks::DisposeHandle;
  outData_.outFlags = options_.presetOutFlags;
  // Nothing is allocated here: parameter 0, the input layer, comes with parameter set-up.
}

EffectHost::~EffectHost() {
  // Stop returns codes and throws nothing; the handles free their own memory.
  Stop();
}

// Points each popup and checkbox at the text its own record holds. It is repeated before every
// command, since the records may have moved or the effect may have overwritten the pointers.
void EffectHost::FixPointers() noexcept {
  for (ParameterInfo& p : parameters_) {
    if (p.def.type == kParamPopup) p.def.u.popup.choices = p.choices.c_str();
    if (p.def.type == kParamCheckbox) p.def.u.checkbox.label = p.label.c_str();
  }
}

const std::string& EffectHost::LastError() const {
  return noMemoryError_ ? kNoMemorySentence : lastError_;
}

// Building the sentence can itself run out of memory. A flag then stands in for the text, and
// LastError returns the sentence built at load time.
void EffectHost::SetError(const char* what, const char* why) noexcept {
  noMemoryError_ = false;
  try {
    lastError_ = std::string(what) + " failed: " + why;
  } catch (...) {
    lastError_.clear();
    noMemoryError_ = true;
  }
}

void EffectHost::ClearError() noexcept {
  lastError_.clear();
  noMemoryError_ = false;
}

// Records the sentence and returns the code, so that callers can refuse with a single return
// statement.
HostErr EffectHost::Fail(const char* what, const char* why) noexcept {
  SetError(what, why);
  return kHostErrFailed;
}

HostErr EffectHost::NoMemory(const char* what) noexcept {
  SetError(what, DescribeNoMemory());
  return kHostErrNoMemory;
}

const char* EffectHost::DescribeNoMemory() noexcept {
  return "there was not enough memory (error 512)";
}

// The one place where the effect is entered. It gathers the parameters, calls the entry point,
// then takes back the sequence data, the list of changed parameters and the error. It never
// throws; a lack of memory comes back as a code.
HostErr EffectHost::Send(int32_t command, const char* what, const HostFrame* output) noexcept {
  // A callback such as the progress listener could call the host again while the effect is
  // running. A nested command would rebuild the pointer array the effect is still reading.
  if (inCommand_) return Fail(what, "the host is already inside a command");
  // Everything the command needs is made before the effect is called, so that a lack
  // of memory here leaves the effect untouched.
  try {
    FixPointers();
    paramPointers_.clear();
    for (ParameterInfo& p : parameters_) paramPointers_.push_back(&p.def);
    // The effect may read as many parameters as it said it has.
    const size_t count = static_cast<size_t>(std::max(outData_.parameterCount, 0));
    if (paramPointers_.size() < count) paramPointers_.resize(count, nullptr);
    changedByEffect_.clear();
    changedByEffect_.reserve(parameters_.size());
    progress_.clear();
  } catch (...) {
    return NoMemory(what);
  }
  // Flags left over from earlier would otherwise be taken for changes made by this command.
  for (ParameterInfo& p : parameters_) p.def.changeFlags = 0;

  inCommand_ = true;
  inData_.callbacks = &callbacks_;
  inData_.effectRef = reinterpret_cast<HostEffectRef>(this);
  inData_.interfaceMajor = options_.interfaceMajor;
  inData_.interfaceMinor = options_.interfaceMinor;
  inData_.quality = options_.quality;
  inData_.sequenceData = sequenceData_;
  // Offered as the output too, so an effect that does not touch the field keeps its sequence.
  outData_.sequenceData = sequenceData_;
  // The effect gets a copy of the frame's description, so it cannot alter the caller's record.
  HostFrame outputCopy{};
  if (output != nullptr) outputCopy = *output;

  const HostErr err = module_.entry()(command, &inData_, &outData_, paramPointers_.data(),
                                      output != nullptr ? &outputCopy : nullptr);
  inCommand_ = false;
  // Taken over even after an error, so that a sequence made or released by a failing command is
  // still tracked correctly.
  sequenceData_ = outData_.sequenceData;
  for (size_t i = 0; i < parameters_.size(); ++i) {
    if (parameters_[i].def.changeFlags & kParamChangedValue) {
      changedByEffect_.push_back(static_cast<int>(i));  // reserved above: cannot throw
      parameters_[i].def.changeFlags = 0;
    }
  }
  if (err != kHostOk) {
    // Describing the error needs memory. If there is none, the sentence falls back to the plain
    // out-of-memory text while the effect's own code is still returned.
    try {
      SetError(what, DescribeHostError(err).c_str());
    } catch (...) {
      SetError(what, DescribeNoMemory());
    }
  } else {
    ClearError();
  }
  return err;
}

HostErr EffectHost::About(std::string* text) noexcept {
  // Emptied first, so that an effect which writes nothing does not leave the previous text to be
  // read; it is terminated again after the call in case the effect filled the whole field.
  outData_.message[0] = 0;
  const HostErr err = Send(kCmdAbout, "about", nullptr);
  outData_.message[kHostMessageSize - 1] = 0;
  if (text != nullptr) {
    try {
      *text = outData_.message;
    } catch (...) {
      return NoMemory("about");
    }
  }
  return err;
}

HostErr EffectHost::GlobalSetup() noexcept {
  const HostErr err = Send(kCmdGlobalSetup, "global set-up", nullptr);
  // Stop sends the global set-down only if this flag is set, so a failed set-up is not followed by
  // one.
  if (err == kHostOk) globalUp_ = true;
  return err;
}

HostErr EffectHost::ParamsSetup() noexcept {
  if (paramsDeclared_) return Fail("parameter set-up", "the parameters are declared already");
  try {
    // Parameter 0, the input layer, is the host's own (a zeroed record is a layer).
    parameters_.resize(1);
    // A failed attempt may have left parameters behind. The resize drops all but the first record
    // and this line clears that one, so a new attempt starts from nothing.
    parameters_[0] = ParameterInfo{};
  } catch (...) {
    return NoMemory("parameter set-up");
  }
  declarationsSeen_ = 0;
  const HostErr err = Send(kCmdParamsSetup, "parameter set-up", nullptr);
  if (err == kHostOk) {
    paramsDeclared_ = true;
    // The effect's count includes the input layer: seven declared parameters must be reported as
    // 8.
    if (outData_.parameterCount != static_cast<int32_t>(parameters_.size())) {
      char why[128];
      std::snprintf(why, sizeof why,
                    "the effect declared %zu parameters but reported a count of %d",
                    parameters_.size() - 1, static_cast<int>(outData_.parameterCount));
      return Fail("parameter set-up", why);
    }
  }
  return err;
}

// A sequence needs the parameters: the effect reads all it declared with every command
// that concerns the sequence, and after a failed or missing set-up the array the host
// hands over is shorter than that.
HostErr EffectHost::SequenceSetup() noexcept {
  if (!paramsDeclared_) return Fail("sequence set-up", "the parameters were never set up");
  return Send(kCmdSequenceSetup, "sequence set-up", nullptr);
}

HostErr EffectHost::SequenceResetup() noexcept {
  if (!paramsDeclared_) return Fail("sequence re-set-up", "the parameters were never set up");
  return Send(kCmdSequenceResetup, "sequence re-set-up", nullptr);
}

HostErr EffectHost::SequenceFlatten() noexcept {
  return Send(kCmdSequenceFlatten, "sequence flatten", nullptr);
}

HostErr EffectHost::SequenceSetdown() noexcept {
  return Send(kCmdSequenceSetdown, "sequence set-down", nullptr);
}

HostErr EffectHost::GlobalSetdown() noexcept {
  const HostErr err = Send(kCmdGlobalSetdown, "global set-down", nullptr);
  // Cleared even if the command failed, so that a later Stop, such as the destructor's, does not
  // send it again.
  globalUp_ = false;
  return err;
}

// Refuses unless the parameters and a sequence are set up. The input travels as parameter 0 and is
// taken out again afterwards, whether the effect succeeded or not.
HostErr EffectHost::Render(const HostFrame& input, const HostFrame& output, int32_t time,
                           int32_t timeStep) noexcept {
  if (!paramsDeclared_) return Fail("render", "the parameters were never set up");
  if (!hasSequence()) return Fail("render", "there is no sequence set up");
  parameters_[0].def.u.layer = input;
  inData_.currentTime = time;
  inData_.timeStep = timeStep;
  const HostErr err = Send(kCmdRender, "render", &output);
  // The caller's frame is only lent for this call.
  parameters_[0].def.u.layer = HostFrame{};
  return err;
}

HostErr EffectHost::ChangeParameter(int index, int32_t value) noexcept {
  // Index 0 is the input layer, which has no value to change, so it is refused along with anything
  // out of range.
  if (index <= 0 || index >= static_cast<int>(parameters_.size())) {
    char why[64];
    std::snprintf(why, sizeof why, "there is no parameter %d", index);
    return Fail("parameter change", why);
  }
  // Stored before the command, since the effect reads the new value from the parameters. It stays
  // stored if the command fails.
  SetValue(index, value);
  return Send(kCmdUserChangedParam, "parameter change", nullptr);
}

// Commands with a call of their own go through it, so that its checks hold here too.
HostErr EffectHost::Command(int32_t command, const HostFrame* output) noexcept {
  switch (command) {
    case kCmdGlobalSetup:
      return GlobalSetup();
    case kCmdGlobalSetdown:
      return GlobalSetdown();
    case kCmdParamsSetup:
      return ParamsSetup();
    case kCmdSequenceSetup:
      return SequenceSetup();
    case kCmdSequenceResetup:
      return SequenceResetup();
    case kCmdRender:
      // The input frame travels in the parameters only for the length of Render.
      return Fail("render", "a render needs its input frame: it goes through Render");
    default:
      break;
  }
  char what[32];
  // The longest number has 11 characters with its sign, so the text always fits into 32 bytes.
  std::snprintf(what, sizeof what, "command %d", static_cast<int>(command));
  return Send(command, what, output);
}

// Ends at the first failure and returns its code. What had come up by then is left for Stop or the
// destructor to take down.
HostErr EffectHost::Start() noexcept {
  HostErr err = GlobalSetup();
  if (err == kHostOk) err = ParamsSetup();
  if (err == kHostOk) err = SequenceSetup();
  return err;
}

// Sets down in the reverse order and only what is up, so it can also follow a Start that broke off
// halfway.
HostErr EffectHost::Stop() noexcept {
  HostErr first = kHostOk;
  if (hasSequence()) first = SequenceSetdown();
  if (globalUp_) {
    if (first == kHostOk) {
      first = GlobalSetdown();
    } else {
      // The first error is the one reported; swapping the sentence aside allocates nothing.
      std::string kept;
      kept.swap(lastError_);
      const bool keptNoMemory = noMemoryError_;
      // Sent even though the sequence set-down failed, so the effect can still release its global
      // state. Its own result is dropped in favour of the first error.
      GlobalSetdown();
      lastError_.swap(kept);
      noMemoryError_ = keptNoMemory;
    }
  }
  return first;
}

// Starts at 1 to leave out the input layer. The first match wins, and -1 means there is none.
int EffectHost::FindParameter(const std::string& name) const {
  for (size_t i = 1; i < parameters_.size(); ++i) {
    if (name == parameters_[i].def.name) return static_cast<int>(i);
  }
  return -1;
}

// An index out of range and a type without a value both give 0, which cannot be told from a real
// value of 0.
int32_t EffectHost::Value(int index) const {
  if (index < 0 || index >= static_cast<int>(parameters_.size())) return 0;
  const HostParamDef& d = parameters_[index].def;
  switch (d.type) {
    case kParamSlider:
      return d.u.slider.value;
    case kParamPopup:
      return d.u.popup.value;
    case kParamCheckbox:
      return d.u.checkbox.value;
    default:
      return 0;
  }
}

// Changes the stored value only. The effect sees it with the next command; ChangeParameter is the
// call that also notifies it. The value is not checked against the parameter's range.
void EffectHost::SetValue(int index, int32_t value) {
  if (index < 0 || index >= static_cast<int>(parameters_.size())) return;
  HostParamDef& d = parameters_[index].def;
  switch (d.type) {
    case kParamSlider:
      d.u.slider.value = value;
      break;
    case kParamPopup:
      d.u.popup.value = value;
      break;
    case kParamCheckbox:
      d.u.checkbox.value = value;
      break;
    default:
      break;
  }
}

// Handles that were taken and not yet disposed of.
size_t EffectHost::liveHandles() const { return handles_.size(); }

// Looks into a handle without changing its lock count. A handle that is not on the list gives
// null.
void* EffectHost::HandleMemory(HostHandle handle) const {
  for (const auto& h : handles_) {
    if (reinterpret_cast<HostHandle>(h.get()) == handle) return h->memory;
  }
  return nullptr;
}

}  // namespace vellicor::hostlib
