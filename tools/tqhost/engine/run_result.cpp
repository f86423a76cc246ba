// Measures of rendered signals: peak, RMS, DC and counts of unusual samples.
#include "engine/run_result.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace tqhostcli {

namespace {

constexpr uint32_t kMantissaBits = 0x007FFFFFu;

// 1 when a sample is subnormal, told from its magnitude's bits: one less
// than them is below the mantissa's mask only for 1 .. kMantissaBits.
inline uint32_t Subnormal(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return static_cast<uint32_t>((bits & 0x7FFFFFFFu) - 1u < kMantissaBits);
}

}  // namespace

void Stats::Add(const float* samples, int32_t n) {
  // The common block holds only ordinary numbers. Four lanes, each with its
  // own peak and sums, keep the additions from waiting on each other: lane k
  // takes samples k, k + 4, ..., and the tail joins lane 0. Two SSE2
  // registers of doubles hold lanes 0-1 and 2-3, so the sums are those of
  // four scalar chains, bit for bit; they may differ from a single chain in
  // their last bits only. A block with an unusual sample is measured again
  // sample by sample. A NaN or infinite sample needs no test of its own: its
  // square makes the block's sum of squares NaN or infinite, which the
  // squares of finite floats (at most 2^256 each) never make. Subnormals are
  // told from their magnitude's bits, whatever the processor's
  // denormals-are-zero setting.
  const __m128i smallest_normal = _mm_set1_epi32(static_cast<int32_t>(kMantissaBits + 1));
  const __m128i zero = _mm_setzero_si128();
  const __m128 magnitude_bits = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 top = _mm_setzero_ps();
  __m128d sum01 = _mm_setzero_pd(), sum23 = _mm_setzero_pd();
  __m128d sq01 = _mm_setzero_pd(), sq23 = _mm_setzero_pd();
  __m128i subnormal = zero;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_loadu_ps(samples + i);
    const __m128 magnitude = _mm_and_ps(x, magnitude_bits);
    const __m128i bits = _mm_castps_si128(magnitude);
    subnormal = _mm_or_si128(subnormal, _mm_and_si128(_mm_cmpgt_epi32(bits, zero), _mm_cmplt_epi32(bits, smallest_normal)));
    top = _mm_max_ps(top, magnitude);
    const __m128d v01 = _mm_cvtps_pd(x);
    const __m128d v23 = _mm_cvtps_pd(_mm_movehl_ps(x, x));
    sum01 = _mm_add_pd(sum01, v01);
    sum23 = _mm_add_pd(sum23, v23);
    sq01 = _mm_add_pd(sq01, _mm_mul_pd(v01, v01));
    sq23 = _mm_add_pd(sq23, _mm_mul_pd(v23, v23));
  }
  uint32_t tail_subnormal = 0;
  float tops[4];
  double sums[4], squares[4];
  _mm_storeu_ps(tops, top);
  _mm_storeu_pd(sums, sum01);
  _mm_storeu_pd(sums + 2, sum23);
  _mm_storeu_pd(squares, sq01);
  _mm_storeu_pd(squares + 2, sq23);
  for (; i < n; ++i) {
    const float x = samples[i];
    tail_subnormal |= Subnormal(x);
    tops[0] = std::max(tops[0], std::fabs(x));
    const double v = x;
    sums[0] += v;
    squares[0] += v * v;
  }
  const double block_squares = (squares[0] + squares[1]) + (squares[2] + squares[3]);
  if (tail_subnormal != 0 || _mm_movemask_epi8(subnormal) != 0 || !std::isfinite(block_squares)) {
    AddEach(samples, n);
    return;
  }
  peak = std::max(peak, static_cast<double>(std::max(std::max(tops[0], tops[1]), std::max(tops[2], tops[3]))));
  sum += (sums[0] + sums[1]) + (sums[2] + sums[3]);
  sum_squares += block_squares;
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
