// The numbers behind a plot as a CSV table: the x values, then one column per curve.
#pragma once

#include <string>

#include "chart.h"

namespace tqhostcli {

// The chart's curves as CSV text (RFC 4180, "\n" line ends). The header row
// names the x axis as the chart does ("Input (V)", "frequency (Hz)"), then
// each curve by its legend label, or by the y axis label for an unlabelled
// curve. One row per point follows, numbers in the shortest form that reads
// back to the same double. Every curve must share the first curve's x values,
// as the curves of one plot do; throws Error otherwise.
std::string CurveTable(const Chart& chart);

}  // namespace tqhostcli
