// Mirrorclip's fold loop, in its plain form and its AVX2 form.
#pragma once

#include <stdint.h>

#include <cmath>

#include "tq_wide.h"

namespace mirrorclip {

// Fold curve coefficients, each the single-precision value of its decimal.
constexpr float kFoldA = 1.2732395f;
constexpr float kFoldB = 0.4052847f;
constexpr float kFoldP = 0.225f;

// Writes out[i] = post * fold(pre * x[i] * g[i]) for count samples, with
// (pre, post) = (1, 1) for 0 dB and (2, 0.5) for -6 dB. Every step is a
// double operation on exact float inputs and the only rounding to float is
// the store, so the loop vectorizes without changing a bit.
template <bool kHalfDrive>
TQ_LOOP void FoldStretch(const float* x, const float* g, float* out, int32_t count) {
  const double a = kFoldA;
  const double b = kFoldB;
  const double p = kFoldP;
  for (int32_t i = 0; i < count; ++i) {
    const double xs = kHalfDrive ? static_cast<double>(x[i]) + static_cast<double>(x[i])
                                 : static_cast<double>(x[i]);
    const double d = xs * static_cast<double>(g[i]);
    const double y = a * d - b * d * std::fabs(d);
    const double folded = y + p * (y * std::fabs(y) - y);
    out[i] = static_cast<float>(kHalfDrive ? 0.5 * folded : folded);
  }
}

// The same loop compiled for AVX2: four doubles a step, the same bits.
template <bool kHalfDrive>
TQ_WIDE inline void FoldStretchWide(const float* x, const float* g, float* out, int32_t count) {
  FoldStretch<kHalfDrive>(x, g, out, count);
}

}  // namespace mirrorclip
