// What an LV2 host tells the bridge through its features: the longest run() it will make.
#include "host_options.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstring>

namespace tqlv2 {

int32_t BlockSizeFor(const LV2_Feature* const* features) {
  const LV2_URID_Map* map = nullptr;
  const LV2_Options_Option* options = nullptr;
  // A null feature list skips the scan. If a URI appears twice, the later entry wins.
  for (int i = 0; features && features[i]; ++i) {
    if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>(features[i]->data);
    if (std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0) {
      options = static_cast<const LV2_Options_Option*>(features[i]->data);
    }
  }
  // Option keys are URIDs, so the map is needed to recognise them.
  if (!map || !options) return kBlockWithoutMaximum;
  const LV2_URID max_key = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
  const LV2_URID int_type = map->map(map->handle, LV2_ATOM__Int);
  // The options array ends at an entry whose key is 0.
  for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
    // Only a 4-byte Int value counts, and other entries are skipped. The clamp turns 0 into 1 and
    // 100000 into 8192.
    if (o->key == max_key && o->type == int_type && o->size == sizeof(int32_t)) {
      const int32_t n = *static_cast<const int32_t*>(o->value);
      return std::clamp(n, 1, kLargestBlock);
    }
  }
  return kBlockWithoutMaximum;
}

}  // namespace tqlv2
