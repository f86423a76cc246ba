// Line charts drawn with cairo into PNG or SVG files: axes, ticks, labels and a legend, or small multiples.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tqhostcli {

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

// A chart holding more curves than this is drawn as small multiples: one
// panel per curve, titled with its label, all on the same axes.
constexpr size_t kMaxCurvesPerPanel = 6;

// A plot area in the picture, in pixels from its top-left corner.
struct PanelBox {
  double left, top, width, height;
};

// Where the plot areas of a chart lie: one for up to kMaxCurvesPerPanel
// curves, else one per curve in rows of `columns`, left to right.
struct ChartLayout {
  double width = 960.0, height = 600.0;  // the picture, in pixels
  size_t columns = 1;
  std::vector<PanelBox> panels;
};

// The layout of a chart with `series` curves.
ChartLayout LayoutFor(size_t series);

// Draws the chart into `path` (".png" or ".svg"), through a temporary file
// that is renamed when complete. Throws Error for other names or write failures.
void DrawChart(const Chart& chart, const std::string& path);

}  // namespace tqhostcli
