// The validator on modules with one known fault each: every fault is found, by the group that should find it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tqhost/allocations.h"
#include "tqtest/paths.h"
#include "validate.h"

namespace {

// A crash of the group's child: a signal, or a sanitizer's report and exit.
constexpr const char* kCrash = "(crash)";

// Instances that race on a shared variable: under ThreadSanitizer its first
// report stops the group's child; elsewhere their output parts from lone runs.
#if defined(__SANITIZE_THREAD__)
constexpr const char* kRaceFinding = kCrash;
#else
constexpr const char* kRaceFinding = "differs from the same instance run alone";
#endif

// Returns true when the detail reports a crash, either with the text "crashed: " or by mentioning
// "sanitizer"; both searches are case-sensitive substring matches, and either one satisfies a
// kCrash expectation.
bool Crashed(const std::string& detail) {
  return detail.find("crashed: ") != std::string::npos || detail.find("sanitizer") != std::string::npos;
}

// One module built with a single known fault, the group expected to catch it, and the text that
// group's first finding must contain.
struct FaultCase {
  const char* module;
  const char* group;
  const char* finding;  // text the first finding contains, or kCrash
  // Copied into Options::time_limit_seconds; the hang cases use 5 so they reach the limit quickly,
  // while the data race case gets 120.
  int time_limit_seconds;
};

class ValidateFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ValidateFaults, FindsTheFault) {
  const FaultCase& c = GetParam();
  // Compares string contents, not pointers; the allocation case can only be detected when the host
  // counts allocations, so it is skipped otherwise.
  if (std::string(c.finding) == "allocation" && !tqhostlib::AllocationsCounted()) {
    GTEST_SKIP() << "allocation counting is off in sanitizer builds";
  }
  tqvalidate::Options options;
  options.quick = true;
  options.time_limit_seconds = c.time_limit_seconds;
  // Runs the group as Validate would, in a child process with the time limit when options.fork is
  // set (the default), so a crashing or hanging module turns into a Fail result and the test
  // process keeps running.
  const auto r = tqvalidate::RunGroupChecked(c.group, tqtest::TestModulePath(c.module), options);
  EXPECT_EQ(r.outcome, tqvalidate::Outcome::Fail);
  // kCrash is matched by contents and checked with Crashed instead of a substring search, because
  // the crash text depends on the signal or on the sanitizer.
  if (std::string(c.finding) == kCrash) {
    EXPECT_TRUE(Crashed(r.detail)) << r.detail;
  } else {
    // A substring search, so a finding only has to appear somewhere in the detail, which holds the
    // group's first finding.
    EXPECT_NE(r.detail.find(c.finding), std::string::npos) << r.detail;
  }
}

// Each test is named after its module, so module names must stay unique across these cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateFaults,
    ::testing::Values(FaultCase{"faulty_unwritten", "outputs", "not written", 60},
                      FaultCase{"faulty_allocates", "outputs", "allocation", 60},
                      FaultCase{"faulty_nan", "outputs", "nan", 60},
                      FaultCase{"faulty_subnormal", "outputs", "subnormal", 60},
                      FaultCase{"faulty_overrun", "outputs", "outside its stretch", 60},
                      FaultCase{"faulty_crash", "lifecycle", kCrash, 60},
                      FaultCase{"faulty_hang", "lifecycle", "time limit", 5},
                      FaultCase{"faulty_fp_state", "outputs", "floating-point control state changed", 60},
                      FaultCase{"faulty_writes_input", "outputs", "(an input)", 60},
                      FaultCase{"faulty_shared_state", "lifecycle", "differs from a lone instance", 60},
                      FaultCase{"faulty_no_recovery", "inputs", "no recovery", 60},
                      FaultCase{"faulty_unknown_opcode", "identity", "opcode 77 answers 1", 60},
                      FaultCase{"faulty_null_pointer", "host", kCrash, 60},
                      FaultCase{"faulty_stray_event", "host", kCrash, 60},
                      FaultCase{"faulty_leak", "lifecycle", "leak", 60},
                      FaultCase{"faulty_zero_length", "rates", "outside its stretch", 60},
                      FaultCase{"faulty_single_zero_length", "rates", "outside its stretch", 60},
                      FaultCase{"faulty_low_rate_hang", "rates", "time limit", 5},
                      FaultCase{"faulty_pin_text", "identity", "range text \"10,-10\" has 2 parts", 60},
                      FaultCase{"faulty_data_race", "threads", kRaceFinding, 120}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.module); });

