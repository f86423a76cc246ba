// Stillecho's arithmetic helpers: line lengths, the delay conversion and the guards of the feedback loop.
#pragma once

#include <stdint.h>
#include <string.h>

#include <cmath>

namespace stillecho {

// Base line length per "Max Delay(s)" choice (0 to 8), in samples at 48 kHz and below.
constexpr int32_t kBaseLengths[] = {524288, 262144, 131072, 65536, 32768, 16384, 8192, 4096, 1024};
constexpr int32_t kChoiceCount = 9;

// The single-precision 1.0e-18 whose subtraction and addition (in double)
// flush feedback values too small to matter to exactly 0.
constexpr float kDenormalGuard = 1.0e-18f;

// Line length for a choice at a sample rate: the base length, doubled above
// 48 kHz, 96 kHz and 192 kHz. A choice outside the list is clamped to it, so
// that no value reaching the pin indexes past the table.
inline int32_t LineLength(int32_t choice, float sample_rate) {
  if (choice < 0) choice = 0;
  if (choice >= kChoiceCount) choice = kChoiceCount - 1;
  int32_t length = kBaseLengths[choice];
  if (sample_rate > 48000.0f) length *= 2;
  if (sample_rate > 96000.0f) length *= 2;
  if (sample_rate > 192000.0f) length *= 2;
  return length;
}

// The delay in samples for a "Delay_Time" sample: the product in double,
// truncated toward zero. NaN counts as 0 and products beyond the 32-bit range
// are limited to it, so the conversion is always defined.
inline int32_t DelayInSamples(float time, float samples_per_unit) {
  const double product = static_cast<double>(time) * static_cast<double>(samples_per_unit);
  if (std::isnan(product)) return 0;
  if (product >= 2147483647.0) return INT32_MAX;
  if (product <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(product);
}

// A value to be kept in the loop: non-finite values (an overflowing echo, a
// NaN input) become 0, so the loop clears itself instead of holding them.
inline bool IsFinite(float v) {
  uint32_t bits;
  memcpy(&bits, &v, sizeof bits);
  return (bits & 0x7F800000u) != 0x7F800000u;
}

inline float FiniteOrZero(float v) { return IsFinite(v) ? v : 0.0f; }

inline double FiniteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace stillecho
