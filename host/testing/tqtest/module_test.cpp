// Loading the module library of a test and opening its instances.
#include "tqtest/module_test.h"

#include "tqtest/paths.h"

namespace tqtest {

void ModuleTest::SetUp() {
  std::string error;
  // The library file is looked up in the deliverables folder or in the test-module folder,
  // according to the fixture's folder.
  const std::string path = folder_ == Folder::kModules ? ModulePath(module_) : TestModulePath(module_);
  library = tqhostlib::Library::Load(path, &error);
  // ASSERT ends SetUp, so a library that does not load fails the test before its body runs.
  ASSERT_NE(library, nullptr) << error;
}

std::unique_ptr<tqhostlib::Instance> ModuleTest::Create(const tqhostlib::InstanceConfig& config) const {
  auto instance = tqhostlib::Instance::Create(*library, config);
  // The expectation here is non-fatal: the test goes on, and callers must check for null.
  EXPECT_NE(instance, nullptr);
  return instance;
}

std::unique_ptr<tqhostlib::Instance> ModuleTest::Open(const std::vector<PinStatus>& statuses,
                                                   const std::vector<PinValue>& values,
                                                   const tqhostlib::InstanceConfig& config) const {
  auto instance = Create(config);
  if (!instance) return instance;
  // Statuses are set before open() so that the initial reports sent on opening carry them.
  for (const PinStatus& s : statuses) instance->set_initial_status(s.pin, s.status);
  instance->open();
  // Values go in after open(), in the order given, so a later value for the same pin wins.
  for (const PinValue& v : values) instance->write_value(v.pin, v.value);
  return instance;
}

void ModuleTest::ExpectPinRecordsOfNewInstances(const std::vector<PinRow>& rows, unsigned char fill,
                                                UnusedFields unused) const {
  for (size_t i = 0; i < rows.size(); ++i) {
    // A fresh instance for each row, so no earlier request can have filled the record fields under
    // test.
    auto instance = Create();
    ASSERT_NE(instance, nullptr);
    ExpectPinRecord(*instance, static_cast<int32_t>(i), rows[i], fill, unused);
  }
}

void ModuleTest::ExpectQuietWithFewerHostPins(int32_t described,
                                              const std::function<void(tqhostlib::Instance&)>& prepare) const {
  for (int32_t pins = 0; pins < described; ++pins) {
    SCOPED_TRACE(pins);
    tqhostlib::InstanceConfig config;
    config.pin_count = pins;
    auto instance = Create(config);
    ASSERT_NE(instance, nullptr);
    instance->open();
    EXPECT_EQ(instance->pin_count(), pins);
    if (prepare) prepare(*instance);
    // The first run lets the module settle; in the second, each kept pin turns streaming after 3
    // samples and static after 9, inside the 200 samples.
    instance->run(200);
    for (int32_t p = 0; p < pins; ++p) {
      instance->post_status(instance->clock() + 3, p, ST_STREAMING);
      instance->post_status(instance->clock() + 9, p, ST_STATIC);
    }
    instance->run(200);
    // One direct process call of 16 samples follows the runs before the checks and the close.
    instance->call_process(0, 16);
    EXPECT_TRUE(instance->checks()->reports().empty());
    EXPECT_TRUE(instance->violations().empty());
    instance->close();
  }
}

}  // namespace tqtest
