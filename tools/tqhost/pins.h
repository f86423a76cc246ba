// Addressing a module's pins the way users write them: "Input", "Input#1" or an index.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tqhost/instance.h"

namespace tqhostcli {

// Which pins a reference may name.
enum class PinRole { Any, Input, Output };

// The pin's name as users address it: its own name, or "Name#k" for the k-th
// (from 0) of several pins sharing a name, k > 0.
std::string PinLabel(const tqhostlib::Instance& instance, int32_t pin);
// Every pin label of `role`, comma separated.
std::string PinLabels(const tqhostlib::Instance& instance, PinRole role);

// Finds the pin that `ref` names (a label, "Name#k", or an index). Throws
// Error naming the module's pins of that role and the nearest match.
int32_t ResolvePin(const tqhostlib::Instance& instance, const std::string& module,
                   const std::string& ref, PinRole role);

// The pin `ref` names (a label, "Name#k", an index, any case), or -1; no role check.
int32_t FindPinRef(const tqhostlib::Instance& instance, const std::string& ref);

// Where "PIN=VALUE" splits: the last '=' whose left part `is_pin` accepts, so
// that a pin named "Gain (U=10)" can be set as "Gain (U=10)=20V". When no left
// part is a pin, the first '=' (the unknown pin is then reported where it is
// resolved). Throws Error when several left parts are pins (`option` names the
// option in the message), or when the text holds no '=' after a pin and before
// a value (`example` shows what follows the '=').
size_t AssignmentSplit(const std::string& text, const std::function<bool(const std::string&)>& is_pin,
                       const std::string& option, const std::string& example);

// `text` as a shell user types it: unchanged when it holds only safe
// characters, else in double quotes ("Warp Mode").
std::string ShellWord(const std::string& text);

// The candidate closest to `text` (edit distance, ignoring case); empty if none.
std::string NearestMatch(const std::string& text, const std::vector<std::string>& candidates);

// A file-name friendly form of a label ("Audio In#1" -> "audio_in-1").
std::string FileSafe(const std::string& label);

}  // namespace tqhostcli
