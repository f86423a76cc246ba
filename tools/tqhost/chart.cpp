// Line charts drawn with cairo into PNG or SVG files: axes, ticks, labels and a legend.
#include "chart.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "error.h"
#include "wavio.h"

namespace tqhostcli {

namespace {

// These are the size of a single-panel picture and the margins around its plot area.
constexpr double kWidth = 960.0;
constexpr double kHeight = 600.0;
constexpr double kLeft = 84.0, kRight = 24.0, kTop = 52.0, kBottom = 64.0;
// Small multiples: each panel's plot area, the gap between panels (room for
// the panel's own title above it) and the columns for a number of panels.
constexpr double kPanelWidth = 236.0, kPanelHeight = 150.0;
constexpr double kPanelGapX = 28.0, kPanelGapY = 44.0;

// A palette that stays apart on white, repeated with dashes for many curves.
const double kColours[][3] = {
    {0.12, 0.47, 0.71}, {0.84, 0.15, 0.16}, {0.17, 0.63, 0.17}, {1.00, 0.50, 0.05},
    {0.58, 0.40, 0.74}, {0.55, 0.34, 0.29}, {0.89, 0.47, 0.76}, {0.50, 0.50, 0.50},
    {0.74, 0.74, 0.13}, {0.09, 0.75, 0.81},
};
// This must equal the number of rows in kColours.
constexpr int kColourCount = 10;

// Every ten curves the line style changes: solid, dashed, dotted.
void LineStyle(cairo_t* cr, size_t series) {
  static const double kDashed[] = {6.0, 3.0};
  static const double kDotted[] = {1.5, 2.5};
  // The style follows series / 10 mod 3. Series 0–9 are solid, 10–19 dashed, 20–29 dotted, and 30
  // starts solid again with the first colour.
  switch ((series / kColourCount) % 3) {
    case 0: cairo_set_dash(cr, nullptr, 0, 0.0); break;
    case 1: cairo_set_dash(cr, kDashed, 2, 0.0); break;
    default: cairo_set_dash(cr, kDotted, 2, 0.0); break;
  }
}

// Data limits mapped onto one plot area of the picture.
struct Frame {
  double x0, x1, y0, y1;  // data limits
  bool log_x;
  PanelBox box;
  double px(double x) const {
    // t runs from 0 at x0 to 1 at x1. On a log axis this needs x0, x1 and x all above zero.
    const double t = log_x ? (std::log10(x) - std::log10(x0)) / (std::log10(x1) - std::log10(x0)) : (x - x0) / (x1 - x0);
    return box.left + t * box.width;
  }
  // The y axis is flipped, so y1 lands at the top of the box.
  double py(double y) const { return box.top + (y1 - y) / (y1 - y0) * box.height; }
  double right() const { return box.left + box.width; }
  double bottom() const { return box.top + box.height; }
};

// The step is the smallest of 1, 2, 2.5, 5 or 10 times a power of ten that is at least span /
// wanted. For example, span 7 and wanted 8 give raw 0.875 and p 0.1, and 1.0 is the first that
// reaches 0.875.
double NiceStep(double span, int wanted) {
  const double raw = span / wanted;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (m * p >= raw) return m * p;
  }
  return 10.0 * p;
}

std::string TickText(double v, double step) {
  char buf[32];
  // A tick that should be zero but carries rounding error from repeated addition is printed as 0.
  if (std::fabs(v) < step * 1e-6) v = 0.0;
  // Decimals follow the step's size: step 0.05 gives 2 and step 5 gives 0. The 1e-9 keeps a step
  // of 0.1 at 1 decimal when rounding pushes -log10 just over 1.
  const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  std::snprintf(buf, sizeof buf, "%.*f", std::min(decimals, 6), v);
  return buf;
}

std::string FrequencyText(double f) {
  char buf[32];
  if (f >= 1000.0) {
    // %g drops trailing zeros, so 2000 prints as "2k" and 1500 as "1.5k".
    std::snprintf(buf, sizeof buf, "%gk", f / 1000.0);
  } else {
    std::snprintf(buf, sizeof buf, "%g", f);
  }
  return buf;
}

void Text(cairo_t* cr, const std::string& s, double x, double y, double ax, double ay, double size,
          bool bold = false) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  // ax and ay place the text's box as fractions of its size. ax 1 puts its right edge at x and 0.5
  // centres it; ay 1 puts its top at y, 0 its bottom, and 0.5 centres it.
  cairo_move_to(cr, x - e.width * ax - e.x_bearing, y + e.height * ay - (e.height + e.y_bearing));
  cairo_show_text(cr, s.c_str());
}

