// `tqhost plot --data`: the measured curves as CSV, checked against the modules' curves computed here in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace tqhostcli {
namespace {

const std::string kTq = TQHOST_BINARY;

using Rows = std::vector<std::vector<std::string>>;

// Cells of a CSV text without quoted fields, as the tables here are written.
Rows ParseCsv(const std::string& text) {
  Rows rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, ',')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// Mirrorclip's fold curve as its definition gives it: y = A d - B d |d|, then
// y + P (y |y| - y), with A, B and P the single-precision values of the decimals.
double Fold(double d) {
  const double a = 1.2732395f, b = 0.4052847f, p = 0.225f;
  const double y = a * d - b * d * std::fabs(d);
  return y + p * (y * std::fabs(y) - y);
}

class PlotData : public TqhostCli {};

// Transfer plots of curves known in closed form. The input ramp runs from -A
// to +A over the measured samples, so row i holds x = 10 A (-1 + 2 i / (n - 1))
// volts and the module's output there, in volts.
TEST_F(PlotData, TransferTablesMatchTheClosedForms) {
  using Curve = std::function<double(double)>;  // input sample value -> output sample value
  struct Case {
    std::string args;
    std::string header;
    size_t points;
    double amplitude;  // A, in sample values
    std::vector<Curve> curves;
  };
  const double g = 1.5;
  const Case cases[] = {
      // One column per list entry, named as in the legend.
      {"mirrorclip --transfer --each Mode --set Gain=1.5",
       "Input (V),0dB,-6dB",
       44100,
       1.0,
       {[g](double x) { return Fold(x * g); }, [g](double x) { return 0.5 * Fold(2.0 * x * g); }}},
      // A single unlabelled curve takes the name of the y axis.
      {"quicksum --transfer --length 100ms --amplitude 5V", "Input (V),Output (V)", 4410, 0.5,
       {[](double x) { return x / 2.0; }}},
      // Values given to --each name their columns "PIN VALUE"; the rate sets the points.
      {"mirrorclip --transfer --set Mode=0dB --each Gain=1,2 --rate 48000 --length 10ms", "Input (V),Gain 1,Gain 2",
       480, 1.0, {[](double x) { return Fold(x); }, [](double x) { return Fold(2.0 * x); }}},
  };
  for (const Case& c : cases) {
    const Outcome o = Run("plot " + c.args + " -o curve.png --data curve.csv");
    ASSERT_EQ(o.status, 0) << c.args << "\n" << o.err;
    EXPECT_EQ(o.out, "wrote curve.png\nwrote curve.csv\n");
    EXPECT_EQ(Read("curve.png").substr(1, 3), "PNG") << c.args << ": the picture is still written";
    const Rows rows = ParseCsv(Read("curve.csv"));
    ASSERT_EQ(rows.size(), c.points + 1) << c.args;
    std::string header;
    for (const std::string& cell : rows[0]) header += (header.empty() ? "" : ",") + cell;
    EXPECT_EQ(header, c.header) << c.args;
    double worst = 0.0;
    for (size_t i = 1; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].size(), c.curves.size() + 1) << c.args << " row " << i;
      const double t = static_cast<double>(i - 1) / static_cast<double>(c.points - 1);
      const double x = c.amplitude * (-1.0 + 2.0 * t);
      EXPECT_NEAR(std::stod(rows[i][0]), 10.0 * x, 1e-9) << c.args << " row " << i;
      for (size_t k = 0; k < c.curves.size(); ++k) {
        // The ramp and the output are single-precision samples: a few parts in 10^7.
        worst = std::max(worst, std::fabs(std::stod(rows[i][k + 1]) - 10.0 * c.curves[k](x)));
      }
    }
    EXPECT_LT(worst, 2e-5) << c.args << ": largest difference from the closed form, in volts";
    std::remove((dir_ + "/curve.csv").c_str());
    std::remove((dir_ + "/curve.png").c_str());
  }
}

// "-" puts the table on standard output, and nothing else there or on stderr, so that it pipes clean.
TEST_F(PlotData, DashWritesTheTableToStandardOutput) {
  const Outcome o = Run("plot quicksum --impulse --length 45smp -o impulse.png --data -");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const Rows rows = ParseCsv(o.out);
  ASSERT_EQ(rows.size(), 45u + 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"time (ms)", "Output (V)"}));
  // The impulse of height 1 (10 V) at sample 0, halved by the mix; then silence.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"0", "5"}));
  for (size_t i = 2; i < rows.size(); ++i) {
    EXPECT_NEAR(std::stod(rows[i][0]), static_cast<double>(i - 1) * 1000.0 / 44100.0, 1e-9);
    EXPECT_EQ(rows[i][1], "0") << "row " << i;
  }
  EXPECT_EQ(Files(), std::vector<std::string>{"impulse.png"});
}

// A table that cannot be written is reported before anything is measured, and
// a failed run leaves an earlier table as it was.
TEST_F(PlotData, NothingWrittenUnlessComplete) {
  struct Case {
    std::string args, error;
  };
  const Case cases[] = {
      {"--data missing/curve.csv", "no folder missing"},
      {"--data curve.png", "is the picture itself"},
      {"--data ./curve.png", "is the picture itself"},
      {"--data ../$(basename $PWD)/curve.png", "is the picture itself"},
      {"--data .", "is a folder"},
      {"--data old.csv --set NoSuchPin=1", "NoSuchPin"},
  };
  for (const Case& c : cases) {
    Write("old.csv", "kept\n");
    const Outcome o = Run("plot quicksum --transfer --length 10ms -o curve.png " + c.args);
    EXPECT_EQ(o.status, 2) << c.args;
    EXPECT_NE(o.err.find(c.error), std::string::npos) << c.args << ": " << o.err;
    EXPECT_EQ(Files(), std::vector<std::string>{"old.csv"}) << c.args;
    EXPECT_EQ(Read("old.csv"), "kept\n") << c.args;
    Shell("rm -f curve.png");
  }
}

// A disk that fills up while the table is written: a small tmpfs in a mount
// namespace of the test's own. The picture, written elsewhere, stands; the
// table's folder is left empty, with no partial or temporary file.
TEST_F(PlotData, FullDiskLeavesNoPartialTable) {
  if (Shell("unshare -m true").status != 0 && Shell("unshare -rm true").status != 0) {
    GTEST_SKIP() << "no mount namespace here for a small tmpfs";
  }
  const std::string unshare = Shell("unshare -m true").status == 0 ? "unshare -m" : "unshare -rm";
  const Outcome o = Shell(unshare + " sh -c 'mkdir -p small && mount -t tmpfs -o size=64k tmpfs small && " + kTq +
                          " plot mirrorclip --transfer -o curve.png --data small/curve.csv; s=$?; ls -A small; exit $s'");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("small/curve.csv"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "") << "left in the full folder: " << o.out;
  EXPECT_EQ(Read("curve.png").substr(1, 3), "PNG");
}

}  // namespace
}  // namespace tqhostcli
