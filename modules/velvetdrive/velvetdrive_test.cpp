// Velvetdrive through the host library: description, pins, the table curve to the bit, status and sleep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <xmmintrin.h>

#include "reference.h"
#include "tqhost/allocations.h"
#include "tqhost/instance.h"
#include "tqtest/bits.h"
#include "tqtest/module_test.h"
#include "tqtest/pin_table.h"
#include "tqtest/sleep.h"

#if !defined(_WIN32)
namespace {
// The size of the module's table, whose allocation a test makes fail.
constexpr std::size_t kTableBytes = 1025 * sizeof(float);
}  // namespace
#endif

namespace {

constexpr int32_t kSignal = 0;
constexpr int32_t kShape = 1;
constexpr int32_t kLimit = 2;
constexpr int32_t kOut = 3;

using tqtest::Bits;
using tqtest::SleepingCall;

using velvetdrive_reference::Output;
using velvetdrive_reference::Table;

class VelvetdriveTest : public tqtest::ModuleTest {
 protected:
  VelvetdriveTest() : ModuleTest("velvetdrive") {}
  // An open instance whose inputs arrive at clock 0 with the given statuses.
  std::unique_ptr<tqhostlib::Instance> Open(std::vector<int32_t> statuses,
                                         tqhostlib::InstanceConfig config = {}) {
    std::vector<tqtest::PinStatus> initial;
    for (size_t p = 0; p < statuses.size(); ++p) initial.push_back({int32_t(p), statuses[p]});
    return ModuleTest::Open(initial, {}, config);
  }
  // Runs one block of the given samples and checks every output to the bit.
  void ExpectBlock(tqhostlib::Instance& instance, const std::vector<float>& x,
                   const std::vector<float>& k, const std::vector<float>& m) {
    const int32_t n = static_cast<int32_t>(x.size());
    for (int32_t i = 0; i < n; ++i) {
      instance.buffer(kSignal)[i] = x[i];
      instance.buffer(kShape)[i] = k[i];
      instance.buffer(kLimit)[i] = m[i];
    }
    instance.process_block(n);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(Bits(instance.buffer(kOut)[i]), Bits(Output(x[i], k[i], m[i])))
          << "x " << x[i] << " k " << k[i] << " m " << m[i] << " got " << instance.buffer(kOut)[i];
    }
  }
};

// The reference table itself: its FNV-1a hash over the entries' bit patterns
// was worked out with 60-digit decimal arithmetic (tanh rounded to double,
// then to float), so a target whose tanh rounds an entry differently fails.
TEST_F(VelvetdriveTest, ReferenceTableIsTheRoundedTanh) {
  uint32_t hash = 0x811C9DC5u;
  for (float v : Table()) {
    const uint32_t b = Bits(v);
    for (int s = 0; s < 32; s += 8) hash = (hash ^ ((b >> s) & 0xFFu)) * 16777619u;
  }
  EXPECT_EQ(hash, 0xC21C3115u);
  EXPECT_EQ(Table()[0], -1.0f);
  EXPECT_EQ(Table()[1], -1.0f);
  EXPECT_EQ(Table()[512], 0.0f);
  EXPECT_EQ(Table()[1023], 1.0f);
  EXPECT_EQ(Table()[1024], 1.0f);
}

// At the grid points (fraction 0) the output is the entry itself, times 1.
TEST_F(VelvetdriveTest, EveryTableEntryToTheBit) {
  auto instance = Open({ST_STREAMING, ST_STATIC, ST_STATIC});
  const int32_t block = instance->config().block_size;
  instance->fill(kShape, 1.0f);
  instance->fill(kLimit, 1.0f);
  for (int base = 0; base < 1025; base += block) {
    const int n = std::min(block, 1025 - base);
    for (int i = 0; i < n; ++i) instance->buffer(kSignal)[i] = -1.0f + static_cast<float>(base + i) / 512.0f;
    instance->process_block(n);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(Bits(instance->buffer(kOut)[i]), Bits(Table()[base + i])) << "entry " << base + i;
    }
  }
  EXPECT_TRUE(instance->violations().empty());
}