// Both fault-free modules, one of them single-entry, must pass every group in GroupNames order;
// any skipped checks do not count against them.
TEST(ValidateClean, PassesEveryGroup) {
  tqvalidate::Options options;
  options.quick = true;
  for (const char* module : {"faulty_none", "faulty_single_none"}) {
    for (const auto& group : tqvalidate::GroupNames()) {
      const auto r = tqvalidate::RunGroupChecked(group, tqtest::TestModulePath(module), options);
      EXPECT_EQ(r.outcome, tqvalidate::Outcome::Pass) << module << " " << group << ": " << r.detail;
    }
  }
}

// Checks that do not apply to a module are reported as skipped, not passed.
struct SkipCase {
  const char* module;
  const char* group;
  const char* check;
  // When true, the check must appear in the group's skipped list; when false, it must not appear
  // there.
  bool skipped;
};

class ValidateSkips : public ::testing::TestWithParam<SkipCase> {};

TEST_P(ValidateSkips, ReportsTheCheck) {
  const SkipCase& c = GetParam();
  tqvalidate::Options options;
  options.quick = true;
  const auto r = tqvalidate::RunGroupChecked(c.group, tqtest::TestModulePath(c.module), options);
  // A group that leaves checks out still passes, since being skipped is not a failure.
  EXPECT_EQ(r.outcome, tqvalidate::Outcome::Pass) << r.detail;
  bool found = false;
  // Every entry for the check is examined, so each one must carry a non-empty reason.
  for (const auto& s : r.skipped) {
    if (s.check == c.check) {
      found = true;
      EXPECT_FALSE(s.why.empty()) << s.check;
    }
  }
  // Catches both directions: an applicable check wrongly skipped, and a skip that should have been
  // reported but was not.
  EXPECT_EQ(found, c.skipped) << c.module << " " << c.group << ": " << c.check;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateSkips,
    ::testing::Values(SkipCase{"faulty_single_none", "host", "pin counts", true},
                      SkipCase{"faulty_none", "host", "pin counts", false},
                      SkipCase{"faulty_single_none", "rates", "stretches at a chosen start", true},
                      SkipCase{"faulty_none", "rates", "stretches at a chosen start", false},
                      SkipCase{"faulty_single_none", "identity", "getModuleProperties and makeModule records", true},
                      SkipCase{"faulty_none", "identity", "getModuleProperties and makeModule records", false},
                      SkipCase{"faulty_none", "inputs", "list values", true},
                      SkipCase{"faulty_single_none", "inputs", "recovery after non-finite input", true},
                      SkipCase{"faulty_none", "inputs", "recovery after non-finite input", false}),
    [](const ::testing::TestParamInfo<SkipCase>& info) {
      // The index is appended because module and group together repeat (faulty_none with "inputs"
      // appears twice), and test names must be unique.
      return std::string(info.param.module) + "_" + info.param.group + "_" + std::to_string(info.index);
    });

// The table and the JSON both show a skipped check with its reason.
TEST(ValidateReport, ShowsSkippedChecks) {
  tqvalidate::Options options;
  options.quick = true;
  // Only the host group runs, and on the single-entry module it skips the pin counts check.
  options.groups = {"host"};
  const std::string module = tqtest::TestModulePath("faulty_single_none");
  std::ostringstream table;
  // An exit code of 0 means no group failed, even though a check was skipped.
  EXPECT_EQ(tqvalidate::Validate({module}, options, table), 0);
  // The table marks a group that passed with skipped checks as "pass+skip", and a detail line then
  // gives each skipped check with its reason.
  EXPECT_NE(table.str().find("pass+skip"), std::string::npos) << table.str();
  EXPECT_NE(table.str().find(module + " host: skipped pin counts: a single-entry module"), std::string::npos)
      << table.str();
  // The same options with json set; the expected text is matched literally, so its spacing and key
  // order must match the JSON writer exactly.
  options.json = true;
  std::ostringstream json;
  EXPECT_EQ(tqvalidate::Validate({module}, options, json), 0);
  EXPECT_NE(json.str().find("\"host\": {\"result\": \"pass\", \"detail\": \"\", \"skipped\": [{\"check\": "
                            "\"pin counts\", \"why\": \"a single-entry module"),
            std::string::npos)
      << json.str();
}

}  // namespace
