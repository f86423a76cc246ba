// The one updating line on stderr that a long render or run shows on a terminal.
#pragma once

#include <stdint.h>

#include <chrono>
#include <cstdio>

namespace tqhostcli {

// Shows "rendering 42% (3.1 s elapsed, 12.5x real time)" once the run has
// taken kDelaySeconds, refreshed a few times a second, and clears it at the
// end. Short runs print nothing, so that a quick command's output stays clean;
// the caller enables it only when stderr is a terminal, since a log file
// gains nothing from carriage returns.
class ProgressLine {
 public:
  static constexpr double kDelaySeconds = 2.0;
  static constexpr double kRefreshSeconds = 0.2;

  // `rate` in Hz, `total` samples of the whole run; `out` receives the line.
  ProgressLine(bool enabled, double rate, int64_t total, std::FILE* out = stderr);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Called after each block with the samples done so far; cheap when nothing is due.
  void Update(int64_t done);
  // Clears the line if one was shown (also done on destruction).
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  double rate_;
  int64_t total_;
  std::FILE* out_;
  Clock::time_point start_, last_;
};

}  // namespace tqhostcli
