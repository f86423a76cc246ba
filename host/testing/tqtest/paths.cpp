// Module paths for tests: the build tree's folders, or TQ_MODULES_DIR when set.
#include "tqtest/paths.h"

#include <cstdlib>

#include "tqhost/library.h"

namespace tqtest {

std::string ModulesDir() {
  const char* dir = std::getenv("TQ_MODULES_DIR");
  return dir && *dir ? dir : TQ_MODULES_DIR_DEFAULT;
}

std::string ModulePath(const std::string& name) { return ModulesDir() + "/" + tqhost::ModuleFileName(name); }

std::string TestModulePath(const std::string& name) {
  return std::string(TQ_TEST_MODULES_DIR_DEFAULT) + "/" + tqhost::ModuleFileName(name);
}

}  // namespace tqtest
