// Stillecho's process functions: silence while inactive, and the plain, feedback and damped delays.
#include "Module.h"
#include "delay_kernels.h"
#include "delay_math.h"

using stillecho::DelayInSamples;
using stillecho::FiniteOrZero;
using stillecho::LineStretch;

namespace {

// The ring offset of a call's delay: the delay modulo the line length, the
// same element the mask gives for any position plus the delay.
uint32_t ReadOffset(const float* delay_time, int32_t start, float samples_per_unit, int32_t line_mask) {
  const uint32_t delay = static_cast<uint32_t>(DelayInSamples(delay_time[start], samples_per_unit));
  return delay & static_cast<uint32_t>(line_mask);
}

}  // namespace

void TQ_CDECL Module::process_inactive(int32_t start, int32_t count) {
  if (out_delay != nullptr) {
    float* out = out_delay + start;
    for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
  }
  CountDownToSleep(static_count, count);
}

template <class Runs>
void Module::RunDelay(int32_t start, int32_t count, Runs& runs) {
  const uint32_t offset = ReadOffset(in_delay_time, start, samples_per_unit, line_mask);
  LineStretch line(delay_line, line_mask, write_pos, offset);
  stillecho::WalkRuns(line, offset, in_audio + start, out_delay + start, count, runs);
  write_pos = line.FinalPosition();
}

void TQ_CDECL Module::process_plain_delay(int32_t start, int32_t count) {
  if (count <= 0) return;
  stillecho::PlainRuns runs;
  RunDelay(start, count, runs);
  damp_state = 0.0f;
}

void TQ_CDECL Module::process_feedback_delay(int32_t start, int32_t count) {
  if (count <= 0) return;
  stillecho::FeedbackRuns runs{stillecho::Echo(in_feedback[start])};
  RunDelay(start, count, runs);
  damp_state = 0.0f;
}

void TQ_CDECL Module::process_damped_delay(int32_t start, int32_t count) {
  if (count <= 0) return;
  stillecho::DampedRuns runs{stillecho::Echo(in_feedback[start]), in_damping[start], damp_state};
  RunDelay(start, count, runs);
  damp_state = FiniteOrZero(static_cast<float>(runs.state));
}
