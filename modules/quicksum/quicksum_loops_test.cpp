// Quicksum's mixing loop: both forms give the bits of the reference average, whatever the length and alignment.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "mix.h"
#include "reference.h"
#include "tqtest/bits.h"

namespace {

using tqtest::Bits;
using tqtest::FromBits;

// Inputs that reach every corner of the conversion: random bit patterns
// (NaNs, infinities and subnormals among them) and the values at the edges.
std::vector<float> Inputs(uint32_t seed, size_t n) {
  // About one sample in four is drawn from these edge values; the rest are raw 32-bit patterns, so
  // the reference's double sum meets both zeros, overflowing pairs and NaN operands.
  const float edges[] = {0.0f, -0.0f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(), 1.0f, -1.0f};
  // A seed derived from the length and offset makes every case reproduce the same inputs on every
  // run.
  std::mt19937 rng(seed);
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = (rng() % 4 == 0) ? edges[rng() % (sizeof edges / sizeof edges[0])] : FromBits(static_cast<uint32_t>(rng()));
  }
  return v;
}

typedef void (*MixForm)(const float*, const float*, float*, int32_t);

void ExpectAverageOfEverySample(MixForm mix) {
  // Shifting all three pointers by 0 to 3 elements runs the loop from four different element
  // alignments. Lengths just around 4, 8 and 32 exercise whole steps plus every remainder.
  for (int32_t offset : {0, 1, 2, 3}) {
    for (int32_t n : {0, 1, 3, 4, 5, 7, 8, 9, 31, 64, 67, 1024}) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << ", " << n << " samples");
      const std::vector<float> a = Inputs(static_cast<uint32_t>(7 * n + offset), n + 4);
      const std::vector<float> b = Inputs(static_cast<uint32_t>(11 * n + offset + 1), n + 4);
      // Every slot starts with a marker pattern. The checks after the mix prove that nothing
      // before offset or at or past offset + n was written.
      std::vector<float> out(n + 8, FromBits(0x7FC0DEADu));
      mix(a.data() + offset, b.data() + offset, out.data() + offset, n);
      for (int32_t i = 0; i < n; ++i) {
        const float expected = quicksum_reference::Average(a[offset + i], b[offset + i]);
        // A NaN is unequal to itself, so for NaN results only NaN-ness is checked, not the payload
        // bits.
        if (expected != expected) {
          EXPECT_NE(out[offset + i], out[offset + i]) << i;
        } else {
          EXPECT_EQ(Bits(out[offset + i]), Bits(expected)) << i;
        }
      }
      for (int32_t i = 0; i < offset; ++i) EXPECT_EQ(Bits(out[i]), 0x7FC0DEADu);
      for (size_t i = offset + n; i < out.size(); ++i) EXPECT_EQ(Bits(out[i]), 0x7FC0DEADu);
    }
  }
}

TEST(QuicksumLoops, PlainFormGivesTheAverageOfEverySample) { ExpectAverageOfEverySample(&quicksum::Mix); }

TEST(QuicksumLoops, WideFormGivesTheAverageOfEverySample) {
  // The test is skipped rather than failed when the build or the processor has no wide form.
  if (!TQCanRunWide()) GTEST_SKIP() << "no AVX2 form on this processor or target";
  ExpectAverageOfEverySample(&quicksum::MixWide);
}

}  // namespace
