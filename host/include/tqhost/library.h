// Loading a module library and finding its entry points.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "tq_interface.h"
#include "tq_main_record.h"

namespace tqhostlib {

// The two forms a module library can take, told apart by their exports.
enum class EntryKind {
  TwoEntry,     // getModuleProperties + makeModule
  SingleEntry,  // main(host callback)
};

// What a library says about itself.
struct ModuleInfo {
  std::string name;
  std::string id;
  std::string about;
  int32_t sdk_version = 0;  // 2230 or 2120; 0 for single-entry libraries
};

// A loaded module library. Unloads on destruction; every instance made from
// it must be closed first.
class Library {
 public:
  // Loads `path`; on failure answers null and sets `error` to the loader's message.
  static std::unique_ptr<Library> Load(const std::string& path, std::string* error);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  EntryKind kind() const { return kind_; }
  const std::string& path() const { return path_; }

  // Raw entry points (null when the library has the other form).
  TQGetModulePropertiesFunction get_module_properties() const { return get_props_; }
  TQMakeModuleFunction make_module() const { return make_module_; }
  TQMainFunction main_entry() const { return main_; }

  // Name, id, about text and frame version. For single-entry libraries the
  // name and id come from a temporary instance (filled in by the instance code).
  const ModuleInfo& info() const { return info_; }
  ModuleInfo& mutable_info() { return info_; }

  // Looks up any exported symbol (for tests).
  void* symbol(const char* name) const;

 private:
  Library() = default;
  void* handle_ = nullptr;
  std::string path_;
  EntryKind kind_ = EntryKind::TwoEntry;
  TQGetModulePropertiesFunction get_props_ = nullptr;
  TQMakeModuleFunction make_module_ = nullptr;
  TQMainFunction main_ = nullptr;
  ModuleInfo info_;
};

// The file name of module `name` in a modules folder on this platform
// ("name.so", "name.dll").
std::string ModuleFileName(const std::string& name);

}  // namespace tqhostlib
