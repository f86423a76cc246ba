// Lifecycle, and rates and blocks: many instances, changing rates and block sizes, odd stretches and event times.
#include <algorithm>

#include "groups.h"

namespace tqvalidate {

namespace {

constexpr float kRates[] = {8000.0f, 11025.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f,
                            176400.0f, 192000.0f, 352800.0f, 384000.0f, 768000.0f, 44100.5f, 12345.678f};
constexpr int32_t kBlocks[] = {1, 2, 10, 17, 64, 256, 1024, 1536, 2027, 4096, 16384};

// Input for block `b` of the interleaved run: the same for every instance.
void FillBlock(Probe& p, int32_t samples, uint64_t seed, int block) {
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
    Probe lone(c.library, Config(44100.0f, block));
    lone.Open();
    for (int b = 0; b < blocks; ++b) {
      FillBlock(lone, block, seed, b);
      lone.Block(block, "lone instance");
      reference.push_back(lone.OutputCopy(block));
    }
    if (!lone.ok()) return lone.finding();
  }
  std::vector<std::unique_ptr<Probe>> probes;
  for (int i = 0; i < count; ++i) {
    probes.push_back(std::make_unique<Probe>(c.library, Config(44100.0f, block)));
    probes.back()->Open();
  }
  for (int b = 0; b < blocks; ++b) {
    for (int i = 0; i < count; ++i) {
      Probe& p = *probes[static_cast<size_t>(i)];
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

}  // namespace

GroupResult LifecycleGroup(Context& c) {
  const int cycles = c.options.quick ? 100 : 1000;
  for (int i = 0; i < cycles; ++i) {
    const float rate = kRates[c.rng() % std::size(kRates)];
    const int32_t block = kBlocks[c.rng() % 7];  // up to 1536 samples keeps the cycles quick
    Probe p(c.library, Config(rate, block));
    p.Open();
    for (int b = 0; b < 2; ++b) {
      FillSane(p, block, c.rng);
      p.Block(block, "create/open/process/close cycle");
    }
    p.Close();
    if (!p.ok()) return Result("cycle " + std::to_string(i) + " at " + std::to_string(rate) + " Hz, block " +
                               std::to_string(block) + ": " + p.finding());
  }
  return Result(ManyAtOnce(c, c.options.quick ? 32 : 256));
}

GroupResult RatesGroup(Context& c) {
  std::vector<float> rates(std::begin(kRates), std::end(kRates));
  std::vector<int32_t> blocks(std::begin(kBlocks), std::end(kBlocks));
  if (c.options.quick) {
    rates = {8000.0f, 44100.0f, 768000.0f, 44100.5f};
    blocks = {1, 17, 2027, 16384};
  }
  for (float rate : rates) {
    for (int32_t block : blocks) {
      Probe p(c.library, Config(rate, block));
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
        if (round == 1) {
          p.Stretch(0, 0, "zero-length stretch at the start");
          p.Stretch(block, 0, "zero-length stretch at the end");
          p.Block(0, "zero-length block");
        }
        done += n;
        ++round;
      }
      if (!p.ok()) return Result(at + p.finding());
    }
  }
  return Result("");
}

}  // namespace tqvalidate
