// Measures of rendered signals: peak, RMS, DC and counts of unusual samples.
#include "engine/run_result.h"

#include <algorithm>
#include <cmath>

namespace tqhostcli {

void Stats::Add(const float* samples, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const float x = samples[i];
    const int kind = std::fpclassify(x);
    if ((kind == FP_NAN || kind == FP_INFINITE) && first_nonfinite < 0) first_nonfinite = count + nan + inf;
    switch (kind) {
      case FP_NAN: ++nan; continue;
      case FP_INFINITE: ++inf; continue;
      case FP_SUBNORMAL: ++denormal; break;
      default: break;
    }
    const double v = x;
    peak = std::max(peak, std::fabs(v));
    sum += v;
    sum_squares += v * v;
    ++count;
  }
}

double Stats::rms() const { return count > 0 ? std::sqrt(sum_squares / static_cast<double>(count)) : 0.0; }
double Stats::dc() const { return count > 0 ? sum / static_cast<double>(count) : 0.0; }

double RunResult::realtime_factor() const {
  return wall_seconds > 0.0 ? static_cast<double>(samples) / rate / wall_seconds : 0.0;
}

}  // namespace tqhostcli
