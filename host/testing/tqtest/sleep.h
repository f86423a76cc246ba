// What a test reads from the host's logs about sleep requests and the module's status reports.
#pragma once

#include <stdint.h>

#include <utility>
#include <vector>

#include "tqhost/instance.h"

namespace tqtest {

// The process call during which the first HC_SLEEP in the log was made;
// null when none was. Expects every sleep request to come from inside a
// process call.
const tqhostlib::ProcessCall* SleepingCall(const tqhostlib::Instance& instance);

// The host clocks of every HC_SLEEP in the log, in order.
std::vector<uint32_t> SleepClocks(const tqhostlib::Instance& instance);

// One status report as (clock, status).
using Report = std::pair<uint32_t, int32_t>;

// The status reports in the log, all expected on `output` and stamped with
// the host's clock at their arrival, as (clock, status).
std::vector<Report> ReportsOfOnlyOutput(const tqhostlib::Instance& instance, int32_t output);

}  // namespace tqtest
