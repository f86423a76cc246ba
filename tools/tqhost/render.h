// `tqhost render`: one module, its inputs and settings from the command line, as a one-instance patch.
#pragma once

#include <string>
#include <vector>

#include "modules.h"
#include "patch.h"

namespace tqhostcli {

struct RenderArgs {
  std::string module;
  std::vector<std::string> inputs;    // PIN=SOURCE
  std::vector<std::string> settings;  // PIN=VALUE
  std::vector<std::string> at;        // TIME, PIN=VALUE, TIME, PIN=VALUE...
  std::vector<std::string> ramps;     // PIN=FROM..TO@T0-T1
  std::vector<std::string> outputs;   // PIN=FILE
  std::string format;
  double rate = 0.0;
  std::string block = "64";
  std::string duration;
  std::string tail;
};

// The instance name the command line's module gets ("quicksum").
std::string InstanceNameFor(const std::string& module);
// Builds the patch; throws Error for malformed arguments. An assignment
// holding several '=' is split against the module's pins (found in
// `modules_dir`, as ModulesDir() settles it when empty).
PatchSpec RenderPatch(const RenderArgs& args, const std::string& modules_dir = ModulesDir(""));

}  // namespace tqhostcli
