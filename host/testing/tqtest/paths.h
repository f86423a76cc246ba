// Where tests find the built module libraries.
#pragma once

#include <string>

namespace tqtest {

// The modules folder: the first folder of TQ_MODULE_PATH when set, else the build tree's.
std::string ModulesDir();
// Path of a deliverable in the modules folder ("name" -> .../modules/name.so).
std::string ModulePath(const std::string& name);
// Path of a frame test module.
std::string TestModulePath(const std::string& name);

}  // namespace tqtest
