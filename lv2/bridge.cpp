// The LV2 bridge: one library, copied into every module's bundle, that drives the bundle's module through the host library.
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_options.h"
#include "lv2_names.h"
#include "port_map.h"
#include "tqhost/instance.h"
#include "tqhost/library.h"

namespace tqlv2 {

// One plug-in instance. The module instance behind it lives from activate to
// deactivate, as a module lives from open to close; run() feeds it the host's
// audio in stretches of at most one module block, turns control changes into
// status reports at the start of the call, and copies the outputs back,
// holding a sleeping module's last output value. Nothing in run() allocates:
// the host library's lean path works on buffers made at open.
class Plugin {
 public:
  // `ports` is the bundle's port list (see PortsOf), so that ports can be
  // connected before activate.
  Plugin(tqhostlib::Library& library, double rate, int32_t block, const std::vector<Port>& ports)
      : library_(library), rate_(rate), block_(block), ports_(ports) {
    data_.assign(ports_.size(), nullptr);
    last_.assign(ports_.size(), 0.0f);
  }
  ~Plugin() { Deactivate(); }

  void Connect(uint32_t port, void* data) {
    if (port < data_.size()) data_[port] = static_cast<float*>(data);
  }

  void Activate() {
    Deactivate();
    instance_ = MakeInstance();
    first_run_ = true;
  }

  void Deactivate() {
    if (instance_) instance_->close();
    instance_.reset();
  }

  void Run(uint32_t samples) {
    if (!instance_) return;
    tqhostlib::Instance& inst = *instance_;
    ApplyControls(inst);
    if (samples == 0) {
      inst.process_block(0);
      return;
    }
    for (uint32_t done = 0; done < samples;) {
      const int32_t n = static_cast<int32_t>(std::min<uint32_t>(samples - done, static_cast<uint32_t>(block_)));
      for (size_t p = 0; p < ports_.size(); ++p) {
        if (ports_[p].kind == Port::Kind::AudioIn && data_[p]) {
          std::memcpy(inst.buffer(ports_[p].pin), data_[p] + done, sizeof(float) * static_cast<size_t>(n));
        }
      }
      inst.process_block(n);
      for (size_t p = 0; p < ports_.size(); ++p) {
        if (ports_[p].kind == Port::Kind::AudioOut && data_[p]) {
          std::memcpy(data_[p] + done, inst.buffer(ports_[p].pin), sizeof(float) * static_cast<size_t>(n));
        }
      }
      done += static_cast<uint32_t>(n);
    }
  }

 private:
  std::unique_ptr<tqhostlib::Instance> MakeInstance() {
    tqhostlib::InstanceConfig config;
    config.sample_rate = static_cast<float>(rate_);
    config.block_size = block_;
    config.checks = false;
    config.hold_outputs = true;
    std::unique_ptr<tqhostlib::Instance> inst = tqhostlib::Instance::Create(library_, config);
    if (!inst || !inst->valid()) return nullptr;
    // Audio arrives from the host and may change at any sample; controls are
    // static until the user moves them.
    for (const Port& p : ports_) {
      inst->set_initial_status(p.pin, p.kind == Port::Kind::AudioIn ? ST_STREAMING : ST_STATIC);
    }
    inst->open();
    return inst;
  }

  // Control values reach the module as the host's static inputs do: the
  // first run() starts from them, and a later change is a one-off status
  // report at the first sample of the call that brings it.
  void ApplyControls(tqhostlib::Instance& inst) {
    for (size_t p = 0; p < ports_.size(); ++p) {
      const Port& port = ports_[p];
      if (port.kind != Port::Kind::Control || !data_[p]) continue;
      const float v = *data_[p];
      if (!first_run_ && std::memcmp(&v, &last_[p], sizeof v) == 0) continue;
      last_[p] = v;
      const double value = PinValue(port, v);
      if (port.datatype == DT_FSAMPLE) {
        inst.fill(port.pin, static_cast<float>(value));
        if (!first_run_) inst.post_status(inst.clock(), port.pin, ST_ONE_OFF);
      } else if (first_run_) {
        inst.write_value(port.pin, value);
      } else {
        inst.post_value(inst.clock(), port.pin, value, ST_ONE_OFF);
      }
    }
    first_run_ = false;
  }

