// The host library itself: loading errors and the model's answers.
#include <gtest/gtest.h>

#include "tqhost/instance.h"
#include "tqtest/paths.h"

namespace {

TEST(HostLibrary, ReportsTheLoadersMessage) {
  std::string error;
  auto lib = tqhost::Library::Load(tqtest::ModulePath("no-such-module"), &error);
  EXPECT_EQ(lib, nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(HostLibrary, TellsTheEntryForm) {
  std::string error;
  auto lib = tqhost::Library::Load(tqtest::ModulePath("quicksum"), &error);
  ASSERT_NE(lib, nullptr) << error;
  EXPECT_EQ(lib->kind(), tqhost::EntryKind::TwoEntry);
  EXPECT_EQ(lib->info().name, "Quicksum");
  EXPECT_EQ(lib->info().sdk_version, 2230);
}

}  // namespace
