// Bit patterns of samples, for tests that compare output exactly.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tqtest {

inline uint32_t Bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

inline bool SameBits(float a, float b) { return Bits(a) == Bits(b); }

inline float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Expects `actual` to hold the bits of `expected`, sample by sample; where
// `expected` is a NaN any NaN will do, as its payload is not specified.
inline void ExpectSameSamples(const std::vector<float>& actual, const std::vector<float>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    if (expected[i] != expected[i]) {
      EXPECT_NE(actual[i], actual[i]) << "sample " << i;
    } else {
      EXPECT_EQ(Bits(actual[i]), Bits(expected[i])) << "sample " << i << ": " << actual[i] << " vs " << expected[i];
    }
  }
}

}  // namespace tqtest
