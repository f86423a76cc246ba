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

void TQ_CDECL Module::process_plain_delay(int32_t start, int32_t count) {
  if (count <= 0) return;
  const uint32_t offset = ReadOffset(in_delay_time, start, samples_per_unit, line_mask);
  const float* in = in_audio + start;
  float* out = out_delay + start;
  LineStretch line(delay_line, line_mask, write_pos, offset);
  for (int32_t done = 0; done < count;) {
    const int32_t n = line.RunLength(count - done);
    if (offset == 0) {
      stillecho::PassThroughRun(line.write_slot(), in + done, out + done, n);
    } else if (line.Disjoint(n)) {
      stillecho::PlainDisjointRun(line.write_slot(), line.read_slot(), in + done, out + done, n);
    } else {
      stillecho::PlainRun(line.write_slot(), line.read_slot(), in + done, out + done, n);
    }
    line.Advance(n);
    done += n;
  }
  write_pos = line.FinalPosition();
  damp_state = 0.0f;
}

void TQ_CDECL Module::process_feedback_delay(int32_t start, int32_t count) {
  if (count <= 0) return;
  const uint32_t offset = ReadOffset(in_delay_time, start, samples_per_unit, line_mask);
  const stillecho::Echo echo(in_feedback[start]);
  const float* in = in_audio + start;
  float* out = out_delay + start;
  LineStretch line(delay_line, line_mask, write_pos, offset);
  for (int32_t done = 0; done < count;) {
    const int32_t n = line.RunLength(count - done);
    if (offset == 0) {
      stillecho::FeedbackPassThroughRun(line.write_slot(), in + done, out + done, n, echo);
    } else if (line.Disjoint(n)) {
      stillecho::FeedbackDisjointRun(line.write_slot(), line.read_slot(), in + done, out + done, n, echo);
    } else {
      stillecho::FeedbackRun(line.write_slot(), line.read_slot(), in + done, out + done, n, echo);
    }
    line.Advance(n);
    done += n;
  }
  write_pos = line.FinalPosition();
  damp_state = 0.0f;
}

void TQ_CDECL Module::process_damped_delay(int32_t start, int32_t count) {
  if (count <= 0) return;
  const uint32_t offset = ReadOffset(in_delay_time, start, samples_per_unit, line_mask);
  const stillecho::Echo echo(in_feedback[start]);
  const double damping = in_damping[start];
  const float* in = in_audio + start;
  float* out = out_delay + start;
  LineStretch line(delay_line, line_mask, write_pos, offset);
  double state = damp_state;
  for (int32_t done = 0; done < count;) {
    const int32_t n = line.RunLength(count - done);
    if (offset == 0) {
      state = stillecho::DampedPassThroughRun(line.write_slot(), in + done, out + done, n, echo, damping, state);
    } else {
      state = stillecho::DampedRun(line.write_slot(), line.read_slot(), in + done, out + done, n, echo, damping,
                                   state);
    }
    line.Advance(n);
    done += n;
  }
  write_pos = line.FinalPosition();
  damp_state = FiniteOrZero(static_cast<float>(state));
}
