// Line charts drawn with cairo into PNG or SVG files: axes, ticks, labels and a legend.
#pragma once

#include <string>
#include <vector>

namespace tqtool {

struct Series {
  std::string label;
  std::vector<double> x, y;
};

struct Chart {
  std::string title, x_label, y_label;
  bool log_x = false;
  // Axis limits; when min >= max the data decide.
  double x_min = 0.0, x_max = 0.0, y_min = 0.0, y_max = 0.0;
  std::vector<Series> series;
};

// Draws the chart into `path` (".png" or ".svg"), through a temporary file
// that is renamed when complete. Throws Error for other names or write failures.
void DrawChart(const Chart& chart, const std::string& path);

}  // namespace tqtool
