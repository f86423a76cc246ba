// An open module instance for benchmarks, whose process function is called as the host calls it.
#pragma once

#include <cmath>
#include <memory>
#include <string>

#include "tqhost/instance.h"

namespace tqbench {

constexpr int32_t kBlock = 256;

// An open instance whose current process function is called directly, so
// that the host model's bookkeeping stays out of the measurement.
struct Bench {
  explicit Bench(const char* name) {
    std::string error;
    library = tqhostlib::Library::Load(std::string(TQ_BENCH_MODULES_DIR "/") + tqhostlib::ModuleFileName(name), &error);
    if (!library) return;
    tqhostlib::InstanceConfig config;
    config.block_size = kBlock;
    config.checks = false;
    instance = tqhostlib::Instance::Create(*library, config);
    instance->set_initial_status(0, ST_STREAMING);
    instance->open();
    instance->process_block(kBlock);  // delivers the initial reports
  }
  void Process() {
    auto* record = static_cast<TQModuleRecord*>(instance->record());
    record->process_function(record->object, 0, kBlock);
  }
  std::unique_ptr<tqhostlib::Library> library;
  std::unique_ptr<tqhostlib::Instance> instance;
};

inline void FillSignal(tqhostlib::Instance& instance, int pin) {
  for (int i = 0; i < kBlock; ++i) instance.buffer(pin)[i] = static_cast<float>(0.5 * std::sin(i * 0.1));
}

}  // namespace tqbench
