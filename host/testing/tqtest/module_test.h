// The fixture every module test builds on: one loaded library per test, instances opened with given statuses and values.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tqhost/instance.h"
#include "tqhost/library.h"
#include "tqtest/pin_table.h"

namespace tqtest {

// The status an input reports with the initial reports of a new instance.
struct PinStatus {
  int32_t pin;
  int32_t status;  // ST_STATIC, ST_ONE_OFF or ST_STREAMING
};

// A value written into a non-audio pin right after MOD_OPEN, as a host
// restores a saved patch before the first block.
struct PinValue {
  int32_t pin;
  double value;  // list value or parameter, in the pin's own units
};

// Where a module library lies: the modules folder of deliverables, or the
// folder of test-only builds.
enum class Folder { kModules, kTestModules };

// Loads the module library before each test (a failed load fails the test)
// and opens instances of it through the host model. A module's test fixture
// derives from it and passes its library name; tests then reach `library`
// and the instance makers from the test body.
class ModuleTest : public ::testing::Test {
 protected:
  explicit ModuleTest(std::string module, Folder folder = Folder::kModules)
      : module_(std::move(module)), folder_(folder) {}
  void SetUp() override;

  // A new instance, not yet opened; null (and a failure) when the module
  // makes none.
  std::unique_ptr<tqhostlib::Instance> Create(const tqhostlib::InstanceConfig& config = {}) const;
  // A new instance whose inputs report `statuses` at clock 0 (the others
  // ST_STATIC), opened, with `values` written after MOD_OPEN in their order.
  std::unique_ptr<tqhostlib::Instance> Open(const std::vector<PinStatus>& statuses = {},
                                         const std::vector<PinValue>& values = {},
                                         const tqhostlib::InstanceConfig& config = {}) const;

  // Asks a new instance for each row's pin description (pin i for row i),
  // as ExpectPinRecord (tqtest/pin_table.h) does: nothing an earlier request
  // left behind can hide a field the module fails to write.
  void ExpectPinRecordsOfNewInstances(const std::vector<PinRow>& rows, unsigned char fill,
                                      UnusedFields unused) const;

  // For each count of pins from 0 to `described - 1`, opens an instance whose
  // host keeps only that many, lets `prepare` (optional) set it up, and runs
  // it while every kept pin turns streaming and static again: the module
  // reports nothing on a missing pin, writes no missing buffer, breaks no
  // calling rule and closes cleanly.
  void ExpectQuietWithFewerHostPins(int32_t described,
                                    const std::function<void(tqhostlib::Instance&)>& prepare = {}) const;

  std::unique_ptr<tqhostlib::Library> library;

 private:
  std::string module_;
  Folder folder_;
};

}  // namespace tqtest
