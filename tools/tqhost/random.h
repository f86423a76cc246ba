// A small deterministic random generator for sources, block sizes and tests.
#pragma once

#include <stdint.h>

namespace tqhostcli {

// A small deterministic generator (splitmix64): the same seed gives the same
// sequence on every machine, unlike the standard distributions.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // Uniform integer in [lo, hi].
  int32_t between(int32_t lo, int32_t hi);
  // Uniform in [-1, 1).
  double bipolar();

 private:
  uint64_t state_;
};

}  // namespace tqhostcli
