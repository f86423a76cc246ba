// The one kind of failure tqhost reports: a single line telling the user what was wrong.
#pragma once

#include <stdexcept>
#include <string>

namespace tqhostcli {

// Thrown for any bad input; main() prints what() on one line and exits non-zero.
// The text names the place (option, file, patch entry) and what is allowed there.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace tqhostcli
