// Test helpers for driving the frame probe through the host library: loading, commands and reading its reports.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "probe_protocol.h"
#include "tqhost/instance.h"
#include "tqtest/paths.h"

namespace probe {

inline std::string ProbeName(int version) {
  return version == 2120 ? "frame_probe_2120" : "frame_probe_2230";
}

inline std::unique_ptr<tqhostlib::Library> LoadProbe(int version) {
  std::string error;
  auto lib = tqhostlib::Library::Load(tqtest::TestModulePath(ProbeName(version)), &error);
  EXPECT_NE(lib, nullptr) << error;
  return lib;
}

// The reports of one kind, in the order the probe made them.
inline std::vector<tqhostlib::HostCall> Reports(const tqhostlib::Instance& instance, int32_t code) {
  std::vector<tqhostlib::HostCall> out;
  for (const auto& c : instance.checks()->calls()) {
    if (c.opcode == kLogOpcode + code) out.push_back(c);
  }
  return out;
}

// Every report and frame host call, as codes: reports as their Log code, host
// calls as -1 - opcode.
inline std::vector<int32_t> Sequence(const tqhostlib::Instance& instance) {
  std::vector<int32_t> out;
  for (const auto& c : instance.checks()->calls()) {
    out.push_back(c.opcode >= kLogOpcode ? c.opcode - kLogOpcode : -1 - c.opcode);
  }
  return out;
}

inline int CountHostCalls(const tqhostlib::Instance& instance, int32_t opcode) {
  int n = 0;
  for (const auto& c : instance.checks()->calls()) n += c.opcode == opcode;
  return n;
}

// Queues an EV_DATA event that makes the probe perform `action` at `clock`.
inline void PostAction(tqhostlib::Instance& instance, uint32_t clock, int32_t action, int32_t extra = 0) {
  TQEvent e{};
  e.time_stamp = clock;
  e.event_type = EV_DATA;
  e.int_parm1 = action;
  e.int_parm2 = extra;
  instance.post_event(e);
}

// Performs `action` right now, through MOD_NOTIFY.
inline void RunAction(tqhostlib::Instance& instance, int32_t action, int32_t extra = 0) {
  instance.dispatch(MOD_NOTIFY, kRunAction, action, reinterpret_cast<void*>(static_cast<intptr_t>(extra)));
}

// An instance with pin table `table`, opened unless `open` is false.
inline std::unique_ptr<tqhostlib::Instance> MakeProbe(tqhostlib::Library& lib, int32_t table,
                                                   tqhostlib::InstanceConfig config = {},
                                                   bool open = true) {
  auto instance = tqhostlib::Instance::Create(lib, config);
  EXPECT_NE(instance, nullptr);
  if (!instance) return instance;
  instance->dispatch(MOD_NOTIFY, kSelectTable, table, nullptr);
  if (open) instance->open();
  return instance;
}

// Fixture run for both frame versions.
class ProbeTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    library = LoadProbe(GetParam());
    ASSERT_NE(library, nullptr);
  }
  int version() const { return GetParam(); }
  std::unique_ptr<tqhostlib::Instance> Make(int32_t table = kTableTypes, tqhostlib::InstanceConfig config = {},
                                         bool open = true) {
    return MakeProbe(*library, table, config, open);
  }
  std::unique_ptr<tqhostlib::Library> library;
};

inline std::string VersionName(const ::testing::TestParamInfo<int>& info) {
  return "v" + std::to_string(info.param);
}

}  // namespace probe
