// Charts with many curves: small multiples, one panel per curve on shared axes.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "chart.h"
#include "cli_fixture.h"

namespace tqhostcli {
namespace {

TEST(ChartLayout, OnePanelUpToSixCurvesThenOnePerCurve) {
  struct Case {
    size_t curves, panels, columns;
  };
  // Beyond six curves: rows of ceil(sqrt(n)) panels, at most six.
  const Case cases[] = {{1, 1, 1}, {6, 1, 1}, {7, 7, 3}, {9, 9, 3}, {10, 10, 4}, {22, 22, 5}, {40, 40, 6}};
  for (const Case& c : cases) {
    const ChartLayout layout = LayoutFor(c.curves);
    ASSERT_EQ(layout.panels.size(), c.panels) << c.curves;
    EXPECT_EQ(layout.columns, c.columns) << c.curves;
    for (size_t i = 0; i < layout.panels.size(); ++i) {
      const PanelBox& p = layout.panels[i];
      EXPECT_GT(p.left, 0.0);
      EXPECT_GT(p.top, 0.0);
      EXPECT_LT(p.left + p.width, layout.width) << c.curves << " panel " << i;
      EXPECT_LT(p.top + p.height, layout.height) << c.curves << " panel " << i;
      // Same size, and apart from every other panel.
      EXPECT_EQ(p.width, layout.panels[0].width);
      EXPECT_EQ(p.height, layout.panels[0].height);
      for (size_t j = 0; j < i; ++j) {
        const PanelBox& q = layout.panels[j];
        const bool apart = p.left >= q.left + q.width || q.left >= p.left + p.width || p.top >= q.top + q.height ||
                           q.top >= p.top + p.height;
        EXPECT_TRUE(apart) << c.curves << ": panels " << j << " and " << i << " overlap";
      }
    }
  }
}

// Eight flat lines at 0..7 drawn as small multiples: each panel holds its own
// line, and on shared axes a higher value sits higher in its panel (panels
// scaled each to their own data would show every line at the same place).
TEST(ChartDrawing, SmallMultiplesShareTheirAxes) {
  Chart chart;
  chart.title = "eight levels";
  for (int level = 0; level < 8; ++level) {
    chart.series.push_back({"level " + std::to_string(level), {0.0, 1.0}, {double(level), double(level)}});
  }
  const std::string path = ::testing::TempDir() + "chart_small_multiples.png";
  DrawChart(chart, path);
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  const ChartLayout layout = LayoutFor(chart.series.size());
  ASSERT_EQ(cairo_image_surface_get_width(png), static_cast<int>(layout.width));
  ASSERT_EQ(cairo_image_surface_get_height(png), static_cast<int>(layout.height));
  const unsigned char* data = cairo_image_surface_get_data(png);
  const int stride = cairo_image_surface_get_stride(png);
  // The first curve colour, (0.12, 0.47, 0.71), as 8-bit RGB within rounding.
  auto is_curve = [&](int x, int y) {
    uint32_t px;
    std::memcpy(&px, data + y * stride + x * 4, 4);
    const int r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
    return std::abs(r - 31) <= 12 && std::abs(g - 120) <= 12 && std::abs(b - 181) <= 12;
  };
  double previous = 2.0;
  for (size_t i = 0; i < layout.panels.size(); ++i) {
    const PanelBox& p = layout.panels[i];
    double row_sum = 0.0, count = 0.0;
    for (int y = static_cast<int>(p.top); y < static_cast<int>(p.top + p.height); ++y) {
      for (int x = static_cast<int>(p.left) + 4; x < static_cast<int>(p.left + p.width) - 4; ++x) {
        if (is_curve(x, y)) row_sum += y, count += 1.0;
      }
    }
    ASSERT_GT(count, p.width / 2) << "no line in panel " << i;
    const double place = (row_sum / count - p.top) / p.height;  // 0 top, 1 bottom
    EXPECT_LT(place, previous) << "panel " << i << " is not above panel " << i - 1;
    previous = place;
  }
  cairo_surface_destroy(png);
  std::remove(path.c_str());
}

// Bendshaper's 22 warp modes through the program: a picture laid out as 22 panels.
TEST_F(TqhostCli, ManyCurvesGiveSmallMultiples) {
  const Outcome o = Run("plot bendshaper --transfer --each \"Warp Mode\" --set \"Warp:+/-100=50V\" -o warp.png");
  ASSERT_EQ(o.status, 0) << o.err;
  // Width and height from the PNG header (big-endian, bytes 16 to 23).
  const std::string png = Read("warp.png");
  ASSERT_GT(png.size(), 24u);
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  const ChartLayout layout = LayoutFor(22);
  EXPECT_EQ(be32(16), static_cast<uint32_t>(layout.width));
  EXPECT_EQ(be32(20), static_cast<uint32_t>(layout.height));
  EXPECT_GT(layout.width, 960.0);
}

}  // namespace
}  // namespace tqhostcli
