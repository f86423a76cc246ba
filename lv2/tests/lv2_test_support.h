// What the LV2 tests share: the bundles the build made, a bundled module's library, pins and ports, and bit comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "port_map.h"
#include "tqhost/library.h"

namespace tqlv2 {

// The modules the build made bundles for.
inline std::vector<std::string> BundledModules() {
  std::vector<std::string> names;
  std::istringstream list(TQ_LV2_MODULES);
  std::string name;
  while (std::getline(list, name, ',')) names.push_back(name);
  return names;
}

// "<lv2 folder>/<module>.lv2", without a trailing slash.
inline std::string BundleFolder(const std::string& module) {
  return std::string(TQ_LV2_DIR) + "/" + module + ".lv2";
}

// The module library inside the bundle, loaded; null (with a test failure) when it does not load.
inline std::unique_ptr<tqhostlib::Library> BundledLibrary(const std::string& module) {
  std::string error;
  auto library = tqhostlib::Library::Load(BundleFolder(module) + "/" + tqhostlib::ModuleFileName(module), &error);
  EXPECT_TRUE(library) << error;
  return library;
}

// The module's pins as a host keeps them.
inline std::vector<tqhostlib::PinInfo> PinsOf(const std::string& module) {
  auto library = BundledLibrary(module);
  return library ? ReadPins(*library) : std::vector<tqhostlib::PinInfo>{};
}

// The module's LV2 ports, numbered as the bridge numbers them.
inline std::vector<Port> PortsOf(const std::string& module) { return MapPorts(PinsOf(module), HintsFor(module)); }

inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace tqlv2
