// A small deterministic random generator for sources, block sizes and tests.
#pragma once

#include <stdint.h>

namespace tqhostcli {

// A small deterministic generator (splitmix64): the same seed gives the same
// sequence on every machine, unlike the standard distributions. Inline: a
// noise source draws once per sample.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform integer in [lo, hi].
  int32_t between(int32_t lo, int32_t hi);
  // Uniform in [-1, 1): 53 random bits scaled into [0, 1), then moved.
  double bipolar() { return static_cast<double>(next() >> 11) * (2.0 / 9007199254740992.0) - 1.0; }

 private:
  uint64_t state_;
};

}  // namespace tqhostcli
