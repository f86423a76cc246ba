// Stillecho's definition in its plain per-sample form: the echo recurrence over a plain array, with its low-pass feedback.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

// The delay written one sample at a time over an array that only grows (no
// ring, no runs, no vector form). The module's loops must give the same bits;
// its tests compute their expected samples from this.
namespace stillecho_reference {

// The tiny offset added and taken away again around the feedback term, so
// that a decaying feedback reaches an exact zero instead of subnormals.
constexpr double kGuard = static_cast<double>(1.0e-18f);

// The echo as the recurrence y[t] = u[t - D], u[t] = x[t] + f * h[t] over a
// plain array (no ring), with h = y undamped or the low-pass
// s[t] = y - d * (y - s[t-1]) damped. Amounts hold per call; the low-pass
// memory is kept in single precision between calls.
class Echo {
 public:
  explicit Echo(int64_t delay) : delay_(delay) {}
  void Call(const std::vector<float>& x, size_t start, size_t count, double f, double d, bool damped) {
    for (size_t t = start; t < start + count; ++t) {
      const int64_t from = static_cast<int64_t>(t) - delay_;
      const float y = from >= 0 ? u_[static_cast<size_t>(from)] : 0.0f;
      y_.push_back(y);
      double h = y;
      if (damped) {
        state_ = static_cast<double>(y) - d * (static_cast<double>(y) - state_);
        h = state_;
      }
      u_.push_back(static_cast<float>(static_cast<double>(x[t]) + ((h * f - kGuard) + kGuard)));
    }
    state_ = damped ? static_cast<double>(static_cast<float>(state_)) : 0.0;
  }
  // The line cleared (Resume, or a fresh line for a new maximum delay): what
  // was stored is gone, the low-pass memory stays.
  void Clear() { std::fill(u_.begin(), u_.end(), 0.0f); }
  const std::vector<float>& output() const { return y_; }

 private:
  int64_t delay_;
  std::vector<float> u_, y_;
  double state_ = 0.0;
};

}  // namespace stillecho_reference
