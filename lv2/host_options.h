// What an LV2 host tells the bridge through its features: the longest run() it will make.
#pragma once

#include <lv2/core/lv2.h>
#include <stdint.h>

namespace tqlv2 {

// The module block size when the host gives no maximum: then the host's calls
// may be of any length, and a block of one sample is the only size that never
// changes what the module sees.
constexpr int32_t kBlockWithoutMaximum = 1;
// The largest module block: the largest tqhost drives (--block) and the
// modules are tested with. A host's longer calls are cut into blocks of this.
constexpr int32_t kLargestBlock = 8192;

// The module block size for a host's features (the feature list of
// instantiate, may be null): the host's maximum block length (options
// feature, read through its URID map) clamped to 1..kLargestBlock, else
// kBlockWithoutMaximum. Called from instantiate; does not allocate beyond
// what the host's map does.
int32_t BlockSizeFor(const LV2_Feature* const* features);

}  // namespace tqlv2
