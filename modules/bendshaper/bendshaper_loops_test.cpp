// Bendshaper's sample loops: the AVX2 form of every mode gives the bits of the plain form.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "Loops.h"
#include "tqtest/bits.h"

namespace {

// Samples over the modes' whole domain: mostly within +-2, some far beyond,
// and the special values (signed zeros, subnormals, infinities, NaN).
std::vector<float> Samples(uint32_t seed, size_t n) {
  // The mix runs through the special values, very large magnitudes and ordinary magnitudes, so
  // both forms meet NaN, infinities and subnormals mixed in with ordinary input.
  const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -1.0e-40f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), 1.0f, -1.0f, 1.0e30f, -3.0e38f};
  // A fixed seed makes each mode and length see the same samples on every run, so a mismatch can
  // be reproduced.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> near(-2.0f, 2.0f);
  std::uniform_real_distribution<float> far(-1.0e6f, 1.0e6f);
  std::vector<float> v(n);
  for (float& s : v) {
    // Each sample picks one of eight cases: 0 takes a special value (1 in 8), 1 takes a far value
    // (1 in 8), and 2 to 7 take a near value (6 in 8).
    const uint32_t pick = rng() % 8;
    s = pick == 0 ? specials[rng() % (sizeof specials / sizeof specials[0])] : pick == 1 ? far(rng) : near(rng);
  }
  return v;
}

TEST(BendshaperLoops, WideFormsGiveThePlainBitsInEveryMode) {
  if (!TQCanRunWide()) GTEST_SKIP() << "no AVX2 form on this processor or target";
  const double static_gains[] = {0.5, -1.25, 3.0};
  const double static_warps[] = {1.0, -0.37, 10.0, -0.0};
  for (int mode = 0; mode < 20; ++mode) {
    // An AVX2 register holds 8 floats. Lengths 8 and 1024 fill whole registers, 4 fills half of
    // one, and 1, 3, 7 and 61 leave a remainder that the wide form has to handle past its vector
    // loop.
    for (int32_t n : {1, 3, 4, 7, 8, 61, 1024}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << n << " samples");
      // The multipliers 131, 137 and 139 give the three buffers different seeds for the same mode
      // and length. For example, mode 2 with n = 8 gives seeds 270, 282 and 286.
      const std::vector<float> x = Samples(static_cast<uint32_t>(mode * 131 + n), n);
      const std::vector<float> gain = Samples(static_cast<uint32_t>(mode * 137 + n), n);
      const std::vector<float> warp = Samples(static_cast<uint32_t>(mode * 139 + n), n);
      std::vector<float> wide(n), plain(n);
      // The generic lambda takes its Mode type from the argument ForMode passes. Each pair of
      // forms is therefore called with the same template argument.
      bendshaper::ForMode(mode, [&](auto m) {
        using Mode = decltype(m);
        bendshaper::WarpStreamingWide<Mode>(x.data(), gain.data(), warp.data(), wide.data(), n);
        bendshaper::WarpStreaming<Mode>(x.data(), gain.data(), warp.data(), plain.data(), n);
        tqtest::ExpectSameSamples(wide, plain);
        for (double w : static_warps) {
          // Prepare runs once per warp, and its result goes to both forms. Any difference then
          // comes from the loops alone, including for the -0.0 warp.
          const auto fold = Mode::Prepare(w);
          for (double g : static_gains) {
            bendshaper::WarpStaticWide<Mode>(x.data(), g, fold, wide.data(), n);
            bendshaper::WarpStatic<Mode>(x.data(), g, fold, plain.data(), n);
            tqtest::ExpectSameSamples(wide, plain);
          }
          bendshaper::WarpUnityWide<Mode>(x.data(), fold, wide.data(), n);
          bendshaper::WarpUnity<Mode>(x.data(), fold, plain.data(), n);
          tqtest::ExpectSameSamples(wide, plain);
        }
      });
    }
  }
}

}  // namespace
