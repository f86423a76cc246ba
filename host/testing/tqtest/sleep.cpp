// Sleep requests and status reports read from the host's logs.
#include "tqtest/sleep.h"

#include <gtest/gtest.h>

namespace tqtest {

// Sleeps are taken in log order. If a sleep's clock matches no logged process call, the search
// moves on to the next sleep, and null comes back only when none matches.
const tqhostlib::ProcessCall* SleepingCall(const tqhostlib::Instance& instance) {
  for (const auto& call : instance.checks()->calls()) {
    if (call.opcode != HC_SLEEP) continue;
    EXPECT_TRUE(call.in_process);
    // Searching from the newest entry back returns the latest of several process calls that share
    // one clock.
    for (auto it = instance.checks()->process_calls().rbegin(); it != instance.checks()->process_calls().rend(); ++it) {
      if (it->clock == call.clock) return &*it;
    }
  }
  return nullptr;
}

std::vector<uint32_t> SleepClocks(const tqhostlib::Instance& instance) {
  std::vector<uint32_t> out;
  for (const auto& c : instance.checks()->calls()) {
    if (c.opcode == HC_SLEEP) out.push_back(c.clock);
  }
  return out;
}

std::vector<Report> ReportsOfOnlyOutput(const tqhostlib::Instance& instance, int32_t output) {
  std::vector<Report> out;
  // A report on another pin, or with a different stamp, adds a failure but is still returned, so
  // the caller's counts include it.
  for (const auto& r : instance.checks()->reports()) {
    EXPECT_EQ(r.pin, output);
    EXPECT_EQ(r.clock, r.host_clock);  // stamped with the host's current clock
    out.emplace_back(r.clock, r.status);
  }
  return out;
}

}  // namespace tqtest