Frame Limits(const Chart& c, const PanelBox& box) {
  Frame f{c.x_min, c.x_max, c.y_min, c.y_max, c.log_x, box};
  // An axis whose given minimum is not below its maximum takes its limits from the data.
  if (f.x0 >= f.x1 || f.y0 >= f.y1) {
    double xa = INFINITY, xb = -INFINITY, ya = INFINITY, yb = -INFINITY;
    for (const Series& s : c.series) {
      for (size_t i = 0; i < s.x.size(); ++i) {
        // Non-finite y values are left out, and so are x values at or below zero on a log axis,
        // where log10 has no value.
        if (!std::isfinite(s.y[i]) || (c.log_x && s.x[i] <= 0.0)) continue;
        xa = std::min(xa, s.x[i]);
        xb = std::max(xb, s.x[i]);
        ya = std::min(ya, s.y[i]);
        yb = std::max(yb, s.y[i]);
      }
    }
    // When no point is usable, the limits fall back to 0..1 across and -1..1 up.
    if (!std::isfinite(xa)) xa = 0.0, xb = 1.0, ya = -1.0, yb = 1.0;
    if (f.x0 >= f.x1) f.x0 = xa, f.x1 = xb;
    if (f.y0 >= f.y1) {
      // The y range is padded by 5%, and by at least 1e-3 so a flat series still has height. For
      // example, y from 0 to 10 becomes -0.5 to 10.5.
      const double pad = std::max((yb - ya) * 0.05, 1e-3);
      f.y0 = ya - pad;
      f.y1 = yb + pad;
    }
  }
  // A single x value is widened to one unit, so px never divides by zero.
  if (f.x0 >= f.x1) f.x1 = f.x0 + 1.0;
  return f;
}

// Grid lines over the plot area; tick texts only where asked (small
// multiples label the shared axes once, on the left column and bottom row).
void Grid(cairo_t* cr, const Frame& f, bool y_ticks = true, bool x_ticks = true) {
  cairo_set_line_width(cr, 1.0);
  // Small-multiple panels (150 high against 300) get fewer ticks and a smaller font.
  const bool small = f.box.height < kHeight / 2.0;
  const double tick_size = small ? 10 : 12;
  const double ystep = NiceStep(f.y1 - f.y0, small ? 4 : 8);
  // The lines start at the first multiple of the step at or above y0. The tiny margin keeps a line
  // that lands on y1 despite rounding.
  for (double y = std::ceil(f.y0 / ystep) * ystep; y <= f.y1 + ystep * 1e-9; y += ystep) {
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    cairo_move_to(cr, f.box.left, f.py(y));
    cairo_line_to(cr, f.right(), f.py(y));
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    if (y_ticks) Text(cr, TickText(y, ystep), f.box.left - 6, f.py(y), 1.0, 0.5, tick_size);
  }
  if (f.log_x) {
    // Lines are drawn at 1 to 9 times each power of ten, from the decade at or below x0. Decade
    // lines are darker, and only they are labelled on small panels; large charts also label 2 and
    // 5.
    for (double decade = std::pow(10.0, std::floor(std::log10(f.x0))); decade <= f.x1; decade *= 10.0) {
      for (int m = 1; m <= 9; ++m) {
        const double x = decade * m;
        if (x < f.x0 || x > f.x1) continue;
        cairo_set_source_rgb(cr, m == 1 ? 0.80 : 0.92, m == 1 ? 0.80 : 0.92, m == 1 ? 0.80 : 0.92);
        cairo_move_to(cr, f.px(x), f.box.top);
        cairo_line_to(cr, f.px(x), f.bottom());
        cairo_stroke(cr);
        if (x_ticks && (m == 1 || (!small && (m == 2 || m == 5)))) {
          cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
          Text(cr, FrequencyText(x), f.px(x), f.bottom() + 6, 0.5, 1.0, tick_size);
        }
      }
    }
  } else {
    const double xstep = NiceStep(f.x1 - f.x0, small ? 4 : 10);
    for (double x = std::ceil(f.x0 / xstep) * xstep; x <= f.x1 + xstep * 1e-9; x += xstep) {
      cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
      cairo_move_to(cr, f.px(x), f.box.top);
      cairo_line_to(cr, f.px(x), f.bottom());
      cairo_stroke(cr);
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      if (x_ticks) Text(cr, TickText(x, xstep), f.px(x), f.bottom() + 6, 0.5, 1.0, tick_size);
    }
  }
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  cairo_rectangle(cr, f.box.left, f.box.top, f.box.width, f.box.height);
  cairo_stroke(cr);
}

