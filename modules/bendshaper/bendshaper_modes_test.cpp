// Bendshaper's twenty warp modes through the host: sample points, the formulas in double precision, W = 0, symmetry, and the three warping paths.
#include <vector>

#include "bendshaper_fixture.h"

namespace bendshaper_test {
namespace {

class BendshaperModes : public BendshaperFixture {
 protected:
  // f(P, W) through process_warp_streaming: every input streams, the gain
  // buffer holds `gain`, so P = x × gain.
  std::vector<float> RunStreaming(int mode, const std::vector<float>& x, const std::vector<float>& w,
                                  float gain = 1.0f) {
    // All three inputs are reported streaming at open, so the per-sample gain and warp buffers
    // drive every output.
    auto instance = Open(mode, {kSignal, kGain, kWarp});
    std::vector<float> out;
    const int block = instance->config().block_size;
    // The input is cut into calls of at most one block size. With a block of 64, 100 samples run
    // as 64 and then 36.
    for (size_t done = 0; done < x.size(); done += block) {
      const int n = static_cast<int>(std::min<size_t>(block, x.size() - done));
      instance->fill(kGain, gain);
      for (int i = 0; i < n; ++i) {
        instance->buffer(kSignal)[i] = x[done + i];
        instance->buffer(kWarp)[i] = w[done + i];
      }
      instance->process_block(n);
      out.insert(out.end(), instance->buffer(kOut), instance->buffer(kOut) + n);
    }
    // Any host-rule violation logged during the run fails the calling test.
    EXPECT_TRUE(instance->violations().empty());
    return out;
  }

