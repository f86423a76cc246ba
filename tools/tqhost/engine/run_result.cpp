// Measures of rendered signals: peak, RMS, DC and counts of unusual samples.
#include "engine/run_result.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tqhostcli {

namespace {

constexpr uint32_t kExponentBits = 0x7F800000u;
constexpr uint32_t kMantissaBits = 0x007FFFFFu;

// 1 when a sample is NaN, infinite or subnormal, told from its bits.
inline uint32_t Unusual(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const uint32_t exponent = bits & kExponentBits;
  return static_cast<uint32_t>(exponent == kExponentBits) |
         static_cast<uint32_t>(exponent == 0 && (bits & kMantissaBits) != 0);
}

}  // namespace

void Stats::Add(const float* samples, int32_t n) {
  // The common block holds only ordinary numbers. Four lanes, each with its
  // own peak and sums, keep the additions from waiting on each other; the sums
  // may differ from a single chain in their last bits only. A block with an
  // unusual sample is measured again sample by sample.
  float top0 = 0.0f, top1 = 0.0f, top2 = 0.0f, top3 = 0.0f;
  double sum0 = 0.0, sum1 = 0.0, sum2 = 0.0, sum3 = 0.0;
  double sq0 = 0.0, sq1 = 0.0, sq2 = 0.0, sq3 = 0.0;
  uint32_t unusual = 0;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const float x0 = samples[i], x1 = samples[i + 1], x2 = samples[i + 2], x3 = samples[i + 3];
    unusual |= Unusual(x0) | Unusual(x1) | Unusual(x2) | Unusual(x3);
    top0 = std::max(top0, std::fabs(x0));
    top1 = std::max(top1, std::fabs(x1));
    top2 = std::max(top2, std::fabs(x2));
    top3 = std::max(top3, std::fabs(x3));
    const double v0 = x0, v1 = x1, v2 = x2, v3 = x3;
    sum0 += v0;
    sum1 += v1;
    sum2 += v2;
    sum3 += v3;
    sq0 += v0 * v0;
    sq1 += v1 * v1;
    sq2 += v2 * v2;
    sq3 += v3 * v3;
  }
  for (; i < n; ++i) {
    const float x = samples[i];
    unusual |= Unusual(x);
    top0 = std::max(top0, std::fabs(x));
    const double v = x;
    sum0 += v;
    sq0 += v * v;
  }
  if (unusual != 0) {
    AddEach(samples, n);
    return;
  }
  peak = std::max(peak, static_cast<double>(std::max(std::max(top0, top1), std::max(top2, top3))));
  sum += (sum0 + sum1) + (sum2 + sum3);
  sum_squares += (sq0 + sq1) + (sq2 + sq3);
  count += n;
}

void Stats::AddEach(const float* samples, int32_t n) {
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
