// Quicksum's mixing loop, in its plain form and its AVX2 form.
#pragma once

#include <stdint.h>

#include "tq_wide.h"

namespace quicksum {

// The mix of n samples: the sum in double, halved and rounded once.
inline void Mix(const float* a, const float* b, float* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    out[i] = static_cast<float>((static_cast<double>(a[i]) + static_cast<double>(b[i])) * 0.5);
  }
}

// The same mix, four samples a step in 256-bit doubles: each four floats are
// widened straight from memory and narrowed straight to it, without the lane
// shuffles a compiled eight-sample step needs. The rest goes through Mix.
// Where there is no AVX2 form it is Mix itself.
TQ_WIDE inline void MixWide(const float* a, const float* b, float* out, int32_t n) {
  int32_t i = 0;
#if TQ_HAVE_WIDE
  const __m256d kHalf = _mm256_set1_pd(0.5);
  for (; i + 4 <= n; i += 4) {
    const __m256d sum = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + i)), _mm256_cvtps_pd(_mm_loadu_ps(b + i)));
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_mul_pd(sum, kHalf)));
  }
#endif
  Mix(a + i, b + i, out + i, n - i);
}

}  // namespace quicksum
