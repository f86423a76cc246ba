// Finding and loading module libraries, and describing them (list, info).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "tqhost/instance.h"
#include "tqhost/library.h"

namespace tqhostcli {

// The folders searched for modules, joined with colons: the --modules value,
// then $TQ_MODULE_PATH, then the installed and build-tree folders beside the
// program (see module_search.h). Only existing folders appear.
std::string ModulesDir(const std::string& option);
// A module by path, or by name in the first folder of the colon list `dirs`
// that holds it; throws Error listing the modules found.
std::string FindModule(const std::string& name_or_path, const std::string& dirs);
// Loads a library; throws Error carrying the loader's own message.
std::unique_ptr<tqhostlib::Library> LoadModule(const std::string& path);
// Creates and opens an instance; throws Error if the module refuses.
std::unique_ptr<tqhostlib::Instance> OpenInstance(tqhostlib::Library& lib, const tqhostlib::InstanceConfig& config);
// Module files in the folders of the colon list `dirs`, sorted by file name; a
// file name found in two folders is taken from the first.
std::vector<std::string> ModuleFiles(const std::string& dirs);

// `tqhost list`: one line per module file with the folder it was found in,
// or (`json`) an array of objects {file, name, id, form, folder}. Files that
// do not load are named on `err`.
void ListModules(const std::string& dirs, bool json, std::ostream& out, std::ostream& err);
// `tqhost info`: the module and its pin table, as text or JSON.
void DescribeModule(const std::string& path, bool json, std::ostream& out);

}  // namespace tqhostcli
