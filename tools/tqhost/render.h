// `tqhost render`: one module, its inputs and settings from the command line, as a one-instance patch.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modules.h"
#include "patch.h"

namespace tqhostcli {

struct RenderArgs {
  std::string module;
  std::vector<std::string> inputs;    // PIN=SOURCE; a glob or a folder makes a batch (batch.h)
  std::vector<std::string> batch;     // PIN=FILE, GLOB or FOLDER: one render per file (batch.h)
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

// Splits the command line's "PIN=VALUE" texts. Most hold one '=', which
// settles the split; only a text with several opens the module, once, to
// learn which left part names a pin. One thread uses a splitter.
class AssignmentSplitter {
 public:
  AssignmentSplitter(const std::string& module, const std::string& modules_dir)
      : module_(module), modules_dir_(modules_dir) {}

  // Answers {PIN, VALUE}; throws Error naming `option` and showing `example` for a text without a pin.
  std::pair<std::string, std::string> Split(const std::string& text, const std::string& option,
                                            const std::string& example);

 private:
  tqhostlib::Instance& Pins();

  std::string module_, modules_dir_;
  std::unique_ptr<tqhostlib::Library> library_;
  std::unique_ptr<tqhostlib::Instance> instance_;
};

// The instance name the command line's module gets ("quicksum").
std::string InstanceNameFor(const std::string& module);
// Builds the patch; throws Error for malformed arguments. An assignment
// holding several '=' is split against the module's pins (found in
// `modules_dir`, as ModulesDir() settles it when empty).
PatchSpec RenderPatch(const RenderArgs& args, const std::string& modules_dir = ModulesDir(""));

}  // namespace tqhostcli
