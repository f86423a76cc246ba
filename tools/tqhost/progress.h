// The one updating line on stderr that a long render or run shows on a terminal.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>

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

// The progress line of a batch: "rendering 3 of 12 files done (4.1 s
// elapsed, 25.3x real time)", shown and cleared as ProgressLine does. Jobs
// report from their own threads: the counts are atomic and one mutex keeps
// the line whole, taken only when a refresh is due.
class BatchProgress {
 public:
  // `files` in the batch; `out` receives the line.
  BatchProgress(bool enabled, size_t files, std::FILE* out = stderr);
  ~BatchProgress();
  BatchProgress(const BatchProgress&) = delete;
  BatchProgress& operator=(const BatchProgress&) = delete;

  // Adds seconds of audio rendered by any job; any thread.
  void AddAudio(double seconds);
  // Counts a file finished, rendered or failed; any thread.
  void FileDone();
  // Writes whole lines to `err` from any thread, first clearing the progress
  // line if it is shown, so that neither cuts into the other.
  void Say(const std::string& lines, std::ostream& err);
  // Clears the line if one was shown (also done on destruction); after the jobs.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  void Show();
  void ClearLine();  // with line_ held

  bool enabled_;
  size_t files_;
  std::FILE* out_;
  Clock::time_point start_;
  std::atomic<int64_t> audio_us_{0};   // audio rendered, in microseconds
  std::atomic<size_t> done_{0};
  std::atomic<int64_t> next_ns_;       // steady-clock time of the next refresh
  std::mutex line_;                    // held while the line or a message is written
  bool shown_ = false;                 // guarded by line_
};

}  // namespace tqhostcli
