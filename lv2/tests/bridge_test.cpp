// The bridge driven directly, as a host drives it: odd run() sizes, hostile audio and controls, two instances at once.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <memory>
#include <string>
#include <vector>

#include "lv2_names.h"
#include "lv2_test_support.h"
#include "port_map.h"
#include "tqhost/allocations.h"
#include "tqhost/instance.h"
#include "tqhost/library.h"
#include "tqhost/module_contract.h"

namespace tqlv2 {
namespace {

constexpr int32_t kMaxBlock = 64;
constexpr double kRate = 48000.0;
// run() sizes: none, tiny, exact block, just over, several blocks, none again.
constexpr uint32_t kRunSizes[] = {0, 1, 63, 64, 65, 200, 0, 7, 1000, 3};

// A URID map of the test's own, for the options feature.
struct UridMap {
  std::map<std::string, LV2_URID> ids;
  static LV2_URID Map(LV2_URID_Map_Handle h, const char* uri) {
    auto& ids = static_cast<UridMap*>(h)->ids;
    auto it = ids.find(uri);
    if (it != ids.end()) return it->second;
    const LV2_URID id = static_cast<LV2_URID>(ids.size() + 1);
    ids[uri] = id;
    return id;
  }
};

// The bridge of a module's bundle, opened as an LV2 host opens it.
class BridgeHost {
 public:
  explicit BridgeHost(const std::string& module) {
    const std::string bundle = BundleFolder(module) + "/";
    handle_ = dlopen((bundle + "tq_lv2.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << dlerror();
    if (!handle_) return;
    auto entry = reinterpret_cast<LV2_Lib_Descriptor_Function>(dlsym(handle_, "lv2_lib_descriptor"));
    EXPECT_NE(entry, nullptr);
    lib_ = entry ? entry(bundle.c_str(), nullptr) : nullptr;
    EXPECT_NE(lib_, nullptr);
    descriptor_ = lib_ ? lib_->get_plugin(lib_->handle, 0) : nullptr;
    EXPECT_NE(descriptor_, nullptr);
    bundle_ = bundle;
    map_ = {&urids_, UridMap::Map};
    block_ = kMaxBlock;
    options_[0] = {LV2_OPTIONS_INSTANCE, 0, UridMap::Map(&urids_, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                   UridMap::Map(&urids_, LV2_ATOM__Int), &block_};
    options_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    map_feature_ = {LV2_URID__map, &map_};
    options_feature_ = {LV2_OPTIONS__options, options_};
    features_[0] = &map_feature_;
    features_[1] = &options_feature_;
    features_[2] = nullptr;
  }
  ~BridgeHost() {
    if (lib_ && lib_->cleanup) lib_->cleanup(lib_->handle);
    if (handle_) dlclose(handle_);
  }
  bool ok() const { return descriptor_ != nullptr; }
  LV2_Handle Instantiate() { return descriptor_->instantiate(descriptor_, kRate, bundle_.c_str(), features_); }
  const LV2_Descriptor& d() const { return *descriptor_; }

 private:
  void* handle_ = nullptr;
  const LV2_Lib_Descriptor* lib_ = nullptr;
  const LV2_Descriptor* descriptor_ = nullptr;
  std::string bundle_;
  UridMap urids_;
  LV2_URID_Map map_{};
  int32_t block_ = 0;
  LV2_Options_Option options_[2]{};
  LV2_Feature map_feature_{}, options_feature_{};
  const LV2_Feature* features_[3]{};
};

// Input sample k of audio port p: a tone with NaN, infinities and a huge value now and then.
float InputSample(size_t p, int64_t k) {
  if (k % 97 == 13) return std::numeric_limits<float>::quiet_NaN();
  if (k % 211 == 5) return p % 2 ? -INFINITY : INFINITY;
  if (k % 307 == 7) return 1e30f;
  return static_cast<float>(0.5 * std::sin(0.01 * static_cast<double>(k) * static_cast<double>(p + 1)));
}

// Control values for the call with index `call`: defaults first, then values
// beyond every range and list numbers that name no entry.
float ControlValue(const Port& port, size_t call) {
  if (call < 4) return static_cast<float>(port.default_value);
  if (!port.entries.empty()) return static_cast<float>(call % 2 ? port.maximum + 7 : port.minimum - 5);
  return static_cast<float>(call % 2 ? port.maximum + 100.0 : port.minimum - 100.0);
}

struct Outputs {
  std::vector<std::vector<float>> outputs;  // per audio output port
};

// A plug-in instance set up as a host sets one up: a buffer per audio port
// (filled with `level`) and a value per control port (its default), all
// connected, then activated. Deactivated and cleaned up at the end.
struct Connected {
  Connected(BridgeHost& host, const std::vector<Port>& ports, float level)
      : host(host), handle(host.Instantiate()), buffers(ports.size(), std::vector<float>(1024, level)),
        controls(ports.size()) {
    EXPECT_NE(handle, nullptr);
    if (!handle) return;
    for (size_t p = 0; p < ports.size(); ++p) {
      controls[p] = static_cast<float>(ports[p].default_value);
      host.d().connect_port(handle, static_cast<uint32_t>(p),
                            ports[p].kind == Port::Kind::Control ? &controls[p] : static_cast<void*>(buffers[p].data()));
    }
    host.d().activate(handle);
  }
  ~Connected() {
    if (!handle) return;
    host.d().deactivate(handle);
    host.d().cleanup(handle);
  }
  void Run(uint32_t samples) { host.d().run(handle, samples); }

  BridgeHost& host;
  LV2_Handle handle;
  std::vector<std::vector<float>> buffers;
  std::vector<float> controls;
};

// The bridge fed kRunSizes with the inputs and controls above.
Outputs ThroughBridge(BridgeHost& host, const std::vector<Port>& ports) {
  Outputs r;
  Connected plugin(host, ports, 0.0f);
  if (!plugin.handle) return r;
  std::vector<std::vector<float>>& buffers = plugin.buffers;
  std::vector<float>& controls = plugin.controls;
  r.outputs.resize(ports.size());
  int64_t clock = 0;
  for (size_t call = 0; call < std::size(kRunSizes); ++call) {
    const uint32_t n = kRunSizes[call];
    for (size_t p = 0; p < ports.size(); ++p) {
      if (ports[p].kind == Port::Kind::Control) controls[p] = ControlValue(ports[p], call);
      if (ports[p].kind == Port::Kind::AudioIn) {
        for (uint32_t k = 0; k < n; ++k) buffers[p][k] = InputSample(p, clock + k);
      }
    }
    plugin.Run(n);
    for (size_t p = 0; p < ports.size(); ++p) {
      if (ports[p].kind == Port::Kind::AudioOut) r.outputs[p].insert(r.outputs[p].end(), buffers[p].begin(), buffers[p].begin() + n);
    }
    clock += n;
  }
  return r;
}

// The same through the host library alone, as tqhost drives a module: static
// settings written before the first block, later changes as one-off status
// reports at the clock where they happen, blocks cut at the module's block size.
Outputs ThroughHostLibrary(const std::string& module, const std::vector<Port>& ports) {
  Outputs r;
  auto library = BundledLibrary(module);
  tqhostlib::InstanceConfig config;
  config.sample_rate = static_cast<float>(kRate);
  config.block_size = kMaxBlock;
  config.hold_outputs = true;
  auto inst = tqhostlib::Instance::Create(*library, config);
  for (const Port& p : ports) inst->set_initial_status(p.pin, p.kind == Port::Kind::AudioIn ? ST_STREAMING : ST_STATIC);
  inst->open();
  r.outputs.resize(ports.size());
  std::vector<float> last(ports.size());
  int64_t clock = 0;
  for (size_t call = 0; call < std::size(kRunSizes); ++call) {
    for (size_t p = 0; p < ports.size(); ++p) {
      const Port& port = ports[p];
      if (port.kind != Port::Kind::Control) continue;
      const float v = ControlValue(port, call);
      if (call > 0 && std::memcmp(&v, &last[p], sizeof v) == 0) continue;
      last[p] = v;
      // A list number beyond every entry (as ControlValue gives) selects the end entry nearest to it.
      const double value = port.volts              ? v / 10.0
                           : !port.entries.empty() ? std::clamp<double>(v, port.minimum, port.maximum)
                           : port.integer          ? std::nearbyint(v)
                                                   : v;
      if (port.datatype == DT_FSAMPLE) {
        inst->fill(port.pin, static_cast<float>(value));
        if (call > 0) inst->post_status(static_cast<uint32_t>(clock), port.pin, ST_ONE_OFF);
      } else if (call == 0) {
        inst->write_value(port.pin, value);
      } else {
        inst->post_value(static_cast<uint32_t>(clock), port.pin, value, ST_ONE_OFF);
      }
    }
    const uint32_t n = kRunSizes[call];
    if (n == 0) inst->process_block(0);
    for (uint32_t done = 0; done < n;) {
      const int32_t c = static_cast<int32_t>(std::min<uint32_t>(n - done, kMaxBlock));
      for (size_t p = 0; p < ports.size(); ++p) {
        if (ports[p].kind != Port::Kind::AudioIn) continue;
        for (int32_t k = 0; k < c; ++k) inst->buffer(ports[p].pin)[k] = InputSample(p, clock + done + k);
      }
      inst->process_block(c);
      for (size_t p = 0; p < ports.size(); ++p) {
        if (ports[p].kind == Port::Kind::AudioOut) {
          const float* b = inst->buffer(ports[p].pin);
          r.outputs[p].insert(r.outputs[p].end(), b, b + c);
        }
      }
      done += static_cast<uint32_t>(c);
    }
    clock += n;
  }
  inst->close();
  return r;
}

class BridgeDriven : public ::testing::TestWithParam<std::string> {};

TEST_P(BridgeDriven, GivesTheHostLibrarysBitsForAnyRunSize) {
  const std::string& module = GetParam();
  BridgeHost host(module);
  ASSERT_TRUE(host.ok());
  const std::vector<Port> ports = PortsOf(module);
  const Outputs bridged = ThroughBridge(host, ports);
  const Outputs hosted = ThroughHostLibrary(module, ports);
  for (size_t p = 0; p < ports.size(); ++p) {
    if (ports[p].kind != Port::Kind::AudioOut) continue;
    EXPECT_EQ(bridged.outputs[p].size(), std::accumulate(std::begin(kRunSizes), std::end(kRunSizes), size_t{0}));
    EXPECT_TRUE(SameBits(bridged.outputs[p], hosted.outputs[p])) << ports[p].name;
  }
}

// Two instances in one process keep their own state: run interleaved, each
// gives what it gives alone.
TEST_P(BridgeDriven, TwoInstancesAreIndependent) {
  const std::string& module = GetParam();
  BridgeHost host(module);
  ASSERT_TRUE(host.ok());
  const std::vector<Port> ports = PortsOf(module);
  const Outputs alone = ThroughBridge(host, ports);
  Connected other(host, ports, 0.25f);
  ASSERT_NE(other.handle, nullptr);
  for (size_t p = 0; p < ports.size(); ++p) other.controls[p] = static_cast<float>(ports[p].maximum);
  other.Run(512);  // the other instance runs between instantiation and the second run
  const Outputs again = ThroughBridge(host, ports);
  other.Run(512);
  for (size_t p = 0; p < ports.size(); ++p) {
    if (ports[p].kind == Port::Kind::AudioOut) {
      EXPECT_TRUE(SameBits(alone.outputs[p], again.outputs[p])) << ports[p].name;
    }
  }
}

// After the first run(), nothing the bridge does on the audio thread
// allocates: audio of any run() size and control changes of every kind. A
// module that declares allocations on a pin change (a delay line resized for
// a new maximum) may make those, and its plug-in does not claim hard real time.
TEST_P(BridgeDriven, RunAllocatesNothing) {
  if (!tqhostlib::AllocationsCounted()) GTEST_SKIP() << "allocations are not counted in this build";
  const std::string& module = GetParam();
  BridgeHost host(module);
  ASSERT_TRUE(host.ok());
  const std::vector<Port> ports = PortsOf(module);
  Connected plugin(host, ports, 0.25f);
  ASSERT_NE(plugin.handle, nullptr);
  plugin.Run(64);
  const int64_t made = tqhostlib::AllocationsOf([&] {
    for (size_t call = 0; call < std::size(kRunSizes); ++call) {
      for (size_t p = 0; p < ports.size(); ++p) {
        if (ports[p].kind == Port::Kind::Control) plugin.controls[p] = ControlValue(ports[p], call + 4);
      }
      plugin.Run(kRunSizes[call]);
    }
  });
  const tqhostlib::ModuleContract* contract = tqhostlib::FindModuleContract(module);
  if (contract && contract->pin_change_allocations > 0) {
    // The module allocates on some pin changes (and its single-entry queue
    // may too): its description must not claim hard real time.
    std::ifstream ttl(BundleFolder(module) + "/" + module + ".ttl");
    const std::string text((std::istreambuf_iterator<char>(ttl)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("hardRTCapable"), std::string::npos) << module;
    return;
  }
  EXPECT_EQ(made, 0) << module;
}

INSTANTIATE_TEST_SUITE_P(Modules, BridgeDriven, ::testing::ValuesIn(BundledModules()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace tqlv2
