// Test signals: a repeatable noise and the non-finite samples, the same in every module test.
#pragma once

#include <cstdint>
#include <limits>

namespace tqtest {

// The next sample of a repeatable noise in [-1, 1): a linear congruential
// generator whose state the caller keeps (any seed will do).
inline float Noise(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<float>(static_cast<int32_t>(state)) / 2147483648.0f;
}

inline float Nan() { return std::numeric_limits<float>::quiet_NaN(); }
inline float Inf() { return std::numeric_limits<float>::infinity(); }

}  // namespace tqtest
