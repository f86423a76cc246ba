// Tonebiquad's direct-form-I filter loops, with fixed and with per-sample coefficients.
#pragma once

#include <stdint.h>

#include "Coefficients.h"

namespace tonebiquad {

// The two previous inputs and outputs, kept as floats between samples.
struct BiquadHistory {
  float x1, x2, y1, y2;
};

// One output sample: the difference equation in double, in the one order of
// operations that every path uses, rounded to float. The recursion through
// y1 (widen, multiply, two subtractions, round) sets the cost per sample.
TQ_LOOP float FilterSample(double a0, double a1, double a2, double b1, double b2, float x,
                          BiquadHistory& h) {
  const float y = static_cast<float>(a0 * x + a1 * h.x1 + a2 * h.x2 - b1 * h.y1 - b2 * h.y2);
  h.x2 = h.x1;
  h.x1 = x;
  h.y2 = h.y1;
  h.y1 = y;
  return y;
}

// Filters n samples with one set of coefficients (the controls did not move).
TQ_LOOP void FilterFixed(const BiquadCoefficients& k, const float* in, float* out, int32_t n,
                        BiquadHistory& history) {
  const double a0 = k.a0, a1 = k.a1, a2 = k.a2, b1 = k.b1, b2 = k.b2;
  BiquadHistory h = history;
  for (int32_t i = 0; i < n; ++i) out[i] = FilterSample(a0, a1, a2, b1, b2, in[i], h);
  history = h;
}

// The history widened to double (exact), as the group filters carry it.
struct WideHistory {
  double x1, x2, y1, y2;
};

TQ_LOOP WideHistory Widened(const BiquadHistory& h) { return WideHistory{h.x1, h.x2, h.y1, h.y2}; }

TQ_LOOP BiquadHistory Narrowed(const WideHistory& h) {
  return BiquadHistory{static_cast<float>(h.x1), static_cast<float>(h.x2), static_cast<float>(h.y1),
                       static_cast<float>(h.y2)};
}

// One step of FilterSample on widened history: each input and output is
// converted to double once, where it enters the history.
TQ_LOOP void FilterStep(const CoefficientGroup& k, int i, const float* in, float* out, WideHistory& h) {
  const double x = in[i];
  const float y = static_cast<float>(k.a0[i] * x + k.a1[i] * h.x1 + k.a0[i] * h.x2 - k.b1[i] * h.y1 - k.b2[i] * h.y2);
  out[i] = y;
  h.x2 = h.x1;
  h.x1 = x;
  h.y2 = h.y1;
  h.y1 = y;
}

// Filters the k.n samples of a group with its coefficients.
TQ_LOOP void FilterGroup(const CoefficientGroup& k, const float* in, float* out, WideHistory& history) {
  WideHistory h = history;
  for (int32_t i = 0; i < k.n; ++i) FilterStep(k, i, in, out, h);
  history = h;
}

// Filters the kGroup samples of the full group `current` and works out the
// tangents of the full group `next` in the same stretch of code, so that the
// filter's recursion, bound by its latency, runs while the library calls
// keep the other execution units busy. The calls come in runs of
// kCallsPerStep between runs of as many filter steps: every call clobbers all
// vector registers, so the history crosses it through memory, and keeping
// the calls together makes the recursion pay that store and load once per
// run instead of once per sample, while each run stays short enough for the
// reorder window to hold calls and steps together.
TQ_LOOP void FilterGroupWithTangents(const CoefficientGroup& current, CoefficientGroup& next,
                                     double& last_tangent, const float* in, float* out,
                                     WideHistory& history) {
  constexpr int kCallsPerStep = 4;
  WideHistory h = history;
  if (next.repeats) next.tangent = Doubles{} + last_tangent;
#pragma GCC unroll 8
  for (int b = 0; b < kGroup; b += kCallsPerStep) {
    if (!next.repeats) {
#pragma GCC unroll 8
      for (int i = b; i < b + kCallsPerStep; ++i) next.tangent[i] = tan(next.w[i]);
    }
#pragma GCC unroll 8
    for (int i = b; i < b + kCallsPerStep; ++i) FilterStep(current, i, in, out, h);
  }
  last_tangent = next.tangent[kGroup - 1];
  history = h;
}

// The coefficient groups of a stretch in flight, one group ahead of the
// filter: `ready` holds the finished coefficients of the group to filter
// next, `pending` the prepared arguments of the group after it (when that
// group's controls move), `spare` is free.
struct CoefficientPipeline {
  CoefficientGroup slots[3];
  CoefficientGroup* ready = &slots[0];
  CoefficientGroup* pending = &slots[1];
  CoefficientGroup* spare = &slots[2];
  double last_w = -1.0;  // no tangent argument is negative
  double last_tangent = 0.0;

  // Fills `ready` from the controls of a group, without overlap (the first
  // group after fixed coefficients).
  template <int kType>
  TQ_LOOP void Start(const float* pitch, const float* resonance, int32_t n, float rate, float top) {
    ready->Prepare<kType>(pitch, resonance, n, rate, top, last_w);
    ready->ComputeTangents(last_tangent);
    ready->Finish<kType>();
  }

  template <int kType>
  TQ_LOOP void PrepareNext(const float* pitch, const float* resonance, int32_t n, float rate, float top) {
    pending->Prepare<kType>(pitch, resonance, n, rate, top, last_w);
  }

  // Filters the `ready` group while working out the tangents of the pending
  // one; `pending` then becomes `ready` once PrepareNext (optional) and
  // Advance have run.
  TQ_LOOP void FilterWithPending(const float* in, float* out, WideHistory& h) {
    if (ready->n == kGroup && pending->n == kGroup) {
      FilterGroupWithTangents(*ready, *pending, last_tangent, in, out, h);
    } else {
      pending->ComputeTangents(last_tangent);
      FilterGroup(*ready, in, out, h);
    }
    CoefficientGroup* done = ready;
    ready = pending;
    pending = spare;
    spare = done;
  }

  template <int kType>
  TQ_LOOP void Advance() {
    ready->Finish<kType>();
  }
};

}  // namespace tonebiquad
