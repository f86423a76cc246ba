// Where the tools look for module libraries given by name: no folder of the machine they were built on.
#pragma once

#include <string>
#include <vector>

namespace tqvalidate {

// The environment variable that adds folders to the search: a colon-separated list.
constexpr const char* kModulePathVariable = "TQ_MODULE_PATH";

// Folders searched for a module given by name, in this order, each once:
//   1. `option` (the --modules value; a colon-separated list, may be empty),
//   2. the folders of $TQ_MODULE_PATH,
//   3. <folder of the running program>/../lib/tq-modules (an installed copy),
//   4. <folder of the running program>/../modules (a build tree, where the
//      programs land in bin/ beside modules/).
// Folders 3 and 4 come from /proc/self/exe, so a copied or installed tree
// finds its own modules; only folders that exist are listed. Call from any thread.
std::vector<std::string> ModuleSearchPath(const std::string& option = "");

// The folder holding the running program, without a trailing slash ("" if unknown).
std::string ProgramFolder();

// The first file named `file_name` in the folders of `path`; "" if none has it.
std::string FindInSearchPath(const std::string& file_name, const std::vector<std::string>& path);

// The folders of `path` joined with colons, as $TQ_MODULE_PATH takes them.
std::string JoinSearchPath(const std::vector<std::string>& path);

// The folders of a colon list, in order, without empty entries or trailing
// slashes: the inverse of JoinSearchPath.
std::vector<std::string> SplitSearchPath(const std::string& list);

}  // namespace tqvalidate
