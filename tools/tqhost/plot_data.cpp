// The numbers behind a plot as a CSV table: the x values, then one column per curve.
#include "plot_data.h"

#include <charconv>

#include "error.h"

namespace tqhostcli {

namespace {

// A header cell, quoted when it holds a separator, a quote or a line end.
std::string CsvCell(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char ch : text) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return quoted + "\"";
}

void AppendNumber(std::string& row, double v) {
  char buf[32];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  row.append(buf, r.ptr);
}

}  // namespace

std::string CurveTable(const Chart& chart) {
  if (chart.series.empty()) throw Error("the plot has no curve to write");
  const std::vector<double>& x = chart.series[0].x;
  std::string text = CsvCell(chart.x_label);
  for (const Series& s : chart.series) {
    if (s.x != x || s.y.size() != x.size()) throw Error("the curves of the plot do not share their x values");
    text += "," + CsvCell(s.label.empty() ? chart.y_label : s.label);
  }
  text += "\n";
  for (size_t i = 0; i < x.size(); ++i) {
    AppendNumber(text, x[i]);
    for (const Series& s : chart.series) {
      text += ",";
      AppendNumber(text, s.y[i]);
    }
    text += "\n";
  }
  return text;
}

}  // namespace tqhostcli
