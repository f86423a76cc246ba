// Swaytap's sample loop in two passes: read slots and fractions for a chunk, then the line and the filter.
#pragma once

#include <stdint.h>

#include <cmath>

namespace swaytap {

// Samples per chunk: the slot and fraction arrays live on the stack.
constexpr int32_t kChunk = 256;
// Below -2^24 every float is an integer: the fraction is 0 from there on.
constexpr float kLowestPosition = -16777216.0f;
// Added and subtracted to flush tiny values (bits 0x219392EF).
constexpr float kDenormalGuard = 1.0e-18f;

// Where the samples of one chunk read the line. Computed apart from the
// filter loop because none of it depends on the line or the filter, so the
// compiler can vectorize it and the serial loop is left with the recurrence.
struct TapSlots {
  int32_t first[kChunk];   // slot of s0
  int32_t second[kChunk];  // slot of s1
  float fraction[kChunk];
};

// Fills the slots of `count` samples whose write slots are w, w + 1, ...
// (no wrap inside the chunk). Read position p = (0.5 - m) * n rounded to
// float, limited so that the conversion is defined (a NaN reads the oldest
// sample, as +0.5 does); k = trunc(p); j0 = k, j1 = k + 1, both 0 and 1 for
// a negative k and at most n - 1; slot = (j + w) mod n. The fraction p - k
// is exact in single precision (|p - k| < 1 and k is a multiple of p's last
// bit), so it equals the difference taken in double and rounded.
inline void FillTapSlots(TapSlots& slots, const float* modulation, int32_t count, int32_t n, int32_t w) {
  const double length = n;
  const float highest = static_cast<float>(n);
  for (int32_t i = 0; i < count; ++i) {
    float p = static_cast<float>((0.5 - static_cast<double>(modulation[i])) * length);
    p = p > kLowestPosition ? p : kLowestPosition;
    p = p < highest ? p : highest;
    const int32_t k = static_cast<int32_t>(p);
    slots.fraction[i] = p - static_cast<float>(k);
    int32_t j0 = k < 0 ? 0 : k;
    int32_t j1 = k < 0 ? 1 : k + 1;
    j0 = j0 < n ? j0 : n - 1;
    j1 = j1 < n ? j1 : n - 1;
    // j and w are below n <= 2^30, so the sums stay inside 32 bits.
    const int32_t r0 = j0 + w + i;
    const int32_t r1 = j1 + w + i;
    slots.first[i] = r0 < n ? r0 : r0 - n;
    slots.second[i] = r1 < n ? r1 : r1 - n;
  }
}

inline float FiniteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

// What goes back into the line: memory times feedback plus input, rounded,
// then the denormal guard (the sum rounded to float before the subtraction).
inline float GuardedSum(float state, double feedback, double input) {
  const float v = static_cast<float>(static_cast<double>(state) * feedback + input);
  return (v + kDenormalGuard) - kDenormalGuard;
}

// The coefficients of the feedback low-pass for one call.
struct LowPass {
  double a;
  double one_minus_a;
};

// The serial part of a chunk: interpolated tap, output, low-pass, feedback
// sum, guard, and the write into slot w[i]. Reads and writes stay in sample
// order, as a tap may read the slot written one sample before. Answers the
// filter memory. The inputs of a sample are read before its output is
// written: the host may hand the same buffer for input and output.
inline float TapChunk(const TapSlots& slots, const float* line_in, float* line_write, const float* input,
                      const float* feedback, float* out, int32_t count, LowPass lp, float state) {
  const float* line = line_in;
  for (int32_t i = 0; i < count; ++i) {
    const double x = input[i];
    const double g = feedback[i];
    const double s0 = line[slots.first[i]];
    const double s1 = line[slots.second[i]];
    const float tap = static_cast<float>(s0 + static_cast<double>(slots.fraction[i]) * (s1 - s0));
    out[i] = tap;
    float next = static_cast<float>(lp.one_minus_a * tap + static_cast<double>(state) * lp.a);
    float v = GuardedSum(next, g, x);
    // A non-finite filter memory makes the sum non-finite too (inf or NaN
    // times the feedback stays non-finite, and so does the sum with the
    // input), so one test of the sum covers both. The rare sample that
    // fails it is redone with the memory's own guard. The test is a branch
    // that is never taken in practice, so it stays off the filter's
    // recurrence, which a select would lengthen.
    if (__builtin_expect(!std::isfinite(v), 0)) {
      next = FiniteOrZero(next);
      v = FiniteOrZero(GuardedSum(next, g, x));
    }
    state = next;
    line_write[i] = v;
  }
  return state;
}

}  // namespace swaytap
