// The validator on modules with one known fault each: every fault is found, by the group that should find it.
#include <gtest/gtest.h>

#include "alloc_count.h"
#include "tqtest/paths.h"
#include "validate.h"

namespace {

struct FaultCase {
  const char* module;
  const char* group;
  const char* finding;  // text the first finding contains
};

class ValidateFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ValidateFaults, FindsTheFault) {
  const FaultCase& c = GetParam();
  if (std::string(c.finding) == "allocation" && !tqvalidate::AllocationCountingAvailable()) {
    GTEST_SKIP() << "allocation counting is off in sanitizer builds";
  }
  tqvalidate::Options options;
  options.quick = true;
  options.time_limit_seconds = 60;
  const auto r = tqvalidate::RunGroupChecked(c.group, tqtest::TestModulePath(c.module), options);
  EXPECT_EQ(r.outcome, tqvalidate::Outcome::Fail);
  EXPECT_NE(r.detail.find(c.finding), std::string::npos) << r.detail;
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidateFaults,
                         ::testing::Values(FaultCase{"faulty_unwritten", "outputs", "not written"},
                                           FaultCase{"faulty_allocates", "outputs", "allocation"},
                                           FaultCase{"faulty_nan", "outputs", "nan"},
                                           FaultCase{"faulty_subnormal", "outputs", "subnormal"},
                                           FaultCase{"faulty_overrun", "outputs", "outside its stretch"},
                                           FaultCase{"faulty_crash", "lifecycle", "reproduce"}));

TEST(ValidateClean, PassesEveryGroup) {
  tqvalidate::Options options;
  options.quick = true;
  for (const auto& group : tqvalidate::GroupNames()) {
    const auto r = tqvalidate::RunGroupChecked(group, tqtest::TestModulePath("faulty_none"), options);
    EXPECT_EQ(r.outcome, tqvalidate::Outcome::Pass) << group << ": " << r.detail;
  }
}

}  // namespace
