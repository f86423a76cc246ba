// Bendshaper: the six process functions.
#include "Loops.h"
#include "Module.h"
#include "WarpModes.h"

namespace {

using bendshaper::ForMode;
using bendshaper::WarpStatic;
using bendshaper::WarpStaticWide;
using bendshaper::WarpStreaming;
using bendshaper::WarpStreamingWide;
using bendshaper::WarpUnity;
using bendshaper::WarpUnityWide;

void WriteSilence(float* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
}

}  // namespace

void Module::count_towards_sleep(int32_t count) {
  if (!sleep_enabled) return;
  CountDownToSleep(static_count, count);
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
    using Mode = decltype(mode);
    forms.Pick(&WarpStreaming<Mode>, &WarpStreamingWide<Mode>)(x, gain, warp, out, count);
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
    forms.Pick(&WarpStatic<Mode>, &WarpStaticWide<Mode>)(x, gain, Mode::Prepare(warp), out, count);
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
    forms.Pick(&WarpUnity<Mode>, &WarpUnityWide<Mode>)(x, Mode::Prepare(warp), out, count);
  });
  if (!known) WriteSilence(out, count);
}
