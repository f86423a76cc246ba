// Replays saved fuzz inputs (seed corpus and regressions) against one module without libFuzzer.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "host_actions.h"

int main(int argc, char** argv) {
  tqhostlib::Library* library = tqfuzz::LoadFuzzedModule();
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty input, which
    // still runs.
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string violation = tqfuzz::RunHostActions(*library, data.data(), data.size());
    if (!violation.empty()) {
      std::cerr << argv[i] << ": " << violation << "\n";
      ++failures;
    }
  }
  std::cout << (argc - 1) << " inputs replayed, " << failures << " failed\n";
  // Exit status 1 when any input reported a violation, otherwise 0.
  return failures ? 1 : 0;
}
