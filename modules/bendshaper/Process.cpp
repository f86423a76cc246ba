// Bendshaper: the six process functions and their per-mode sample loops.
#include "Module.h"
#include "WarpModes.h"

namespace {

using bendshaper::ForMode;

void WriteSilence(float* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
}

// One loop per mode for each source of P and W. The loops carry no branch and
// no call: the mode's terms of W are folded before the loop (static W) or
// inside it by the same code (streaming W), so the three agree bit for bit.
template <class Mode>
void WarpStreaming(const float* x, const float* gain, const float* warp, float* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const double p = static_cast<double>(x[i]) * static_cast<double>(gain[i]);
    out[i] = static_cast<float>(Mode::Apply(p, Mode::Prepare(static_cast<double>(warp[i]))));
  }
}

template <class Mode>
void WarpStatic(const float* x, double gain, typename Mode::Fold fold, float* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>(Mode::Apply(static_cast<double>(x[i]) * gain, fold));
  }
}

template <class Mode>
void WarpUnity(const float* x, typename Mode::Fold fold, float* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>(Mode::Apply(static_cast<double>(x[i]), fold));
  }
}

}  // namespace

void Module::count_towards_sleep(int32_t count) {
  if (!sleep_enabled) return;
  // Not reset: every later call asks again until the next selection. The
  // count stops at or below 0, so that a host which keeps calling cannot
  // wrap it back to a positive count and lose the sleep requests.
  if (static_count > 0 && count > 0) static_count -= count;
  if (static_count <= 0) CallHost(HC_SLEEP);
}

// Each process function checks the buffers it uses: a host that keeps fewer
// than five pins never binds the output.

void TQ_CDECL Module::process_off(int32_t start, int32_t count) {
  count_towards_sleep(count);
  if (out_signal == nullptr) return;
  WriteSilence(out_signal + start, count);
}

void TQ_CDECL Module::process_copy(int32_t start, int32_t count) {
  count_towards_sleep(count);
  if (out_signal == nullptr || in_signal == nullptr) return;
  const float* x = in_signal + start;
  float* out = out_signal + start;
  for (int32_t i = 0; i < count; ++i) out[i] = x[i];
}

void TQ_CDECL Module::process_gain_only(int32_t start, int32_t count) {
  count_towards_sleep(count);
  if (out_signal == nullptr || in_signal == nullptr || in_gain == nullptr) return;
  const float* x = in_signal + start;
  const float* gain = in_gain + start;
  float* out = out_signal + start;
  for (int32_t i = 0; i < count; ++i) {
    out[i] = static_cast<float>(static_cast<double>(gain[i]) * static_cast<double>(x[i]));
  }
}

// A "Warp Mode" outside 0 to 19 (no list entry gives one, but a host or a
// stored patch can) selects process_off; should a warping function still
// meet one, it writes silence rather than leaving the buffer as it was.

void TQ_CDECL Module::process_warp_streaming(int32_t start, int32_t count) {
  count_towards_sleep(count);
  if (out_signal == nullptr || in_signal == nullptr || in_gain == nullptr || in_warp == nullptr) return;
  const float* x = in_signal + start;
  const float* gain = in_gain + start;
  const float* warp = in_warp + start;
  float* out = out_signal + start;
  const bool known = ForMode(warp_mode, [&](auto mode) {
    WarpStreaming<decltype(mode)>(x, gain, warp, out, count);
  });
  if (!known) WriteSilence(out, count);
}

void TQ_CDECL Module::process_warp_static(int32_t start, int32_t count) {
  count_towards_sleep(count);
  if (out_signal == nullptr || in_signal == nullptr) return;
  const float* x = in_signal + start;
  float* out = out_signal + start;
  const double gain = gain_value;
  const double warp = warp_value;
  const bool known = ForMode(warp_mode, [&](auto mode) {
    using Mode = decltype(mode);
    WarpStatic<Mode>(x, gain, Mode::Prepare(warp), out, count);
  });
  if (!known) WriteSilence(out, count);
}

void TQ_CDECL Module::process_warp_unity(int32_t start, int32_t count) {
  count_towards_sleep(count);
  if (out_signal == nullptr || in_signal == nullptr) return;
  const float* x = in_signal + start;
  float* out = out_signal + start;
  const double warp = warp_value;
  const bool known = ForMode(warp_mode, [&](auto mode) {
    using Mode = decltype(mode);
    WarpUnity<Mode>(x, Mode::Prepare(warp), out, count);
  });
  if (!known) WriteSilence(out, count);
}
