// The module validator: groups of checks run on module libraries, each group in a child process.
#pragma once

#include <stdint.h>

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace tqvalidate {

struct Options {
  uint64_t seed = 1;
  bool quick = false;
  bool json = false;
  std::vector<std::string> groups;  // empty: every group
  int time_limit_seconds = 120;     // per group
  bool fork = true;                 // false: run groups in this process (debugging)
};

enum class Outcome { Pass, Fail, Skip };

// A check of a group that does not apply to a module, and why.
struct SkippedCheck {
  std::string check;
  std::string why;
};

struct GroupResult {
  GroupResult() = default;
  GroupResult(Outcome o, std::string d) : outcome(o), detail(std::move(d)) {}

  Outcome outcome = Outcome::Pass;
  std::string detail;  // first finding, or why the group was skipped
  std::vector<SkippedCheck> skipped;  // checks of the group left out for this module
};

// Names of the groups in the order they run.
const std::vector<std::string>& GroupNames();

// Resolves a module argument: a path, or a name looked up in the modules folder.
std::string ResolveModule(const std::string& argument);

// Runs one group on one module library in this process.
GroupResult RunGroup(const std::string& group, const std::string& module_path, const Options& options);

// Runs one group the way Validate does: in a child process with the time
// limit when options.fork is set.
GroupResult RunGroupChecked(const std::string& group, const std::string& module_path, const Options& options);

// Runs the selected groups on every module, prints the table (or JSON) to
// `out` and answers the process exit code: 0 when nothing failed.
int Validate(const std::vector<std::string>& modules, const Options& options, std::ostream& out);

// Command-line entry: parses `validate` options and arguments (argv[0] is the
// command name) and runs Validate.
int ValidateMain(int argc, char** argv);

}  // namespace tqvalidate
