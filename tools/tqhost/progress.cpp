// The one updating line on stderr that a long render or run shows on a terminal.
#include "progress.h"

namespace tqhostcli {

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

ProgressLine::ProgressLine(bool enabled, double rate, int64_t total, std::FILE* out)
    : enabled_(enabled), rate_(rate), total_(total), out_(out), start_(Clock::now()), last_(start_) {}

ProgressLine::~ProgressLine() { Finish(); }

void ProgressLine::Update(int64_t done) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (Seconds(now - last_) < kRefreshSeconds) return;
  const double elapsed = Seconds(now - start_);
  if (elapsed < kDelaySeconds) return;
  last_ = now;
  shown_ = true;
  const double percent = total_ > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total_) : 100.0;
  const double factor = static_cast<double>(done) / rate_ / elapsed;
  std::fprintf(out_, "\r\033[Ktqhost: rendering %3.0f%% (%.1f s elapsed, %.1fx real time)", percent, elapsed, factor);
  std::fflush(out_);
}

void ProgressLine::Finish() {
  if (!shown_) return;
  std::fprintf(out_, "\r\033[K");
  std::fflush(out_);
  shown_ = false;
}

}  // namespace tqhostcli
