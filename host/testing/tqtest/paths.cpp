// Module paths for tests: the build tree's folders, or the first folder of TQ_MODULE_PATH when set.
#include "tqtest/paths.h"

#include <cstdlib>

#include "tqhost/library.h"

namespace tqtest {

std::string ModulesDir() {
#ifdef _WIN32
  const char kSeparator = ';';  // Windows paths hold a colon after the drive letter
#else
  const char kSeparator = ':';
#endif
  const char* list = std::getenv("TQ_MODULE_PATH");
  const std::string first = list ? std::string(list).substr(0, std::string(list).find(kSeparator)) : "";
  return first.empty() ? TQ_MODULES_DIR_DEFAULT : first;
}

std::string ModulePath(const std::string& name) { return ModulesDir() + "/" + tqhostlib::ModuleFileName(name); }

std::string TestModulePath(const std::string& name) {
  return std::string(TQ_TEST_MODULES_DIR_DEFAULT) + "/" + tqhostlib::ModuleFileName(name);
}

}  // namespace tqtest
