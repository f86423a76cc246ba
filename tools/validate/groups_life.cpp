// Lifecycle, and rates and blocks: many instances, leaks over cycles, changing rates and block sizes, odd stretches and event times.
#include <algorithm>

#include "groups.h"

// LeakSanitizer's check, present only in sanitizer builds.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace tqvalidate {

namespace {

constexpr float kRates[] = {8000.0f, 11025.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f,
                            176400.0f, 192000.0f, 352800.0f, 384000.0f, 768000.0f, 44100.5f, 12345.678f};
constexpr int32_t kBlocks[] = {1, 2, 10, 17, 64, 256, 1024, 1536, 2027, 4096, 16384};

// Input for block `b` of the interleaved run: the same for every instance.
void FillBlock(CheckedInstance& p, int32_t samples, uint64_t seed, int block) {
  std::mt19937_64 rng(seed * 7919u + static_cast<uint64_t>(block));
  FillSane(p, samples, rng);
}

std::string ManyAtOnce(Context& c, int count) {
  const int32_t block = 64;
  const int blocks = 8;
  const uint64_t seed = c.options.seed;
  // The lone instance's output is the reference.
  std::vector<std::vector<float>> reference;
  {
    CheckedInstance lone(c.library, Config(44100.0f, block));
    lone.Open();
    for (int b = 0; b < blocks; ++b) {
      FillBlock(lone, block, seed, b);
      lone.Block(block, "lone instance");
      reference.push_back(lone.OutputCopy(block));
    }
    if (!lone.ok()) return lone.finding();
  }
  std::vector<std::unique_ptr<CheckedInstance>> instances;
  for (int i = 0; i < count; ++i) {
    instances.push_back(std::make_unique<CheckedInstance>(c.library, Config(44100.0f, block)));
    instances.back()->Open();
  }
  for (int b = 0; b < blocks; ++b) {
    for (int i = 0; i < count; ++i) {
      CheckedInstance& p = *instances[static_cast<size_t>(i)];
      FillBlock(p, block, seed, b);
      p.Block(block, "interleaved instances");
      if (!p.ok()) return p.finding();
      if (p.OutputCopy(block) != reference[static_cast<size_t>(b)]) {
        return "instance " + std::to_string(i) + " of " + std::to_string(count) +
               " differs from a lone instance in block " + std::to_string(b);
      }
    }
  }
  return "";
}

// Calls of the module for no samples: empty stretches at the start and the
// end of the buffers, the first while a status change is due now (a
// single-entry module then only handles it).
void ZeroLengthCalls(CheckedInstance& p, int32_t block, const std::vector<int32_t>& inputs) {
  if (!inputs.empty()) p.instance().post_status(p.instance().clock(), inputs.front(), ST_STREAMING);
  const struct {
    int32_t start;
    const char* context;
  } calls[] = {{0, "zero-length stretch at the start"}, {block, "zero-length stretch at the end"}};
  for (const auto& call : calls) {
    if (!p.ZeroLength(call.start, call.context)) p.Fail(std::string(call.context) + ": the module was not called");
  }
}

// Each cycle frees what it allocated, so the blocks the process holds must
// not grow with the number of cycles. A module that keeps one block per
// instance shows `cycles` more; a quarter of that allows for caches that
// fill late (one per sample rate, say) without missing a leak of every
// fourth instance. LeakSanitizer builds have no counting replacements; they
// check at the end of the group instead.
std::string LeakFinding(Context& c, int64_t growth, int cycles) {
  if (!tqhostlib::AllocationsCounted()) {
    if (!__lsan_do_recoverable_leak_check) c.Skip("leaks", "this build counts no allocations");
    return "";
  }
  if (growth * 4 < cycles) return "";
  return std::to_string(growth) + " block(s) still allocated after " + std::to_string(cycles) +
         " create/open/process/close cycles: the module leaks";
}

}  // namespace

GroupResult LifecycleGroup(Context& c) {
  const int cycles = c.options.quick ? 100 : 1000;
  // Blocks the process holds after the warm-up cycles, which may fill lazy
  // tables of the module, the C++ runtime or the host library once.
  const int warm_up = 8;
  int64_t live_after_warm_up = 0;
  for (int i = 0; i < cycles; ++i) {
    if (i == warm_up) live_after_warm_up = tqhostlib::LiveAllocations();
    const float rate = kRates[c.rng() % std::size(kRates)];
    const int32_t block = kBlocks[c.rng() % 7];  // up to 1536 samples keeps the cycles quick
    CheckedInstance p(c.library, Config(rate, block));
    p.Open();
    for (int b = 0; b < 2; ++b) {
      FillSane(p, block, c.rng);
      p.Block(block, "create/open/process/close cycle");
    }
    p.Close();
    if (!p.ok()) return Result("cycle " + std::to_string(i) + " at " + std::to_string(rate) + " Hz, block " +
                               std::to_string(block) + ": " + p.finding());
  }
  const std::string leak = LeakFinding(c, tqhostlib::LiveAllocations() - live_after_warm_up, cycles - warm_up);
  if (!leak.empty()) return Result(leak);
  return Result(ManyAtOnce(c, c.options.quick ? 32 : 256));
}

// Rates below 1 Hz are no audio rate, but a host may pass any float: the
// module's formulas may give any numbers there, yet it must still return
// from every call, write its stretch and stay inside its buffers.
constexpr float kSubHertzRates[] = {0.0f, 0.001f, -0.001f};

bool AudioRate(float rate) { return rate >= 1.0f; }

GroupResult RatesGroup(Context& c) {
  std::vector<float> rates(std::begin(kRates), std::end(kRates));
  std::vector<int32_t> blocks(std::begin(kBlocks), std::end(kBlocks));
  if (c.options.quick) {
    rates = {8000.0f, 44100.0f, 768000.0f, 44100.5f};
    blocks = {1, 17, 2027, 16384};
  }
  rates.insert(rates.end(), std::begin(kSubHertzRates), std::end(kSubHertzRates));
  if (c.library.kind() == tqhostlib::EntryKind::SingleEntry) {
    c.Skip("stretches at a chosen start", "a single-entry module is called once per block from sample 0");
  }
  for (float rate : rates) {
    for (int32_t block : blocks) {
      CheckedInstance p(c.library, Config(rate, block));
      if (!AudioRate(rate)) p.expect = Expectations{false, false, true, {}};
      p.Open();
      const std::string at = std::to_string(rate) + " Hz, block " + std::to_string(block) + ": ";
      const int32_t total = std::max(3 * block, 4096);
      int32_t done = 0;
      int round = 0;
      auto inputs = p.audio_inputs();
      while (done < total && p.ok()) {
        FillSane(p, block, c.rng);
        int32_t n = round % 2 ? 1 + static_cast<int32_t>(c.rng() % static_cast<uint64_t>(block)) : block;
        // Status changes on the first and last sample of the block and at its end.
        if (!inputs.empty() && round % 3 == 1) {
          const uint32_t now = p.instance().clock();
          const int32_t pin = inputs[static_cast<size_t>(round) % inputs.size()];
          p.instance().post_status(now, pin, ST_STREAMING);
          p.instance().post_status(now + static_cast<uint32_t>(n - 1), pin, ST_ONE_OFF);
          p.instance().post_status(now + static_cast<uint32_t>(n), pin, ST_STREAMING);
        }
        p.Block(n, "block");
        if (round == 1) ZeroLengthCalls(p, block, inputs);
        done += n;
        ++round;
      }
      if (!p.ok()) return Result(at + p.finding());
    }
  }
  return Result("");
}

}  // namespace tqvalidate
