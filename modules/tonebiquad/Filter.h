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

// Filters n samples, each with its own coefficients.
TQ_LOOP void FilterVarying(const CoefficientChunk& k, const float* in, float* out,
                          BiquadHistory& history) {
  BiquadHistory h = history;
  for (int32_t i = 0; i < k.n; ++i) out[i] = FilterSample(k.a0[i], k.a1[i], k.a0[i], k.b1[i], k.b2[i], in[i], h);
  history = h;
}

// Filters the n samples of `current` and, in the same loop, works out the
// tangents of the following chunk `next` (next.n <= current.n). Each tangent
// call spends most of its time on a serializing status-register read, during
// which the filter's recursion, waiting on its own latency, has the execution
// units to itself: together they cost about what the calls alone cost.
TQ_LOOP void FilterVaryingWithTangents(const CoefficientChunk& current, CoefficientChunk& next,
                                      TangentMemo& memo, const float* in, float* out,
                                      BiquadHistory& history) {
  const CoefficientChunk& k = current;
  BiquadHistory h = history;
  TangentMemo m = memo;
  int32_t i = 0;
  for (; i < next.n; ++i) {
    next.tangent[i] = m.Of(next.w[i]);
    out[i] = FilterSample(k.a0[i], k.a1[i], k.a0[i], k.b1[i], k.b2[i], in[i], h);
  }
  for (; i < k.n; ++i) out[i] = FilterSample(k.a0[i], k.a1[i], k.a0[i], k.b1[i], k.b2[i], in[i], h);
  memo = m;
  history = h;
}

}  // namespace tonebiquad
