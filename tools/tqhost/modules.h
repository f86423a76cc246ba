// Finding and loading module libraries, and describing them (list, info).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "tqhost/instance.h"
#include "tqhost/library.h"

namespace tqtool {

// The modules folder: the option if given, else $TQ_MODULES_DIR, else the build's.
std::string ModulesDir(const std::string& option);
// A module by path or by name in `dir`; throws Error listing the modules found.
std::string FindModule(const std::string& name_or_path, const std::string& dir);
// Loads a library; throws Error carrying the loader's own message.
std::unique_ptr<tqhost::Library> LoadModule(const std::string& path);
// Creates and opens an instance; throws Error if the module refuses.
std::unique_ptr<tqhost::Instance> OpenInstance(tqhost::Library& lib, const tqhost::InstanceConfig& config);
// Module files in `dir`, sorted.
std::vector<std::string> ModuleFiles(const std::string& dir);

// `tqhost list`: one line per module file, or (`json`) an array of objects
// {file, name, id, form}. Files that do not load are named on `err`.
void ListModules(const std::string& dir, bool json, std::ostream& out, std::ostream& err);
// `tqhost info`: the module and its pin table, as text or JSON.
void DescribeModule(const std::string& path, bool json, std::ostream& out);

}  // namespace tqtool
