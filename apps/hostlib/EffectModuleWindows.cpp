// EffectModule on Windows: the module is a DLL that carries its property list as a
// resource (type "PiPL", id 16000, US English) and exports the entry point the list
// names.
#include "apps/hostlib/EffectHost.h"

#include <windows.h>

namespace vellicor::hostlib {

namespace {

// GetLastError is overwritten by later API calls, so this must run right after the call that
// failed. When the system has no text for the code, the number is given instead. The trailing full
// stop and line break are cut so that the text can end a longer message.
std::string LastSystemError() {
  const DWORD code = GetLastError();
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, text, sizeof text, nullptr);
  std::string why = n > 0 ? std::string(text, n) : "system error " + std::to_string(code);
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == '.')) {
    why.pop_back();
  }
  return why;
}

}  // namespace

EffectModule::EffectModule(const std::string& path) : path_(path) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    throw EffectHostError("cannot load the effect module " + path + ": " + LastSystemError());
  }
  library_ = module;
  // A constructor that throws does not get its destructor run, so the handler below has to release
  // the library for the refusals raised in here.
  try {
    HRSRC found = FindResourceExA(module, "PiPL", MAKEINTRESOURCEA(kPropertyListResourceId),
                                  static_cast<WORD>(kPropertyListLanguage));
    if (found == nullptr) {
      throw EffectHostError(path + " is not an effect module: it carries no property list");
    }
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const void* list = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (list == nullptr || size == 0) {
      throw EffectHostError(path + ": its property list cannot be read");
    }
    const auto* bytes = static_cast<const uint8_t*>(list);
    // The list is copied out of the module's mapped image, and parsing works on the copy.
    bytes_.assign(bytes, bytes + size);
    properties_ = ParsePropertyList(bytes_.data(), bytes_.size());
    Check();
    entry_ = reinterpret_cast<HostEntryPoint>(
        reinterpret_cast<void*>(GetProcAddress(module, properties_.entryName.c_str())));
    if (entry_ == nullptr) {
      throw EffectHostError(path + ": the entry point \"" + properties_.entryName +
                            "\" named by its property list is missing");
    }
  } catch (const EffectHostError& e) {
    FreeLibrary(module);
    library_ = nullptr;
    const std::string what = e.what();
    // Messages composed above already begin with the path and go on unchanged; one that does not
    // gets the path put in front, so the caller learns which file was refused.
    if (what.rfind(path, 0) == 0) throw;
    throw EffectHostError(path + ": " + what);
  }
}

EffectModule::~EffectModule() {
  if (library_ != nullptr) FreeLibrary(static_cast<HMODULE>(library_));
}

}  // namespace vellicor::hostlib
