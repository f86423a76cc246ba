// Stillecho's process functions: silence while inactive, and the plain, feedback and damped delays.
#include "Module.h"
#include "delay_math.h"

using stillecho::DelayInSamples;
using stillecho::FiniteOrZero;
using stillecho::kDenormalGuard;

// Positions are kept as unsigned words in the loops: the ring position plus
// any delay wraps modulo 2^32 without signed overflow, and the mask then gives
// the same element as on the two's-complement value.

void TQ_CDECL Module::process_inactive(int32_t start, int32_t count) {
  if (out_delay != nullptr) {
    float* out = out_delay + start;
    for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
  }
  static_count -= count;
  if (static_count <= 0) CallHost(HC_SLEEP);
}

void TQ_CDECL Module::process_plain_delay(int32_t start, int32_t count) {
  if (count <= 0) return;
  const uint32_t delay = static_cast<uint32_t>(DelayInSamples(in_delay_time[start], samples_per_unit));
  const float* in = in_audio + start;
  float* out = out_delay + start;
  float* line = delay_line;
  const uint32_t mask = static_cast<uint32_t>(line_mask);
  uint32_t pos = static_cast<uint32_t>(write_pos);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t w = pos & mask;
    line[w] = in[i];  // written before the read: a delay of 0 passes the input through
    out[i] = line[(pos + delay) & mask];
    pos = w - 1u;
  }
  write_pos = static_cast<int32_t>(pos);
  damp_state = 0.0f;
}

void TQ_CDECL Module::process_feedback_delay(int32_t start, int32_t count) {
  if (count <= 0) return;
  const uint32_t delay = static_cast<uint32_t>(DelayInSamples(in_delay_time[start], samples_per_unit));
  const double feedback = in_feedback[start];
  const double guard = kDenormalGuard;
  const float* in = in_audio + start;
  float* out = out_delay + start;
  float* line = delay_line;
  const uint32_t mask = static_cast<uint32_t>(line_mask);
  uint32_t pos = static_cast<uint32_t>(write_pos);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t w = pos & mask;
    const float x = in[i];
    line[w] = x;
    const float v = line[(pos + delay) & mask];
    out[i] = v;
    const double echo = (static_cast<double>(v) * feedback - guard) + guard;
    line[w] = FiniteOrZero(static_cast<float>(static_cast<double>(x) + echo));
    pos = w - 1u;
  }
  write_pos = static_cast<int32_t>(pos);
  damp_state = 0.0f;
}

void TQ_CDECL Module::process_damped_delay(int32_t start, int32_t count) {
  if (count <= 0) return;
  const uint32_t delay = static_cast<uint32_t>(DelayInSamples(in_delay_time[start], samples_per_unit));
  const double feedback = in_feedback[start];
  const double damping = in_damping[start];
  const double guard = kDenormalGuard;
  const float* in = in_audio + start;
  float* out = out_delay + start;
  float* line = delay_line;
  const uint32_t mask = static_cast<uint32_t>(line_mask);
  uint32_t pos = static_cast<uint32_t>(write_pos);
  double state = damp_state;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t w = pos & mask;
    const float x = in[i];
    line[w] = x;
    const float v = line[(pos + delay) & mask];
    out[i] = v;
    const double dv = v;
    state = FiniteOrZero(dv - damping * (dv - state));
    const double echo = (state * feedback - guard) + guard;
    line[w] = FiniteOrZero(static_cast<float>(static_cast<double>(x) + echo));
    pos = w - 1u;
  }
  write_pos = static_cast<int32_t>(pos);
  damp_state = FiniteOrZero(static_cast<float>(state));
}
