// Mirrorclip's fold loop: the plain form gives the reference curve's bits and the AVX2 form the plain form's, in both modes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "fold.h"
#include "reference.h"
#include "tqtest/bits.h"

namespace {

// Inputs and gains across the fold's whole domain, special values included.
std::vector<float> Samples(uint32_t seed, size_t n) {
  // The specials are signed zeros, the smallest denormal, both infinities, NaN, the largest float,
  // and 3.8, which lies past the fold's peak.
  const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max(), 3.8f};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> near(-4.0f, 4.0f);
  std::vector<float> v(n);
  // One draw in eight picks a special, and the rest are uniform in [-4, 4). Every value comes from
  // the one seeded generator, so each seed gives the same vector on every run.
  for (float& s : v) s = rng() % 8 == 0 ? specials[rng() % (sizeof specials / sizeof specials[0])] : near(rng);
  return v;
}

// Each mode runs through both forms on identical inputs. The outputs must match bit for bit, NaNs
// included.
template <bool kHalfDrive>
void ExpectWideEqualsPlain(const std::vector<float>& x, const std::vector<float>& g) {
  const int32_t n = static_cast<int32_t>(x.size());
  std::vector<float> wide(x.size()), plain(x.size());
  mirrorclip::FoldStretchWide<kHalfDrive>(x.data(), g.data(), wide.data(), n);
  mirrorclip::FoldStretch<kHalfDrive>(x.data(), g.data(), plain.data(), n);
  tqtest::ExpectSameSamples(wide, plain);
}

TEST(MirrorclipLoops, PlainFormGivesTheReferenceBitsInBothModes) {
  // The sizes cover a single sample, fewer than the four doubles of one AVX2 step, exactly one and
  // two steps, one past a step, an odd tail of 3 after 15 steps, and a long run.
  for (int32_t n : {1, 3, 4, 5, 8, 63, 1024}) {
    SCOPED_TRACE(testing::Message() << n << " samples");
    // Different seed offsets for inputs and gains keep x and g from being the same sequence.
    const std::vector<float> x = Samples(static_cast<uint32_t>(n + 2000), n);
    const std::vector<float> g = Samples(static_cast<uint32_t>(n + 3000), n);
    std::vector<float> out0(x.size()), out6(x.size()), want0(x.size()), want6(x.size());
    mirrorclip::FoldStretch<false>(x.data(), g.data(), out0.data(), n);
    mirrorclip::FoldStretch<true>(x.data(), g.data(), out6.data(), n);
    for (int32_t i = 0; i < n; ++i) {
      want0[i] = mirrorclip_reference::Out0dB(x[i], g[i]);
      want6[i] = mirrorclip_reference::OutMinus6dB(x[i], g[i]);
    }
    tqtest::ExpectSameSamples(out0, want0);
    tqtest::ExpectSameSamples(out6, want6);
  }
}

TEST(MirrorclipLoops, WideFormGivesThePlainBitsInBothModes) {
  // The test skips rather than fails when the processor or build target cannot run the AVX2 form.
  if (!TQCanRunWide()) GTEST_SKIP() << "no AVX2 form on this processor or target";
  for (int32_t n : {1, 3, 4, 5, 8, 63, 1024}) {
    SCOPED_TRACE(testing::Message() << n << " samples");
    // Seeds n and n + 1000 give data that differs from the plain-form test's.
    const std::vector<float> x = Samples(static_cast<uint32_t>(n), n);
    const std::vector<float> g = Samples(static_cast<uint32_t>(n + 1000), n);
    ExpectWideEqualsPlain<false>(x, g);
    ExpectWideEqualsPlain<true>(x, g);
  }
}

}  // namespace
