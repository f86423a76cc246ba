// Reads a byte string as a sequence of host actions and performs them on one module instance.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "tqhost/library.h"

namespace tqfuzz {

// Creates an instance of `library`'s module, performs the actions `data`
// encodes, closes it and answers the host library's first violation ("" if
// none). Everything a host may legally do is reachable: dispatcher calls
// with valid pointers, events of any type, time and pin, process calls of
// any length inside the buffers, input samples of any bit pattern, pin counts
// too small or too large. EV_RUN_FUNCTION is not sent to two-entry modules:
// that event is defined as a call of the code address it carries.
std::string RunHostActions(tqhostlib::Library& library, const uint8_t* data, size_t size);

// The library named by TQFUZZ_MODULE (a name in TQ_MODULE_PATH or beside the program, or a path).
tqhostlib::Library* LoadFuzzedModule();

}  // namespace tqfuzz