// Draws the chart's series into the frame's plot area.
void Curves(cairo_t* cr, const Chart& c, const Frame& f) {
  // The clip keeps curves inside the plot area, and the save and restore around it lift the clip
  // afterwards.
  cairo_save(cr);
  cairo_rectangle(cr, f.box.left, f.box.top, f.box.width, f.box.height);
  cairo_clip(cr);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (size_t s = 0; s < c.series.size(); ++s) {
    const double* rgb = kColours[s % kColourCount];
    cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
    LineStyle(cr, s);
    // A skipped point lifts the pen, so the next usable point starts a new piece of line instead
    // of joining across the gap.
    bool pen = false;
    const Series& ser = c.series[s];
    for (size_t i = 0; i < ser.x.size(); ++i) {
      if (!std::isfinite(ser.y[i]) || (f.log_x && ser.x[i] <= 0.0)) {
        pen = false;
        continue;
      }
      // Values are clamped to one span beyond each limit, which keeps coordinates bounded while a
      // line leaving the area still slopes out past the clip.
      const double y = std::clamp(ser.y[i], f.y0 - (f.y1 - f.y0), f.y1 + (f.y1 - f.y0));
      if (pen) {
        cairo_line_to(cr, f.px(ser.x[i]), f.py(y));
      } else {
        cairo_move_to(cr, f.px(ser.x[i]), f.py(y));
      }
      pen = true;
    }
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

void Legend(cairo_t* cr, const Chart& c) {
  // The legend is drawn only for two or more series, or for one series that has a label.
  if (c.series.size() < 2 && (c.series.empty() || c.series[0].label.empty())) return;
  const size_t rows_max = 12;
  // The legend uses columns of at most 12 rows. For example, 30 series give 3 columns of 10 rows.
  const size_t columns = (c.series.size() + rows_max - 1) / rows_max;
  const size_t rows = (c.series.size() + columns - 1) / columns;
  double label_w = 0.0;
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  for (const Series& s : c.series) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.label.c_str(), &e);
    label_w = std::max(label_w, e.x_advance);
  }
  const double col_w = label_w + 40.0;
  const double w = col_w * static_cast<double>(columns) + 8.0;
  const double h = 18.0 * static_cast<double>(rows) + 10.0;
  // The legend box sits inside the top right corner of the plot area.
  const double x = kWidth - kRight - w - 10.0;
  const double y = kTop + 10.0;
  cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, 0.9);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
  for (size_t s = 0; s < c.series.size(); ++s) {
    // Series fill the legend column by column: series s goes to column s / rows, row s % rows.
    const double cx = x + 8.0 + col_w * static_cast<double>(s / rows);
    const double cy = y + 14.0 + 18.0 * static_cast<double>(s % rows);
    const double* rgb = kColours[s % kColourCount];
    cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
    LineStyle(cr, s);
    cairo_set_line_width(cr, 2.0);
    cairo_move_to(cr, cx, cy);
    cairo_line_to(cr, cx + 24.0, cy);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0.0);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    Text(cr, c.series[s].label, cx + 30.0, cy, 0.0, 0.5, 12);
  }
}

// Title on top, the x label under and the y label left of the plot areas.
void Labels(cairo_t* cr, const Chart& c, const ChartLayout& layout) {
  // These start at opposite extremes so the first panel sets them. They end as the bounds of all
  // panels together.
  double left = layout.width, right = 0.0, top = layout.height, bottom = 0.0;
  for (const PanelBox& p : layout.panels) {
    left = std::min(left, p.left);
    right = std::max(right, p.left + p.width);
    top = std::min(top, p.top);
    bottom = std::max(bottom, p.top + p.height);
  }
  cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
  Text(cr, c.title, layout.width / 2.0, 18.0, 0.5, 0.5, 16, true);
  Text(cr, c.x_label, (left + right) / 2.0, layout.height - 22.0, 0.5, 0.5, 13);
  cairo_save(cr);
  // The y label is turned a quarter turn about a point 22 px from the left edge, level with the
  // middle of the panels.
  cairo_translate(cr, 22.0, (top + bottom) / 2.0);
  cairo_rotate(cr, -M_PI / 2.0);
  Text(cr, c.y_label, 0.0, 0.0, 0.5, 0.5, 13);
  cairo_restore(cr);
}

