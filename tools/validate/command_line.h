// The validator's command line, the one definition that tqvalidate and "tqhost validate" both parse.
#pragma once

#include <string>
#include <vector>

#include "validate.h"

namespace CLI {
class App;
}

namespace tqvalidate {

// What a validate command line gives: the modules and the options.
struct ValidateCommandLine {
  std::vector<std::string> modules;  // names (looked up in $TQ_MODULE_PATH, then beside the program) or library paths
  Options options;
  bool no_fork = false;              // --no-fork: run the groups in this process

  // The options as Validate takes them (fork follows --no-fork).
  Options Resolved() const;
};

// Adds the validator's arguments and options, with their help texts, to
// `command` (an application or a subcommand); parsing fills `line`, which
// must outlive `command`.
void AddValidateArguments(CLI::App* command, ValidateCommandLine* line);

}  // namespace tqvalidate
