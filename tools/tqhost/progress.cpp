// The one updating line on stderr that a long render or run shows on a terminal.
#include "progress.h"

#include "output_target.h"

namespace tqhostcli {

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A plain integer count, so that an atomic<int64_t> can hold a refresh deadline.
int64_t Nanoseconds(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Marks the line shown, after it has been written.
void MarkShown(bool& shown) {
  // The flag and SetOpenTerminalLine change together here and in ClearShownLine, so the two never
  // disagree.
  shown = true;
  SetOpenTerminalLine(true);
}

// Clears the line if one is shown.
void ClearShownLine(std::FILE* out, bool& shown) {
  if (!shown) return;
  // Carriage return and then the ANSI erase to end of line, leaving the cursor at column 0 for
  // whatever follows.
  std::fprintf(out, "\r\033[K");
  std::fflush(out);
  shown = false;
  SetOpenTerminalLine(false);
}

}  // namespace

ProgressLine::ProgressLine(bool enabled, double rate, int64_t total, std::FILE* out)
    : enabled_(enabled), rate_(rate), total_(total), out_(out), start_(Clock::now()), last_(start_) {}

ProgressLine::~ProgressLine() { Finish(); }

void ProgressLine::Update(int64_t done) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  // Runs before the delay check, so a call less than kRefreshSeconds after the last refresh costs
  // only a clock read.
  if (Seconds(now - last_) < kRefreshSeconds) return;
  const double elapsed = Seconds(now - start_);
  if (elapsed < kDelaySeconds) return;
  last_ = now;
  // With total 0 the line shows 100% rather than dividing by zero.
  const double percent = total_ > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total_) : 100.0;
  // Audio seconds per wall second: 480000 samples at 48000 Hz after 2 s elapsed give 10 s / 2 s =
  // 5.0x.
  const double factor = static_cast<double>(done) / rate_ / elapsed;
  std::fprintf(out_, "\r\033[Ktqhost: rendering %3.0f%% (%.1f s elapsed, %.1fx real time)", percent, elapsed, factor);
  std::fflush(out_);
  MarkShown(shown_);
}

void ProgressLine::Finish() { ClearShownLine(out_, shown_); }

BatchProgress::BatchProgress(bool enabled, size_t files, std::FILE* out)
    : enabled_(enabled),
      files_(files),
      out_(out),
      start_(Clock::now()),
      next_ns_(Nanoseconds(start_) + static_cast<int64_t>(ProgressLine::kDelaySeconds * 1e9)) {}

BatchProgress::~BatchProgress() { Finish(); }

void BatchProgress::AddAudio(double seconds) {
  if (!enabled_) return;
  // Kept in whole microseconds so that an atomic integer can add it; less than 1 microsecond per
  // call is dropped.
  audio_us_ += static_cast<int64_t>(seconds * 1e6);
  Show();
}

void BatchProgress::FileDone() {
  // Counted even when disabled; only the display is skipped.
  ++done_;
  if (enabled_) Show();
}

void BatchProgress::Show() {
  const int64_t now = Nanoseconds(Clock::now());
  int64_t due = next_ns_.load();
  // One thread wins the refresh; the others go back to rendering at once.
  if (now < due || !next_ns_.compare_exchange_strong(due, now + static_cast<int64_t>(ProgressLine::kRefreshSeconds * 1e9))) {
    return;
  }
  std::lock_guard<std::mutex> lock(line_);
  const double elapsed = Seconds(Clock::now() - start_);
  const double factor = static_cast<double>(audio_us_.load()) * 1e-6 / elapsed;
  std::fprintf(out_, "\r\033[Ktqhost: rendering %zu of %zu files done (%.1f s elapsed, %.1fx real time)",
               done_.load(), files_, elapsed, factor);
  std::fflush(out_);
  MarkShown(shown_);
}

void BatchProgress::Say(const std::string& lines, std::ostream& err) {
  std::lock_guard<std::mutex> lock(line_);
  // Cleared first so the message starts at column 0; the line stays away until the next due Show.
  ClearLine();
  err << lines << std::flush;
}

void BatchProgress::Finish() {
  std::lock_guard<std::mutex> lock(line_);
  ClearLine();
}

void BatchProgress::ClearLine() { ClearShownLine(out_, shown_); }

}  // namespace tqhostcli
