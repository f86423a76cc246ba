// The host library itself: loading errors and the model's answers.
#include <gtest/gtest.h>

#include "tqhost/instance.h"
#include "tqtest/paths.h"

namespace {

TEST(HostLibrary, ReportsTheLoadersMessage) {
  std::string error;
  auto lib = tqhostlib::Library::Load(tqtest::ModulePath("no-such-module"), &error);
  EXPECT_EQ(lib, nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(HostLibrary, TellsTheEntryForm) {
  // The frame's test modules are built in every tree, whatever modules it holds.
  for (int version : {2230, 2120}) {
    std::string error;
    const std::string name = version == 2230 ? "frame_probe_2230" : "frame_probe_2120";
    auto lib = tqhostlib::Library::Load(tqtest::TestModulePath(name), &error);
    ASSERT_NE(lib, nullptr) << error;
    EXPECT_EQ(lib->kind(), tqhostlib::EntryKind::TwoEntry);
    EXPECT_EQ(lib->info().name, "Frame Probe");
    EXPECT_EQ(lib->info().sdk_version, version);
  }
}

}  // namespace
