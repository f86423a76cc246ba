// Loading the module library of a test and opening its instances.
#include "tqtest/module_test.h"

#include "tqtest/paths.h"

namespace tqtest {

void ModuleTest::SetUp() {
  std::string error;
  const std::string path = folder_ == Folder::kModules ? ModulePath(module_) : TestModulePath(module_);
  library = tqhost::Library::Load(path, &error);
  ASSERT_NE(library, nullptr) << error;
}

std::unique_ptr<tqhost::Instance> ModuleTest::Create(const tqhost::InstanceConfig& config) const {
  auto instance = tqhost::Instance::Create(*library, config);
  EXPECT_NE(instance, nullptr);
  return instance;
}

std::unique_ptr<tqhost::Instance> ModuleTest::Open(const std::vector<PinStatus>& statuses,
                                                   const std::vector<PinValue>& values,
                                                   const tqhost::InstanceConfig& config) const {
  auto instance = Create(config);
  if (!instance) return instance;
  for (const PinStatus& s : statuses) instance->set_initial_status(s.pin, s.status);
  instance->open();
  for (const PinValue& v : values) instance->write_value(v.pin, v.value);
  return instance;
}

void ModuleTest::ExpectPinRecordsOfNewInstances(const std::vector<PinRow>& rows, unsigned char fill,
                                                UnusedFields unused) const {
  for (size_t i = 0; i < rows.size(); ++i) {
    auto instance = Create();
    ASSERT_NE(instance, nullptr);
    ExpectPinRecord(*instance, static_cast<int32_t>(i), rows[i], fill, unused);
  }
}

}  // namespace tqtest
