// Addressing a module's pins the way users write them: "Input", "Input#1" or an index.
#pragma once

#include <string>
#include <vector>

#include "tqhost/instance.h"

namespace tqtool {

// Which pins a reference may name.
enum class PinRole { Any, Input, Output };

// The pin's name as users address it: its own name, or "Name#k" for the k-th
// (from 0) of several pins sharing a name, k > 0.
std::string PinLabel(const tqhost::Instance& instance, int32_t pin);
// Every pin label of `role`, comma separated.
std::string PinLabels(const tqhost::Instance& instance, PinRole role);

// Finds the pin that `ref` names (a label, "Name#k", or an index). Throws
// Error naming the module's pins of that role and the nearest match.
int32_t ResolvePin(const tqhost::Instance& instance, const std::string& module,
                   const std::string& ref, PinRole role);

// The candidate closest to `text` (edit distance, ignoring case); empty if none.
std::string NearestMatch(const std::string& text, const std::vector<std::string>& candidates);

// A file-name friendly form of a label ("Audio In#1" -> "audio_in-1").
std::string FileSafe(const std::string& label);

}  // namespace tqtool
