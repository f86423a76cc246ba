// Setting up hosted module instances for the benchmarks.
#include "hosted.h"

#include <map>

namespace tqbench {

tqhostlib::Library* LoadModule(const std::string& name) {
  // One library per module name for the whole process; `operator[]` inserts an empty slot on first
  // lookup.
  static std::map<std::string, std::unique_ptr<tqhostlib::Library>> loaded;
  auto& slot = loaded[name];
  // A failed load leaves the slot null, so a later call for the same name tries to load it again.
  if (!slot) {
    std::string error;
    slot = tqhostlib::Library::Load(std::string(TQ_BENCH_MODULES_DIR "/") + tqhostlib::ModuleFileName(name), &error);
  }
  return slot.get();
}

Hosted::Hosted(const std::string& module, int32_t block, const Inputs& inputs, uint32_t seed)
    : block_(block) {
  tqhostlib::Library* library = LoadModule(module);
  if (library == nullptr) return;
  tqhostlib::InstanceConfig config;
  config.sample_rate = kSampleRate;
  config.block_size = block;
  config.checks = false;
  instance_ = tqhostlib::Instance::Create(*library, config);
  if (!instance_ || !instance_->valid()) {
    instance_.reset();
    return;
  }
  // Initial statuses are set before `open`; a pin whose lo equals hi starts static.
  for (const AudioInput& in : inputs.audio) {
    instance_->set_initial_status(in.pin, in.streaming() ? ST_STREAMING : ST_STATIC);
  }
  instance_->open();
  Noise noise(seed);
  // The buffers are filled once, so each later block sees the same noise or constant unless the
  // module writes over them.
  for (const AudioInput& in : inputs.audio) {
    float* buffer = instance_->buffer(in.pin);
    for (int32_t i = 0; i < block; ++i) buffer[i] = in.streaming() ? noise.Next(in.lo, in.hi) : in.lo;
  }
  // A status report for each setting, as a host sends when a patch loads.
  for (const Setting& s : inputs.settings) instance_->post_value(0, s.pin, s.value, ST_STATIC);
  // Four host blocks deliver the posted settings and let the module choose its process function
  // before `Refresh` reads it.
  for (int i = 0; i < 4; ++i) HostBlock();
  Refresh();
}

void Hosted::Refresh() {
  // SDK version 0 selects the single-entry record, which `DirectBlock` calls in preference to the
  // stored function.
  if (instance_->info().sdk_version == 0) {
    single_entry_ = static_cast<TQMainRecord*>(instance_->record());
    return;
  }
  auto* record = static_cast<TQModuleRecord*>(instance_->record());
  direct_ = record->process_function;
  object_ = record->object;
}

}  // namespace tqbench
