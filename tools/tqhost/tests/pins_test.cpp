// Splitting "PIN=VALUE" where pin names themselves hold '='.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "error.h"
#include "pins.h"

namespace tqhostcli {
namespace {

// AssignmentSplit returns the index of the '=' that ends the pin, using is_pin to recognise known
// pin names. A known name containing '=' is taken whole. A text with no known pin splits at its
// first '='. Two known names that both fit, A and A=B, are refused as ambiguous.
TEST(AssignmentSplit, SplitsWhereAKnownPinEnds) {
  struct Case {
    std::set<std::string> pins;
    const char* text;
    const char* pin;  // expected left part; nullptr: an error holding `message`
    const char* message;
  };
  const Case cases[] = {
      {{"Gain"}, "Gain=20V", "Gain", nullptr},
      {{"Pre_Gain (U=10)"}, "Pre_Gain (U=10)=20V", "Pre_Gain (U=10)", nullptr},
      {{"Mode"}, "Mode=a=b", "Mode", nullptr},                   // the value keeps its '='
      {{"Gain"}, "Gian=a=b", "Gian", nullptr},                   // unknown: first '=', resolved later
      {{"A", "A=B"}, "A=B=C", nullptr, "is ambiguous: it reads as A set to B=C or A=B set to C"},
      {{"Gain"}, "Gain", nullptr, "expected PIN=VALUE"},
      {{"Gain"}, "Gain=", nullptr, "expected PIN=VALUE"},
      {{"Gain"}, "=5", nullptr, "expected PIN=VALUE"},
      {{"Gain (U=10)"}, "Gain (U=10)=", nullptr, "--set \"Gain (U=10)=\": expected"},
  };
  for (const Case& c : cases) {
    const auto is_pin = [&](const std::string& ref) { return c.pins.count(ref) > 0; };
    if (c.pin != nullptr) {
      // eq is used as the length of the pin part, so substr(0, eq) must equal the expected pin.
      const size_t eq = AssignmentSplit(c.text, is_pin, "--set", "VALUE");
      EXPECT_EQ(std::string(c.text).substr(0, eq), c.pin) << c.text;
      continue;
    }
    try {
      AssignmentSplit(c.text, is_pin, "--set", "VALUE");
      ADD_FAILURE() << c.text << ": no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Text made only of letters, digits and characters such as # : + / - passes as is. A space or
// parentheses bring double quotes, inside which " and $ are escaped with a backslash. The empty
// string becomes "".
TEST(ShellWord, QuotesWhatAShellWouldSplitOrExpand) {
  const std::pair<const char*, const char*> cases[] = {
      {"Input#1", "Input#1"},
      {"Warp:+/-100", "Warp:+/-100"},
      {"Warp Mode", "\"Warp Mode\""},
      {"Pre_Gain (U=10)", "\"Pre_Gain (U=10)\""},
      {"a\"b$c", "\"a\\\"b\\$c\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellWord(c.first), c.second) << c.first;
}

}  // namespace
}  // namespace tqhostcli
