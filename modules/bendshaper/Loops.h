// Bendshaper's per-mode sample loops, in their plain form and their AVX2 form.
#pragma once

#include <stdint.h>

#include "WarpModes.h"
#include "tq_wide.h"

namespace bendshaper {

// One loop per mode for each source of P and W. The loops carry no branch and
// no call: the mode's terms of W are folded before the loop (static W) or
// inside it by the same code (streaming W), so the three agree bit for bit.
template <class Mode>
TQ_LOOP void WarpStreaming(const float* x, const float* gain, const float* warp, float* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const double p = static_cast<double>(x[i]) * static_cast<double>(gain[i]);
    out[i] = static_cast<float>(Mode::Apply(p, Mode::Prepare(static_cast<double>(warp[i]))));
  }
}

template <class Mode>
TQ_LOOP void WarpStatic(const float* x, double gain, typename Mode::Fold fold, float* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>(Mode::Apply(static_cast<double>(x[i]) * gain, fold));
  }
}

template <class Mode>
TQ_LOOP void WarpUnity(const float* x, typename Mode::Fold fold, float* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>(Mode::Apply(static_cast<double>(x[i]), fold));
  }
}

// The same loops compiled for AVX2: four doubles a step instead of two, and
// the same bits (every operation of the modes rounds alike in both forms).
template <class Mode>
TQ_WIDE inline void WarpStreamingWide(const float* x, const float* gain, const float* warp, float* out, int32_t count) {
  WarpStreaming<Mode>(x, gain, warp, out, count);
}

template <class Mode>
TQ_WIDE inline void WarpStaticWide(const float* x, double gain, typename Mode::Fold fold, float* out, int32_t count) {
  WarpStatic<Mode>(x, gain, fold, out, count);
}

template <class Mode>
TQ_WIDE inline void WarpUnityWide(const float* x, typename Mode::Fold fold, float* out, int32_t count) {
  WarpUnity<Mode>(x, fold, out, count);
}

}  // namespace bendshaper