TEST_F(VelvetdriveTest, DescribesItself) {
  auto get = library->get_module_properties();
  TQModuleProperties props;
  std::memset(&props, 0, sizeof props);
  EXPECT_EQ(get(1, &props), 0);
  EXPECT_EQ(props.sdk_version, 2230);
  EXPECT_EQ(props.name, nullptr);
  EXPECT_EQ(get(0, &props), 1);
  EXPECT_STREQ(props.name, "Velvetdrive");
  EXPECT_STREQ(props.id, "quorvel Velvetdrive 1.2+");
  ASSERT_NE(props.about, nullptr);
  EXPECT_NE(std::strstr(props.about, "1.2"), nullptr);
  EXPECT_NE(std::strchr(props.about, '\n'), nullptr);
  EXPECT_EQ(props.reserved[0], 0);
  EXPECT_EQ(props.reserved[1], 0);
  auto make = library->make_module();
  EXPECT_EQ(make(0, 2, &tqhostlib::Instance::HostCallback, 0), nullptr);
  EXPECT_EQ(make(1, 1, &tqhostlib::Instance::HostCallback, 0), nullptr);
  // An instance that was never opened has no table and closes cleanly.
  auto unopened = Create();
  ASSERT_NE(unopened, nullptr);
  unopened->close();
  EXPECT_TRUE(unopened->violations().empty());
}

TEST_F(VelvetdriveTest, PinTable) {
  auto instance = Create();
  ASSERT_NE(instance, nullptr);
  // Asked into a cleared record: unused fields stay 0.
  tqtest::ExpectPinRecords(*instance,
                           {
                               // name         direction  datatype    default  extra
                               {"Signal In",   DR_IN,     DT_FSAMPLE, "0",     nullptr},
                               {"Shape",       DR_IN,     DT_FSAMPLE, "5",     nullptr},
                               {"Limit",       DR_IN,     DT_FSAMPLE, "5",     nullptr},
                               {"Signal Out",  DR_OUT,    DT_FSAMPLE, "0",     nullptr},
                           },
                           0, tqtest::UnusedFields::kZeroed);
  tqtest::ExpectRefusedPinIndices(*instance, {4, -1});
}

// The stated examples, then drives that leave the table or the integer
// range, infinities and NaNs: the ends give exactly -m or +m, a NaN gives 0.
TEST_F(VelvetdriveTest, StatedValuesAndDrivesBeyondTheTable) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float m = 0.75f;
  struct Case { float x, k; float expected; };
  const Case cases[] = {
      {0.0f, 1.0f, 0.0f},
      {-1.0f, 1.0f, -m},
      {1.0f, 1.0f, m},
      {3.0f, 1.0f, m},              // u = 2048
      {-1.5f, 2.0f, -m},
      {1e30f, 1e30f, m},            // u overflows float
      {-3e38f, 3e38f, -m},
      {4194303.0f, 1.0f, m},        // u = 2^31, just outside the integer range
      {-4194303.0f, 1.0f, -m},
      {8388608.0f, 1.0f, m},
      {inf, 1.0f, m},
      {1.0f, -inf, -m},
      {-inf, 0.5f, -m},
      {nan, 1.0f, 0.0f},
      {1.0f, nan, 0.0f},
      {inf, 0.0f, 0.0f},            // 0 x inf is NaN
      {1.0000001f, 1.0f, m},
      {-1.0000001f, 1.0f, -m},
  };
  auto instance = Open({ST_STREAMING, ST_STREAMING, ST_STREAMING});
  const int n = sizeof cases / sizeof cases[0];
  // Spread over a whole block, so that both the vector body and the
  // remainder of the loops see them.
  const int32_t block = instance->config().block_size;
  for (int offset : {0, 1, 3, block - n}) {
    instance->fill(kSignal, 0.0f);
    instance->fill(kLimit, m);
    for (int i = 0; i < n; ++i) {
      instance->buffer(kSignal)[offset + i] = cases[i].x;
      instance->buffer(kShape)[offset + i] = cases[i].k;
    }
    instance->process_block(block);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(Bits(instance->buffer(kOut)[offset + i]), Bits(cases[i].expected))
          << "x " << cases[i].x << " k " << cases[i].k << " offset " << offset;
    }
  }
  // k x = 0.5: u = 768, m tanh(5) through the table.
  instance->fill(kShape, 0.5f);
  instance->fill(kSignal, 1.0f);
  instance->fill(kLimit, 2.0f);
  instance->process_block(4);
  EXPECT_EQ(instance->buffer(kOut)[0], static_cast<float>(2.0 * Table()[768]));
  EXPECT_NEAR(instance->buffer(kOut)[0] / 2.0, 0.99991, 1e-5);
  // u = 700.25: a quarter of the way from entry 700 to entry 701.
  instance->fill(kShape, 1.0f);
  instance->fill(kSignal, 0.36767578125f);
  instance->fill(kLimit, 1.0f);
  instance->process_block(4);
  const double t700 = Table()[700], t701 = Table()[701];
  EXPECT_EQ(instance->buffer(kOut)[0], static_cast<float>(t700 + 0.25 * (t701 - t700)));
  EXPECT_TRUE(instance->violations().empty());
}

