// The bridge's reading of port values and host options against tqhost's reading of the same texts.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "error.h"
#include "host_options.h"
#include "lv2_test_support.h"
#include "port_map.h"
#include "values.h"

namespace tqlv2 {
namespace {

uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The float an LV2 host stores when a user types `text` for a port.
float Typed(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

const Port* PortNamed(const std::vector<Port>& ports, const std::string& name) {
  for (const Port& p : ports) {
    if (p.name == name) return &p;
  }
  ADD_FAILURE() << "no port " << name;
  return nullptr;
}

// "0.00" to "2.73" in steps of 0.01, written as a user types them.
std::vector<std::string> HundredthsTo273() {
  std::vector<std::string> texts;
  for (int k = 0; k <= 273; ++k) {
    const std::string cents = std::to_string(k % 100);
    texts.push_back(std::to_string(k / 100) + "." + (cents.size() < 2 ? "0" : "") + cents);
  }
  return texts;
}

struct VoltsCase {
  const char* module;
  const char* pin;
  std::vector<std::string> texts;
};

// A volts port value is the decimal the user typed: the module receives the
// sample value tqhost gives for "<text>V", bit for bit. A tenth of the
// port's float would differ for 0.02, 0.3, 0.13 and about a quarter of the
// sweep's settings.
TEST(PortValues, VoltsReachTheModuleAsTqhostReadsTheTypedText) {
  const std::vector<VoltsCase> cases = {
      {"stillecho", "Delay_Time", {"0.02", "0.3", "0.13", "-0.02", "9.99", "1e-3", "7.77"}},
      {"stillecho", "Delay_Time", HundredthsTo273()},
      {"tonebiquad", "Pitch", {"0.3", "0.13", "3.3", "-2.7", "10"}},
      {"tonebiquad", "Resonance", {"0.13", "0.3", "6.1"}},
  };
  for (const VoltsCase& c : cases) {
    const std::vector<tqhostlib::PinInfo> pins = PinsOf(c.module);
    const std::vector<Port> ports = MapPorts(pins, HintsFor(c.module));
    const Port* port = PortNamed(ports, c.pin);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(port->volts) << c.pin;
    for (const std::string& text : c.texts) {
      const double tqhost = tqhostcli::ParsePinValue(pins[static_cast<size_t>(port->pin)], c.pin, text + "V", nullptr);
      const float got = static_cast<float>(PinValue(*port, Typed(text)));
      EXPECT_EQ(Bits(got), Bits(static_cast<float>(tqhost))) << c.module << "." << c.pin << " = " << text << " V";
    }
  }
}

// A list port hands the module one of its entries, the nearest to the
// number a host sends: Tonebiquad's Type lists LowPass = 1, PhatPass = 2,
// FormPass = 3, LowPass by default. tqhost takes each answer as an entry.
TEST(PortValues, AListNumberSelectsTheNearestEntry) {
  const std::vector<tqhostlib::PinInfo> pins = PinsOf("tonebiquad");
  const std::vector<Port> ports = MapPorts(pins, HintsFor("tonebiquad"));
  const Port* type = PortNamed(ports, "Type");
  ASSERT_NE(type, nullptr);
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const struct {
    float sent;
    double entry;
  } cases[] = {{1, 1},     {2, 2},       {3, 3},      {99, 3},    {3.4f, 3}, {1e30f, 3}, {kInf, 3},
               {0, 1},     {-5, 1},      {-kInf, 1},  {1.6f, 2},  {2.4f, 2}, {0.5f, 1},
               {std::numeric_limits<float>::quiet_NaN(), 1}};
  for (const auto& c : cases) {
    const double got = PinValue(*type, c.sent);
    EXPECT_EQ(got, c.entry) << "sent " << c.sent;
    EXPECT_EQ(tqhostcli::ParsePinValue(pins[static_cast<size_t>(type->pin)], "Type", std::to_string(static_cast<int>(got)),
                                       nullptr),
              got);
  }
}

// Swaytap's line holds at most ten seconds (its manual); its pin table gives
// the maximum delay no range, and the port offers 0 to 10 s.
TEST(PortRanges, SwaytapsMaximumDelayOffersTheTenSecondsOfItsLine) {
  const std::vector<Port> ports = PortsOf("swaytap");
  const Port* max_delay = PortNamed(ports, "Max Delay (sec)");
  ASSERT_NE(max_delay, nullptr);
  EXPECT_EQ(max_delay->minimum, 0.0);
  EXPECT_EQ(max_delay->maximum, 10.0);
  EXPECT_EQ(max_delay->default_value, 0.25);
}

// A URID map of the test's own, for the options feature.
struct UridMap {
  std::map<std::string, LV2_URID> ids;
  static LV2_URID Map(LV2_URID_Map_Handle h, const char* uri) {
    auto& ids = static_cast<UridMap*>(h)->ids;
    const auto it = ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first;
    return it->second;
  }
};

// The block the bridge runs a module with for a host's maximum block length
// (a pair: the host's maximum, the block): the host's maximum up to the largest block
// tqhost's --block takes, one sample when the host gives no maximum.
TEST(HostOptions, TheBlockIsTheHostsMaximumUpToTqhostsLargest) {
  constexpr int32_t kTqhostLargest = 8192;  // tqhost --block: 1 to 8192
  EXPECT_NO_THROW(tqhostcli::ParseBlock(std::to_string(kTqhostLargest)));
  EXPECT_THROW(tqhostcli::ParseBlock(std::to_string(kTqhostLargest + 1)), tqhostcli::Error);
  EXPECT_EQ(BlockSizeFor(nullptr), 1);
  const int32_t maxima[][2] = {{1, 1}, {64, 64}, {4096, 4096}, {4097, 4097}, {8192, 8192}, {8193, 8192},
                               {1 << 20, 8192}, {0, 1}, {-64, 1}};
  UridMap urids;
  LV2_URID_Map map{&urids, UridMap::Map};
  const LV2_Feature map_feature{LV2_URID__map, &map};
  for (const auto& m : maxima) {
    int32_t maximum = m[0];
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, UridMap::Map(&urids, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
         UridMap::Map(&urids, LV2_ATOM__Int), &maximum},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature options_feature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature* features[] = {&map_feature, &options_feature, nullptr};
    EXPECT_EQ(BlockSizeFor(features), m[1]) << "host maximum " << m[0];
    const LV2_Feature* without_map[] = {&options_feature, nullptr};
    EXPECT_EQ(BlockSizeFor(without_map), 1) << "host maximum " << m[0] << " without a URID map";
  }
}

}  // namespace
}  // namespace tqlv2