  tqhostlib::Library& library_;
  double rate_;
  int32_t block_;
  std::vector<Port> ports_;
  std::vector<float*> data_;
  std::vector<float> last_;
  std::unique_ptr<tqhostlib::Instance> instance_;
  bool first_run_ = true;
};

// The bundle's one plug-in: its URI, its module library and the
// descriptors the host receives. `Descriptor` is standard-layout with the
// LV2 descriptor first, so the descriptor's address leads back to its bundle.
struct Bundle;
struct Descriptor {
  LV2_Descriptor lv2;
  Bundle* bundle;
};
struct Bundle {
  std::string uri;
  std::unique_ptr<tqhostlib::Library> library;
  Lv2Hints hints;
  // The ports, read from the pins of one instance opened and closed at the
  // first instantiate and kept: every instance of the bundle has the same.
  std::vector<Port> ports;
  std::mutex ports_lock;
  Descriptor descriptor{};
  LV2_Lib_Descriptor lib{};
};

namespace {

Bundle& BundleOf(const LV2_Descriptor* d) { return *reinterpret_cast<const Descriptor*>(d)->bundle; }
Plugin& PluginOf(LV2_Handle h) { return *static_cast<Plugin*>(h); }

const std::vector<Port>& PortsOf(Bundle& bundle) {
  const std::lock_guard<std::mutex> lock(bundle.ports_lock);
  if (bundle.ports.empty()) bundle.ports = MapPorts(ReadPins(*bundle.library), bundle.hints);
  return bundle.ports;
}

LV2_Handle Instantiate(const LV2_Descriptor* d, double rate, const char*, const LV2_Feature* const* features) {
  Bundle& bundle = BundleOf(d);
  if (!(rate > 0.0)) return nullptr;
  try {
    return new Plugin(*bundle.library, rate, BlockSizeFor(features), PortsOf(bundle));
  } catch (...) {
    return nullptr;  // nothing may cross into the host
  }
}
void ConnectPort(LV2_Handle h, uint32_t port, void* data) { PluginOf(h).Connect(port, data); }
void Activate(LV2_Handle h) { PluginOf(h).Activate(); }
void Run(LV2_Handle h, uint32_t samples) { PluginOf(h).Run(samples); }
void Deactivate(LV2_Handle h) { PluginOf(h).Deactivate(); }
void Cleanup(LV2_Handle h) { delete &PluginOf(h); }
const void* ExtensionData(const char*) { return nullptr; }

const LV2_Descriptor* GetPlugin(LV2_Lib_Handle handle, uint32_t index) {
  return index == 0 ? &static_cast<Bundle*>(handle)->descriptor.lv2 : nullptr;
}
void CleanupBundle(LV2_Lib_Handle handle) { delete static_cast<Bundle*>(handle); }

// "/path/tonebiquad.lv2/" -> "tonebiquad".
std::string ModuleOfBundle(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind(".lv2");
  return dot == std::string::npos ? base : base.substr(0, dot);
}

}  // namespace

// Opens the bundle's module library; null when it is missing or unloadable.
const LV2_Lib_Descriptor* OpenBundle(const char* bundle_path) {
  if (bundle_path == nullptr) return nullptr;
  auto bundle = std::make_unique<Bundle>();
  const std::string module = ModuleOfBundle(bundle_path);
  std::string folder = bundle_path;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::string error;
  bundle->library = tqhostlib::Library::Load(folder + tqhostlib::ModuleFileName(module), &error);
  if (!bundle->library) return nullptr;
  bundle->uri = PluginUri(module);
  bundle->hints = HintsFor(module);
  Bundle* b = bundle.release();
  b->descriptor.bundle = b;
  b->descriptor.lv2 = {b->uri.c_str(), Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData};
  b->lib = {b, sizeof(LV2_Lib_Descriptor), CleanupBundle, GetPlugin};
  return &b->lib;
}

}  // namespace tqlv2

// The bridge's one entry point: the host names the bundle, which names the module.
extern "C" LV2_SYMBOL_EXPORT const LV2_Lib_Descriptor* lv2_lib_descriptor(const char* bundle_path,
                                                                           const LV2_Feature* const*) {
  return tqlv2::OpenBundle(bundle_path);
}
