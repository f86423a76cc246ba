// The measures of a rendered signal against sums taken here in long double, block by block.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/run_result.h"
#include "tqtest/signals.h"

namespace tqhostcli {
namespace {

const float kNaN = tqtest::Nan();
const float kInf = tqtest::Inf();
constexpr float kSmallestSubnormal = std::numeric_limits<float>::denorm_min();
constexpr float kSubnormal = kSmallestSubnormal * 3.0f;
constexpr float kMin = std::numeric_limits<float>::min();  // the smallest normal
constexpr float kMax = std::numeric_limits<float>::max();

// 64 samples k/64 - 0.5, exact in binary, so that every order of summing gives the same sums.
std::vector<float> Ladder() {
  std::vector<float> v;
  for (int k = 0; k < 64; ++k) v.push_back(static_cast<float>(k) / 64.0f - 0.5f);
  return v;
}

// Blocks of odd lengths, so that the four-lane path and its tail both run; an
// unusual sample in a block, in any lane or in the tail, sends that block
// down the sample-by-sample path.
TEST(Stats, MatchSumsTakenSampleBySample) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> blocks;
    int64_t nan, inf, denormal, first_nonfinite;
  };
  const Case cases[] = {
      {"ordinary", {{0.5f, -0.25f, 0.125f, 1.0f, -1.5f, 0.0f, 0.75f}, {0.3f, -0.6f, 0.9f}}, 0, 0, 0, -1},
      {"NaN in the second block", {{0.5f, -0.25f, 0.125f, 1.0f, 0.1f}, {0.2f, 0.3f, kNaN, -0.4f}}, 1, 0, 0, 7},
      {"infinity first", {{-kInf, 0.5f, 0.25f, 0.1f}, {kInf, 0.1f}}, 0, 2, 0, 0},
      {"subnormal", {{0.5f, kSubnormal, -0.5f, 0.25f, 0.125f, 0.0625f}}, 0, 0, 1, -1},
      {"silence", {{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}}, 0, 0, 0, -1},
      {"NaN in the last lane", {{0.1f, 0.2f, 0.3f, -kNaN, 0.5f}}, 1, 0, 0, 3},
      {"subnormal in the tail", {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, -kSubnormal}}, 0, 0, 1, -1},
      {"many groups", {Ladder(), Ladder()}, 0, 0, 0, -1},
      {"peak in the third lane", {{0.1f, 0.2f, -0.9f, 0.3f, 0.1f}}, 0, 0, 0, -1},
      {"infinities of both signs in one group", {{0.5f, kInf, -kInf, 0.25f, 0.1f}}, 0, 2, 0, 1},
      {"NaN beside an infinity", {{0.5f, kNaN, 0.25f, kInf}}, 1, 1, 0, 1},
      {"largest and smallest normals", {{kMax, kMin, -kMax, -kMin}}, 0, 0, 0, -1},
      {"the largest subnormal", {{0.1f, kMin - kSmallestSubnormal, 0.3f, 0.4f}}, 0, 0, 1, -1},
  };
  for (const Case& c : cases) {
    Stats stats;
    long double sum = 0.0L, squares = 0.0L, peak = 0.0L;
    int64_t finite = 0;
    for (const std::vector<float>& block : c.blocks) {
      stats.Add(block.data(), static_cast<int32_t>(block.size()));
      for (float x : block) {
        if (!std::isfinite(x)) continue;
        sum += x;
        squares += static_cast<long double>(x) * x;
        peak = std::max(peak, std::fabs(static_cast<long double>(x)));
        ++finite;
      }
    }
    EXPECT_EQ(stats.count, finite) << c.name;
    EXPECT_EQ(stats.nan, c.nan) << c.name;
    EXPECT_EQ(stats.inf, c.inf) << c.name;
    EXPECT_EQ(stats.denormal, c.denormal) << c.name;
    EXPECT_EQ(stats.first_nonfinite, c.first_nonfinite) << c.name;
    EXPECT_EQ(stats.peak, static_cast<double>(peak)) << c.name;
    EXPECT_NEAR(stats.sum, static_cast<double>(sum), 1e-15) << c.name;
    EXPECT_NEAR(stats.sum_squares, static_cast<double>(squares), 1e-15) << c.name;
  }
}

}  // namespace
}  // namespace tqhostcli