// A pseudo-random sweep through and past the table, with block size and
// sample rate varied, to the bit.
TEST_F(VelvetdriveTest, SweepToTheBit) {
  uint32_t seed = 12345u;
  auto next = [&seed](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  };
  struct Config { int32_t block; float rate; };
  for (Config c : {Config{64, 44100.0f}, Config{1, 48000.0f}, Config{7, 96000.0f},
                   Config{100, 22050.0f}, Config{1024, 192000.0f}}) {
    SCOPED_TRACE(c.block);
    tqhostlib::InstanceConfig config;
    config.block_size = c.block;
    config.sample_rate = c.rate;
    auto instance = Open({ST_STREAMING, ST_STATIC, ST_STATIC}, config);
    for (int b = 0; b < 4096 / c.block + 1; ++b) {
      std::vector<float> x(c.block), k(c.block), m(c.block);
      for (int32_t i = 0; i < c.block; ++i) {
        x[i] = next(-1.3f, 1.3f);
        k[i] = (i % 5 == 0) ? 1.0f : next(-2.0f, 2.0f);
        m[i] = next(-1.0f, 1.0f);
      }
      // Exact grid points of the table.
      if (c.block > 3) {
        x[1] = -1.0f + static_cast<float>(b % 1025) / 512.0f;
        k[1] = 1.0f;
      }
      ExpectBlock(*instance, x, k, m);
      if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(instance->violations().empty());
  }
}

// Each notification transmits the largest status of the three inputs at the
// notification's clock; a one-off status counts only in its own notification.
TEST_F(VelvetdriveTest, TransmitsTheLargestInputStatus) {
  const std::vector<std::vector<int32_t>> cases = {
      {ST_STATIC, ST_STREAMING, ST_STATIC},
      {ST_STATIC, ST_STATIC, ST_STATIC},
      {ST_ONE_OFF, ST_STATIC, ST_STATIC},
      {ST_STATIC, ST_ONE_OFF, ST_STREAMING},
      {ST_STREAMING, ST_ONE_OFF, ST_STATIC},
      {ST_STATIC, ST_STATIC, ST_ONE_OFF},
  };
  for (bool reverse : {false, true}) {
    for (const auto& statuses : cases) {
      SCOPED_TRACE(testing::Message() << statuses[0] << statuses[1] << statuses[2] << reverse);
      tqhostlib::InstanceConfig config;
      config.reverse_initial_reports = reverse;
      auto instance = Open(statuses, config);
      const uintptr_t at_open = instance->process_function();
      instance->checks()->clear_logs();
      instance->run(64);
      int32_t known[3] = {ST_STATIC, ST_STATIC, ST_STATIC};
      std::vector<int32_t> expected;
      for (int q = 0; q < 3; ++q) {
        const int p = reverse ? 2 - q : q;
        known[p] = statuses[p];
        expected.push_back(std::max(known[0], std::max(known[1], known[2])));
        if (known[p] == ST_ONE_OFF) known[p] = ST_STATIC;
      }
      ASSERT_EQ(instance->checks()->reports().size(), 3u);
      for (int q = 0; q < 3; ++q) {
        EXPECT_EQ(instance->checks()->reports()[q].pin, kOut);
        EXPECT_EQ(instance->checks()->reports()[q].clock, 0u);
        EXPECT_EQ(instance->checks()->reports()[q].status, expected[q]) << q;
      }
      const bool streaming = expected.back() == ST_STREAMING;
      EXPECT_EQ(instance->process_function() == at_open, streaming);
      EXPECT_EQ(instance->checks()->sleep_requests(), streaming ? 0 : 1);
      // A later status change is transmitted at its own clock.
      instance->checks()->clear_logs();
      instance->post_status(100, kLimit, ST_STREAMING);
      instance->run(64);
      ASSERT_EQ(instance->checks()->reports().size(), 1u);
      EXPECT_EQ(instance->checks()->reports()[0].clock, 100u);
      EXPECT_EQ(instance->checks()->reports()[0].status, ST_STREAMING);
      EXPECT_EQ(instance->process_function(), at_open);
      EXPECT_TRUE(instance->violations().empty());
    }
  }
}

// Once no input streams, one block size of samples is produced and the sleep
// request comes in the call that completes it, however events cut the blocks.
TEST_F(VelvetdriveTest, SleepsOneBlockSizeAfterSettling) {
  struct Case { int32_t block; float rate; uint32_t settle; std::vector<uint32_t> cuts; };
  const Case cases[] = {
      {64, 44100.0f, 64, {}},
      {64, 48000.0f, 100, {130, 131, 163, 164}},
      {64, 22050.0f, 100, {101, 150, 170, 190}},
      {1, 44100.0f, 5, {}},
      {7, 96000.0f, 10, {12, 16}},
      {100, 44100.0f, 250, {260, 349, 350}},
      {1024, 44100.0f, 3000, {3500, 4023, 4024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.block << " settle " << c.settle);
    tqhostlib::InstanceConfig config;
    config.block_size = c.block;
    config.sample_rate = c.rate;
    auto instance = Open({ST_STATIC, ST_STREAMING, ST_STATIC}, config);
    instance->fill(kSignal, 0.1f);
    instance->fill(kShape, 3.0f);
    instance->fill(kLimit, 0.5f);
    instance->post_status(c.settle, kShape, ST_STATIC);
    for (uint32_t cut : c.cuts) {
      TQEvent e{};
      e.time_stamp = cut;
      e.event_type = EV_DATA;  // ignored by the module; only cuts the block
      instance->post_event(e);
    }
    instance->run(c.settle);
    EXPECT_EQ(instance->checks()->sleep_requests(), 0);
    const uintptr_t streaming_function = instance->process_function();
    instance->checks()->clear_logs();
    instance->run(4 * static_cast<int64_t>(c.block) + 4096);
    ASSERT_EQ(instance->checks()->reports().size(), 1u);
    EXPECT_EQ(instance->checks()->reports()[0].status, ST_STATIC);
    EXPECT_EQ(instance->checks()->reports()[0].clock, c.settle);

    const uint32_t last = c.settle + static_cast<uint32_t>(c.block) - 1;  // last counted sample
    const tqhostlib::ProcessCall* call = SleepingCall(*instance);
    ASSERT_NE(call, nullptr);
    EXPECT_LE(call->clock, last);
    EXPECT_GT(call->clock + static_cast<uint32_t>(call->count), last);
    EXPECT_NE(call->function, streaming_function);
    int later_cuts = 0;
    for (uint32_t cut : c.cuts) later_cuts += cut >= call->clock + static_cast<uint32_t>(call->count);
    EXPECT_EQ(instance->checks()->sleep_requests(), 1 + later_cuts);
    for (const auto& p : instance->checks()->process_calls()) EXPECT_EQ(p.function, call->function);
    EXPECT_TRUE(instance->sleeping());
    EXPECT_EQ(Bits(instance->buffer(kOut)[0]), Bits(Output(0.1f, 3.0f, 0.5f)));
    EXPECT_TRUE(instance->violations().empty());
  }
}

// Counted out, every call asks again, a call of no samples included, until a
// streaming input selects the plain function.
TEST_F(VelvetdriveTest, SleepRequestRepeatsUntilAnInputStreams) {
  auto instance = Open({ST_STATIC, ST_STATIC, ST_STATIC});
  instance->run(64);
  EXPECT_EQ(instance->checks()->sleep_requests(), 1);
  instance->call_process(0, 0);
  instance->call_process(5, 3);
  EXPECT_EQ(instance->checks()->sleep_requests(), 3);
  instance->post_status(instance->clock() + 5, kSignal, ST_STREAMING);
  instance->checks()->clear_logs();
  instance->run(256);
  EXPECT_EQ(instance->checks()->sleep_requests(), 0);
  EXPECT_EQ(instance->checks()->process_function_changes(), 1);
  EXPECT_FALSE(instance->sleeping());
  EXPECT_TRUE(instance->violations().empty());
}

// Puts back the processor's SSE control and status word when it goes.
struct MxcsrRestorer {
  const unsigned int saved = _mm_getcsr();
  ~MxcsrRestorer() { _mm_setcsr(saved); }
};

// A host may run with flush-to-zero or another rounding mode. The module
// keeps the state the host set (no change across any call, and the host's
// own state afterwards) and computes in it: the output bits are those of the
// formula evaluated by the test under the same state, and they differ from
// the round-to-nearest ones somewhere, so the state did take effect.
TEST_F(VelvetdriveTest, KeepsTheHostsFloatingPointControlState) {
  struct Case {
    const char* what;
    unsigned int flush, rounding;
  };
  const Case cases[] = {
      {"flush-to-zero", _MM_FLUSH_ZERO_ON, _MM_ROUND_NEAREST},
      {"round toward zero", _MM_FLUSH_ZERO_OFF, _MM_ROUND_TOWARD_ZERO},
      {"round up", _MM_FLUSH_ZERO_OFF, _MM_ROUND_UP},
      {"round down", _MM_FLUSH_ZERO_OFF, _MM_ROUND_DOWN},
  };
  constexpr int32_t kBlock = 64;
  constexpr int kBlocks = 3;
  uint32_t seed = 4242u;
  auto next = [&seed](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  };
  // Every other limit is so small that the output is subnormal, which
  // flush-to-zero turns into a zero of the same sign.
  std::vector<float> x(kBlock * kBlocks), k(x.size()), m(x.size()), nearest(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = next(-1.3f, 1.3f);
    k[i] = i % 3 == 0 ? 1.0f : next(-2.0f, 2.0f);
    m[i] = i % 2 == 0 ? next(-1.0f, 1.0f) : next(-3e-38f, 3e-38f);
    nearest[i] = Output(x[i], k[i], m[i]);  // also builds the reference table
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MxcsrRestorer restorer;
    auto instance = Open({ST_STREAMING, ST_STATIC, ST_STATIC});
    const unsigned int host_state =
        (restorer.saved & ~(_MM_FLUSH_ZERO_MASK | _MM_ROUND_MASK)) | c.flush | c.rounding;
    _mm_setcsr(host_state);
    int differing = 0;
    for (int b = 0; b < kBlocks; ++b) {
      for (int32_t i = 0; i < kBlock; ++i) {
        instance->buffer(kSignal)[i] = x[b * kBlock + i];
        instance->buffer(kShape)[i] = k[b * kBlock + i];
        instance->buffer(kLimit)[i] = m[b * kBlock + i];
      }
      if (b == 1) instance->post_status(instance->clock() + 20, kShape, ST_STREAMING);
      instance->process_block(kBlock);
      for (int32_t i = 0; i < kBlock; ++i) {
        const size_t n = static_cast<size_t>(b * kBlock + i);
        const float expected = Output(x[n], k[n], m[n]);  // in the host's state
        ASSERT_EQ(Bits(instance->buffer(kOut)[i]), Bits(expected)) << "sample " << n;
        if (Bits(expected) != Bits(nearest[n])) ++differing;
      }
    }
    const unsigned int control_bits = ~0x3Fu;  // the low six bits are sticky flags
    EXPECT_EQ(_mm_getcsr() & control_bits, host_state & control_bits);
    EXPECT_GT(differing, 0);
    EXPECT_TRUE(instance->violations().empty());
  }
}

// A host that keeps fewer pins than described: nothing is transmitted on a
// missing pin, nothing is written without an output, nothing crashes.
TEST_F(VelvetdriveTest, FewerHostPins) {
  ExpectQuietWithFewerHostPins(4);
}

#if !defined(_WIN32)
// Without its table the module writes silence, and still reports and sleeps.
TEST_F(VelvetdriveTest, SilentWithoutItsTable) {
  std::unique_ptr<tqhostlib::Instance> instance;
  {
    // Only that one size fails, and only while the instance opens.
    const tqhostlib::AllocationRefusal refusal(kTableBytes, kTableBytes);
    instance = Open({ST_STREAMING, ST_STATIC, ST_STATIC});
    EXPECT_EQ(refusal.refused(), 1);
  }
  instance->fill(kSignal, 0.3f);
  instance->fill(kOut, 7.0f);
  instance->run(64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(Bits(instance->buffer(kOut)[i]), 0u) << i;
  ASSERT_EQ(instance->checks()->reports().size(), 3u);
  EXPECT_EQ(instance->checks()->reports().back().status, ST_STREAMING);
  instance->post_status(instance->clock(), kSignal, ST_STATIC);
  instance->fill(kOut, 7.0f);
  instance->run(64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(Bits(instance->buffer(kOut)[i]), 0u) << i;
  EXPECT_EQ(instance->checks()->sleep_requests(), 1);
  EXPECT_TRUE(instance->violations().empty());
  // A second instance, allocated normally, is not silent.
  auto other = Open({ST_STREAMING, ST_STATIC, ST_STATIC});
  other->fill(kSignal, 0.3f);
  other->run(64);
  EXPECT_EQ(Bits(other->buffer(kOut)[0]), Bits(Output(0.3f, 0.5f, 0.5f)));
}
#endif

}  // namespace
