// tqhost: renders sound, patches and plots through module libraries, and validates them.
#include "cli.h"

int main(int argc, char** argv) { return tqtool::RunCli(argc, argv); }
