// libFuzzer entry: one module (TQFUZZ_MODULE) driven by host actions read from each input.
#include <cstdio>
#include <cstdlib>

#include "host_actions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tqhostlib::Library* library = tqfuzz::LoadFuzzedModule();
  const std::string violation = tqfuzz::RunHostActions(*library, data, size);
  if (!violation.empty()) {
    // A broken calling rule is as much a defect as a crash.
    std::fprintf(stderr, "host library violation: %s\n", violation.c_str());
    std::abort();
  }
  return 0;
}