  // f(x × gain, w) with the gain and the warp depth static: process_warp_unity
  // for a gain of 1, else process_warp_static.
  std::vector<float> RunStatic(int mode, const std::vector<float>& x, float w, float gain) {
    // Only the signal streams. Gain and warp are filled before the first block, so the reports at
    // clock 0 read them as static values.
    auto instance = Open(mode, {kSignal});
    instance->fill(kGain, gain);
    instance->fill(kWarp, w);
    std::vector<float> out;
    const int block = instance->config().block_size;
    for (size_t done = 0; done < x.size(); done += block) {
      const int n = static_cast<int>(std::min<size_t>(block, x.size() - done));
      for (int i = 0; i < n; ++i) instance->buffer(kSignal)[i] = x[done + i];
      instance->process_block(n);
      out.insert(out.end(), instance->buffer(kOut), instance->buffer(kOut) + n);
    }
    // The signal streams, so the output must still be reported ST_STREAMING although gain and warp
    // are static.
    EXPECT_EQ(instance->checks()->reports().back().status, ST_STREAMING);
    EXPECT_TRUE(instance->violations().empty());
    return out;
  }
};

// A spread of P: both zeros, tiny values, the modes' fixed points and values
// well beyond full scale.
const std::vector<float>& SpreadOfP() {
  // The list is built once. Each magnitude is pushed together with its negation, giving 38 values
  // that include +0 and -0.
  static const std::vector<float> values = [] {
    const float magnitudes[] = {0.0f,   1e-30f, 1e-7f,   0.01f, 0.1f,    0.123456f, 0.25f, 1.0f / 3.0f,
                                0.4155f, 0.5f,  0.61803f, 0.7f, 0.99999f, 1.0f,     1.25f, 1.5845f,
                                2.0f,   3.7f,   10.0f};
    std::vector<float> v;
    for (float m : magnitudes) {
      v.push_back(m);
      v.push_back(-m);
    }
    return v;
  }();
  return values;
}

// 15 depths, with both signed zeros, small and fractional depths, and depths well past ±10.
const std::vector<float>& SpreadOfW() {
  static const std::vector<float> values = {-25.0f, -10.0f, -7.3f, -1.0f, -0.5f, -1e-3f, -0.0f,
                                            0.0f,   1e-3f,  0.37f, 1.0f,  2.0f,  5.5f,   10.0f, 20.0f};
  return values;
}

// Exact expected outputs of one mode at the four (P, W) pairs built from p and w below.
struct SamplePoints {
  int mode;
  float at[4];  // (0.5, 1), (-0.5, 1), (0.25, 2), (1, 10)
};

TEST_F(BendshaperModes, MatchTheFourSamplePointsOfEveryMode) {
  const SamplePoints table[kModeCount] = {
      {0, {0.5f, -0.5f, 0.375f, -19.0f}},
      {1, {0.125f, -0.125f, 0.34375f, -59.0f}},
      {2, {0.59375f, -0.34375f, 0.279296875f, 1.0f}},
      {3, {0.5f, -0.5f, 0.373046875f, -27.125f}},
      {4, {0.4296875f, -0.4296875f, 0.335449219f, -19.0f}},
      {5, {0.59375f, -0.59375f, 0.279296875f, 1.0f}},
      {6, {0.5f, -0.5f, 0.373046875f, -27.125f}},
      {7, {0.375f, -0.375f, 0.0625f, 1.0f}},
      {8, {0.524999976f, -0.574999988f, 0.287499994f, 1.0f}},
      {9, {0.550000012f, -0.449999988f, 0.300000012f, 2.0f}},
      {10, {0.5f, -0.5f, 0.300000012f, 0.5f}},
      {11, {0.5f, -0.5f, 0.300000012f, 0.5f}},
      {12, {0.5f, -0.5f, 0.375f, 11.0f}},
      {13, {0.5f, -0.5f, 0.375f, -4.0f}},
      {14, {0.5f, -0.5f, 0.3125f, 6.0f}},
      {15, {0.534375012f, -0.534375012f, 0.3515625f, 0.5f}},
      {16, {0.541796863f, -0.541796863f, 0.387158215f, 0.5f}},
      {17, {0.507656276f, -0.507656276f, 0.31640625f, 0.25f}},
      {18, {0.514707029f, -0.514707029f, 0.348442376f, 0.25f}},
      {19, {0.485156238f, -0.485156238f, 0.290087879f, -1.49011612e-08f}},
  };
  // The default gain is 1, so P equals these signal values.
  const std::vector<float> p = {0.5f, -0.5f, 0.25f, 1.0f};
  const std::vector<float> w = {1.0f, 1.0f, 2.0f, 10.0f};
  for (const SamplePoints& row : table) {
    const std::vector<float> out = RunStreaming(row.mode, p, w);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(out[k], row.at[k]) << ModeName(row.mode) << " at P = " << p[k] << ", W = " << w[k];
    }
  }
}

TEST_F(BendshaperModes, LOpensAStepAtBothZeros) {
  // Mode 11 is "L". The sign of a zero P picks the side of the step: +0 gives +0.05 and -0 gives
  // -0.05.
  const std::vector<float> out = RunStreaming(11, {0.0f, -0.0f}, {1.0f, 1.0f});
  EXPECT_EQ(out[0], 0.0500000007f);
  EXPECT_EQ(out[1], -0.0500000007f);
}

TEST_F(BendshaperModes, FollowTheirFormulasWithinOneUlp) {
  // Every P is paired with every W: 15 × 38 = 570 samples, run through one instance per mode.
  std::vector<float> x, w;
  for (float wv : SpreadOfW()) {
    for (float pv : SpreadOfP()) {
      x.push_back(pv);
      w.push_back(wv);
    }
  }
  for (int mode = 0; mode < kModeCount; ++mode) {
    const std::vector<float> out = RunStreaming(mode, x, w);
    for (size_t k = 0; k < x.size(); ++k) {
      EXPECT_TRUE(WithinOneUlp(out[k], Reference(mode, x[k], w[k])))
          << ModeName(mode) << " at P = " << x[k] << ", W = " << w[k];
    }
  }
}

TEST_F(BendshaperModes, ZeroWarpReturnsP) {
  const std::vector<float>& x = SpreadOfP();
  // EXPECT_EQ treats -0 and +0 as equal, so this test does not check the sign of a zero output.
  for (float zero : {0.0f, -0.0f}) {
    const std::vector<float> w(x.size(), zero);
    for (int mode = 0; mode < kModeCount; ++mode) {
      const std::vector<float> out = RunStreaming(mode, x, w);
      for (size_t k = 0; k < x.size(); ++k) EXPECT_EQ(out[k], x[k]) << ModeName(mode) << " at P = " << x[k];
    }
  }
}

TEST_F(BendshaperModes, OddModesAreOdd) {
  // C, D, E, G, I, J and K are left out of this list.
  const int odd[] = {0, 1, 5, 7, 11, 12, 13, 14, 15, 16, 17, 18, 19};  // A B F H L M N O P1 P2 Q1 Q2 R
  std::vector<float> x, negated, w;
  for (float wv : SpreadOfW()) {
    for (float pv : SpreadOfP()) {
      x.push_back(pv);
      negated.push_back(-pv);
      w.push_back(wv);
    }
  }
  for (int mode : odd) {
    const std::vector<float> out = RunStreaming(mode, x, w);
    const std::vector<float> mirrored = RunStreaming(mode, negated, w);
    for (size_t k = 0; k < x.size(); ++k) {
      EXPECT_EQ(mirrored[k], -out[k]) << ModeName(mode) << " at P = " << x[k] << ", W = " << w[k];
    }
  }
}

TEST_F(BendshaperModes, StreamingAndStaticPathsAgreeBitForBit) {
  const std::vector<float>& x = SpreadOfP();
  for (int mode = 0; mode < kModeCount; ++mode) {
    for (float wv : SpreadOfW()) {
      // The comparison is also true for -0.0, so both signed zeros are skipped.
      if (wv == 0.0f) continue;  // a static zero warp skips the transfer function
      const std::vector<float> w(x.size(), wv);
      // A gain of 1 goes through process_warp_unity on the static side, while 0.5 and 1.75 go
      // through process_warp_static.
      for (float gain : {1.0f, 0.5f, 1.75f}) {
        const std::vector<float> streaming = RunStreaming(mode, x, w, gain);
        const std::vector<float> fixed = RunStatic(mode, x, wv, gain);
        for (size_t k = 0; k < x.size(); ++k) {
          // OrderedBits maps both zeros to 0, which is why the sign of the result is compared
          // separately on the next check.
          EXPECT_EQ(OrderedBits(streaming[k]), OrderedBits(fixed[k]))
              << ModeName(mode) << " at x = " << x[k] << ", gain = " << gain << ", W = " << wv;
          EXPECT_EQ(std::signbit(streaming[k]), std::signbit(fixed[k]));
        }
      }
    }
  }
}

}  // namespace
}  // namespace bendshaper_test
