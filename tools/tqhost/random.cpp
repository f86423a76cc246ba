// A small deterministic random generator (splitmix64).
#include "random.h"

namespace tqhostcli {

uint64_t Random::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

int32_t Random::between(int32_t lo, int32_t hi) {
  const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
  return lo + static_cast<int32_t>(next() % span);
}

double Random::bipolar() {
  // 53 random bits scaled into [0, 1), then onto [-1, 1).
  return static_cast<double>(next() >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

}  // namespace tqhostcli
