// The validator's command line: arguments, options and their help texts, and tqvalidate's entry.
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <iostream>

namespace tqvalidate {

Options ValidateCommandLine::Resolved() const {
  Options o = options;
  // Options holds fork positively; the --no-fork flag is inverted here.
  o.fork = !no_fork;
  return o;
}

void AddValidateArguments(CLI::App* command, ValidateCommandLine* line) {
  Options& o = line->options;
  // required() makes a line without modules a parse error, which ValidateMain answers with 2.
  command->add_option("MODULE", line->modules, "Module names or library paths")->required();
  command->add_flag("--quick", o.quick, "A short run: fewer cycles, instances and input rounds");
  command->add_flag("--json", o.json, "Print the results as JSON");
  command->add_option("--seed", o.seed, "Seed of the random checks, e.g. --seed 7 (default 1)");
  // IsMember rejects any name outside GroupNames() at parse time.
  command->add_option("--group", o.groups, "Run only this group (repeatable), e.g. --group outputs")
      ->check(CLI::IsMember(GroupNames()));
  // default_str only sets the default the help text shows; the stored value stays whatever Options
  // starts with unless the option is given.
  command->add_option("--time-limit", o.time_limit_seconds, "Seconds each group may take, e.g. 300")
      ->default_str("120")
      ->check(CLI::PositiveNumber);
  command->add_flag("--no-fork", line->no_fork, "Run the groups in this process, e.g. under a debugger");
}

int ValidateMain(int argc, char** argv) {
  CLI::App app{"tqvalidate: check module libraries as a demanding host would, each group in a child process",
               "tqvalidate"};
  ValidateCommandLine line;
  AddValidateArguments(&app, &line);
  app.set_version_flag("--version", std::string("tqvalidate ") + TQ_VERSION, "Print the version and exit");
  app.footer("\nA module given by name is looked up in the folders of $TQ_MODULE_PATH (a colon list),\n"
             "then in ../lib/tq-modules and ../modules beside this program.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help answers 0; every other parse error is the validator's usage error, 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  // Validate's result becomes the exit status.
  return Validate(line.modules, line.Resolved(), std::cout);
}

}  // namespace tqvalidate