void Draw(cairo_t* cr, const Chart& c, const ChartLayout& layout) {
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  cairo_paint(cr);
  if (layout.panels.size() == 1) {
    const Frame f = Limits(c, layout.panels[0]);
    Grid(cr, f);
    Curves(cr, c, f);
    Legend(cr, c);
  } else {
    // One series per panel, every panel on the same limits.
    for (size_t s = 0; s < c.series.size(); ++s) {
      const PanelBox& box = layout.panels[s];
      // Limits is taken from the whole chart, so every panel shares the same limits.
      const Frame f = Limits(c, box);
      const bool first_column = s % layout.columns == 0;
      // A panel gets x tick labels when no panel sits below it. For example, with 7 series in 3
      // columns, panels 4, 5 and 6 are labelled.
      const bool bottom_row = s + layout.columns >= c.series.size();
      Grid(cr, f, first_column, bottom_row);
      // With a single series, Curves draws every panel in the first colour, solid.
      Chart one;
      one.series.push_back(c.series[s]);
      Curves(cr, one, f);
      cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
      Text(cr, c.series[s].label, box.left + box.width / 2.0, box.top - 10.0, 0.5, 0.5, 12, true);
    }
  }
  Labels(cr, c, layout);
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

ChartLayout LayoutFor(size_t series) {
  ChartLayout layout;
  layout.width = kWidth;
  layout.height = kHeight;
  if (series <= kMaxCurvesPerPanel) {
    layout.panels.push_back({kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom});
    return layout;
  }
  // Rows of up to six panels, as square a grid as that allows.
  layout.columns = std::min<size_t>(6, static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(series)))));
  const size_t rows = (series + layout.columns - 1) / layout.columns;
  const double panel_top = kTop + kPanelGapY - 20.0;
  for (size_t i = 0; i < series; ++i) {
    const double column = static_cast<double>(i % layout.columns);
    const double row = static_cast<double>(i / layout.columns);
    layout.panels.push_back({kLeft + column * (kPanelWidth + kPanelGapX), panel_top + row * (kPanelHeight + kPanelGapY),
                             kPanelWidth, kPanelHeight});
  }
  // The size covers the panels and the gaps between them, with no gap after the last column or
  // row, plus the margins.
  layout.width = kLeft + static_cast<double>(layout.columns) * (kPanelWidth + kPanelGapX) - kPanelGapX + kRight;
  layout.height = panel_top + static_cast<double>(rows) * (kPanelHeight + kPanelGapY) - kPanelGapY + kBottom;
  return layout;
}

void DrawChart(const Chart& chart, const std::string& path) {
  const bool svg = EndsWith(path, ".svg");
  // The suffix check is case-sensitive, so ".PNG" is refused.
  if (!svg && !EndsWith(path, ".png")) throw Error("-o " + path + ": plots are written as .png or .svg files");
  const OutputTarget target = ResolveOutput(path);
  if (target.kind == OutputTarget::Kind::Stream) throw Error("-o " + path + ": plots are written to files");
  // A link is followed: the file it names is replaced, the link stays.
  const std::string temp = TempPathFor(target.path);
  const int slot = TempFiles::Register(temp);
  const ChartLayout layout = LayoutFor(chart.series.size());
  // The SVG surface writes to the temporary file as it is drawn. The PNG surface is drawn in
  // memory and written at the end, its size cut to whole pixels.
  cairo_surface_t* surface = svg ? cairo_svg_surface_create(temp.c_str(), layout.width, layout.height)
                                 : cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(layout.width),
                                                              static_cast<int>(layout.height));
  cairo_t* cr = cairo_create(surface);
  Draw(cr, chart, layout);
  cairo_destroy(cr);
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  if (svg) {
    // Finishing flushes the SVG, and the surface status then reports any write error.
    cairo_surface_finish(surface);
    status = cairo_surface_status(surface);
  } else {
    status = cairo_surface_write_to_png(surface, temp.c_str());
  }
  cairo_surface_destroy(surface);
  // After a failed write the partial temporary file is removed before the error is thrown.
  if (status != CAIRO_STATUS_SUCCESS) {
    std::remove(temp.c_str());
    TempFiles::Unregister(slot);
    throw Error("cannot write " + path + ": " + cairo_status_to_string(status));
  }
  try {
    CommitFile(temp, target.path);
  } catch (const Error&) {
    TempFiles::Unregister(slot);
    throw;
  }
  TempFiles::Unregister(slot);
}

}  // namespace tqhostcli
