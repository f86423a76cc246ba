// A small deterministic random generator (splitmix64).
#include "random.h"

namespace tqhostcli {

int32_t Random::between(int32_t lo, int32_t hi) {
  const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
  return lo + static_cast<int32_t>(next() % span);
}

}  // namespace tqhostcli
