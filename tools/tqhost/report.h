// The reports printed after render and run, as text or JSON.
#pragma once

#include <stdint.h>

#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/run_result.h"

namespace tqhostcli {

// dBFS of a linear level ("-inf" for silence).
std::string FormatDb(double level);

// After `render`: the outputs of the instance (a row per channel where it ran once per
// channel) and how many channel instances ran, as text or JSON.
void PrintRenderReport(const RunResult& r, bool json, std::ostream& out);
// The JSON form of the render report, as an object (a batch holds one per file).
nlohmann::ordered_json RenderReportJson(const RunResult& r);
// After `run`: a table with a row per instance, as text or JSON.
void PrintRunReport(const RunResult& r, bool json, std::ostream& out);
// Hazards of the run, a warning line each on `err`; `subject` (a batch's
// input file) opens each message when given.
void PrintHazards(const RunResult& r, std::ostream& err, const std::string& subject = "");
// Module faults the host saw, one line each on `err`, opened by `subject` when given.
void PrintViolations(const RunResult& r, std::ostream& err, const std::string& subject = "");

}  // namespace tqhostcli
