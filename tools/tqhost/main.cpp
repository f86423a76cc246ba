// tqhost: renders sound, patches and plots through module libraries, and validates them.
#include "cli.h"
#include "output_target.h"

int main(int argc, char** argv) {
  // Ctrl-C or a kill mid-render leaves no temporary file behind.
  tqhostcli::TempFiles::InstallCleanupOnSignals();
  return tqhostcli::RunCli(argc, argv);
}
