// Loading module libraries with the platform's loader.
#include "tqhost/library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tqhostlib {

namespace {

#if defined(_WIN32)
// On failure the error text is the system's message for the last error code, after the path.
void* OpenLibrary(const std::string& path, std::string* error) {
  HMODULE h = LoadLibraryA(path.c_str());
  if (h == nullptr && error) {
    char text[512] = {0};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   GetLastError(), 0, text, sizeof text - 1, nullptr);
    *error = path + ": " + text;
  }
  return reinterpret_cast<void*>(h);
}
void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}
void CloseLibrary(void* handle) { FreeLibrary(reinterpret_cast<HMODULE>(handle)); }
#else
void* OpenLibrary(const std::string& path, std::string* error) {
  // RTLD_NOW resolves every symbol at load, so unresolved ones fail here; RTLD_LOCAL keeps the
  // library's symbols from resolving other libraries' references.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr && error) {
    const char* text = dlerror();
    *error = text ? text : (path + ": cannot be loaded");
  }
  return h;
}
void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void CloseLibrary(void* handle) { dlclose(handle); }
#endif

}  // namespace

// Two exports, getModuleProperties and makeModule, make a two-entry library even when main is
// exported too; main alone makes a single-entry one; anything else is an error.
std::unique_ptr<Library> Library::Load(const std::string& path, std::string* error) {
  void* handle = OpenLibrary(path, error);
  if (handle == nullptr) return nullptr;
  std::unique_ptr<Library> lib(new Library());
  lib->handle_ = handle;
  lib->path_ = path;
  lib->get_props_ = reinterpret_cast<TQGetModulePropertiesFunction>(FindSymbol(handle, "getModuleProperties"));
  lib->make_module_ = reinterpret_cast<TQMakeModuleFunction>(FindSymbol(handle, "makeModule"));
  lib->main_ = reinterpret_cast<TQMainFunction>(FindSymbol(handle, "main"));
  if (lib->get_props_ && lib->make_module_) {
    lib->kind_ = EntryKind::TwoEntry;
    TQModuleProperties props = {};
    // The name strings are copied only when the call answers nonzero; sdk_version is read either
    // way, and stays 0 if the module leaves the zeroed props untouched.
    if (lib->get_props_(0, &props)) {
      lib->info_.name = props.name ? props.name : "";
      lib->info_.id = props.id ? props.id : "";
      lib->info_.about = props.about ? props.about : "";
    }
    lib->info_.sdk_version = props.sdk_version;
  } else if (lib->main_) {
    lib->kind_ = EntryKind::SingleEntry;
  } else {
    if (error) *error = path + ": exports neither getModuleProperties and makeModule nor main";
    return nullptr;  // the destructor unloads it
  }
  return lib;
}

// A handle stays open for the Library's whole life, so every entry pointer taken from it remains
// valid until this runs.
Library::~Library() {
  if (handle_) CloseLibrary(handle_);
}

void* Library::symbol(const char* name) const { return FindSymbol(handle_, name); }

// Adds the platform's library suffix to a bare module name.
std::string ModuleFileName(const std::string& name) {
#if defined(_WIN32)
  return name + ".dll";
#else
  return name + ".so";
#endif
}

}  // namespace tqhostlib
