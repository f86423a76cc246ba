// tqhost: renders sound, patches and plots through module libraries.
#include <cstring>

#include "cli.h"
#include "validate.h"

int main(int argc, char** argv) {
  // `tqhost validate MODULE...` is the validator's own command line.
  if (argc > 1 && std::strcmp(argv[1], "validate") == 0) return tqvalidate::ValidateMain(argc - 1, argv + 1);
  return tqtool::RunCli(argc, argv);
}
