// Tonebiquad's direct-form-I filter loops, with fixed and with per-sample coefficients.
#pragma once

#include <stdint.h>

#include "Coefficients.h"

namespace tonebiquad {

// The two previous inputs and outputs, kept as floats between samples.
struct BiquadHistory {
  float x1, x2, y1, y2;
};

// The difference equation of one sample in double, in the one order of
// operations that every path uses:
//   a0 x + a1 x1 + a2 x2 - b1 y1 - b2 y2, summed from the left.
// Every product is of a coefficient and a history value that are both floats
// widened to double: at most 48 significant bits, so the product is exact.
// A fused multiply-add therefore rounds once where the separate product and
// sum round once too, and gives the same bits. With kFused (the AVX2 form,
// whose processors have FMA) the products of x1, x2 and y1 are fused into
// their sums: fewer instructions, and the recursion through y1 (widen,
// multiply-subtract, subtract, round) is a multiply's latency shorter.
template <bool kFused>
TQ_LOOP double DifferenceEquation(double a0, double a1, double a2, double b1, double b2, double x,
                                  double x1, double x2, double y1, double y2) {
  if constexpr (kFused) {
    const double feed = __builtin_fma(a2, x2, __builtin_fma(a1, x1, a0 * x));
    return __builtin_fma(-b1, y1, feed) - b2 * y2;
  } else {
    return a0 * x + a1 * x1 + a2 * x2 - b1 * y1 - b2 * y2;
  }
}

// One output sample, rounded to float. The recursion through y1 sets the
// cost per sample.
template <bool kFused>
TQ_LOOP float FilterSample(double a0, double a1, double a2, double b1, double b2, float x,
                          BiquadHistory& h) {
  const float y = static_cast<float>(DifferenceEquation<kFused>(a0, a1, a2, b1, b2, x, h.x1, h.x2, h.y1, h.y2));
  h.x2 = h.x1;
  h.x1 = x;
  h.y2 = h.y1;
  h.y1 = y;
  return y;
}

// Filters n samples with one set of coefficients (the controls did not move).
template <bool kFused>
TQ_LOOP void FilterFixed(const BiquadCoefficients& k, const float* in, float* out, int32_t n,
                        BiquadHistory& history) {
  const double a0 = k.a0, a1 = k.a1, a2 = k.a2, b1 = k.b1, b2 = k.b2;
  BiquadHistory h = history;
  for (int32_t i = 0; i < n; ++i) out[i] = FilterSample<kFused>(a0, a1, a2, b1, b2, in[i], h);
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
template <bool kFused>
TQ_LOOP void FilterStep(const CoefficientGroup& k, int i, const float* in, float* out, WideHistory& h) {
  const double x = in[i];
  const float y = static_cast<float>(
      DifferenceEquation<kFused>(k.a0[i], k.a1[i], k.a0[i], k.b1[i], k.b2[i], x, h.x1, h.x2, h.y1, h.y2));
  out[i] = y;
  h.x2 = h.x1;
  h.x1 = x;
  h.y2 = h.y1;
  h.y1 = y;
}

// Filters the k.n samples of a group with its coefficients.
template <bool kFused>
TQ_LOOP void FilterGroup(const CoefficientGroup& k, const float* in, float* out, WideHistory& history) {
  WideHistory h = history;
  for (int32_t i = 0; i < k.n; ++i) FilterStep<kFused>(k, i, in, out, h);
  history = h;
}

// Filters the kGroup samples of the full group `current` and works out the
// coefficients of the full group `next` in the same stretch of code, so that
// the filter's recursion, bound by its latency, runs while the library calls
// and the coefficient arithmetic keep the other execution units busy.
// The calls come in runs of kQuad between runs of as many filter steps: every
// call clobbers all vector registers, so the history crosses it through
// memory, and keeping the calls together makes the recursion pay that store
// and load once per run instead of once per sample, while each run stays
// short enough for the reorder window to hold calls and steps together.
// A quad's coefficients are finished one run of calls after its own: by then
// its tangents have left the store buffer (their load does not wait for
// them), and the chain of divisions from tangent to coefficients still has
// the filter steps of a run or more to complete before the step that reads
// its result. Finishing right after a quad's calls, or the whole group at the
// end, stalls the recursion on that chain.
template <int kType, bool kFused>
TQ_LOOP void FilterGroupWithCoefficients(const CoefficientGroup& current, CoefficientGroup& next,
                                         double& last_tangent, const float* in, float* out,
                                         WideHistory& history) {
  WideHistory h = history;
  if (next.repeats) next.RepeatTangent(last_tangent);
#pragma GCC unroll 2
  for (int first = 0; first < kGroup; first += kQuad) {
    if (!next.repeats) {
#pragma GCC unroll 4
      for (int i = first; i < first + kQuad; ++i) next.tangent[i] = tan(next.w[i]);
    }
    if (first > 0) next.FinishQuad<kType>(first - kQuad);
#pragma GCC unroll 4
    for (int i = first; i < first + kQuad; ++i) FilterStep<kFused>(current, i, in, out, h);
  }
  next.FinishQuad<kType>(kGroup - kQuad);
  last_tangent = next.tangent[kGroup - 1];
  history = h;
}

// The coefficient groups of a stretch in flight, up to two groups ahead of
// the filter: `ready` holds the finished coefficients of the group to filter
// next, `pending` the prepared arguments of the group after it (when that
// group's controls move), and `spare` either is free or holds the prepared
// arguments of the group after that.
struct CoefficientPipeline {
  CoefficientGroup slots[3];
  CoefficientGroup* ready = &slots[0];
  CoefficientGroup* pending = &slots[1];
  CoefficientGroup* spare = &slots[2];
  float last_cutoff = 0.0f;  // no clamped cutoff is zero
  double last_tangent = 0.0;

  // Fills `ready` from the controls of a group, without overlap (the first
  // group after fixed coefficients).
  template <int kType, bool kWide>
  TQ_LOOP void Start(const float* pitch, const float* resonance, int32_t n, float rate, float top) {
    ready->Prepare<kType, kWide>(pitch, resonance, n, rate, top, last_cutoff);
    ready->Compute<kType>(last_tangent);
  }

  // Prepares the group after `ready` (right after Start).
  template <int kType, bool kWide>
  TQ_LOOP void PrepareNext(const float* pitch, const float* resonance, int32_t n, float rate, float top) {
    pending->Prepare<kType, kWide>(pitch, resonance, n, rate, top, last_cutoff);
  }

  // Prepares the group after `pending`, before FilterWithPending: its
  // arguments depend on nothing in flight, so they are worked out while the
  // filter runs.
  template <int kType, bool kWide>
  TQ_LOOP void PrepareAfterNext(const float* pitch, const float* resonance, int32_t n, float rate, float top) {
    spare->Prepare<kType, kWide>(pitch, resonance, n, rate, top, last_cutoff);
  }

  // Filters the `ready` group while working out the coefficients of the
  // pending one, which then becomes `ready`; a group prepared by
  // PrepareAfterNext becomes `pending`.
  template <int kType, bool kFused>
  TQ_LOOP void FilterWithPending(const float* in, float* out, WideHistory& h) {
    if (ready->n == kGroup && pending->n == kGroup) {
      FilterGroupWithCoefficients<kType, kFused>(*ready, *pending, last_tangent, in, out, h);
    } else {
      pending->Compute<kType>(last_tangent);
      FilterGroup<kFused>(*ready, in, out, h);
    }
    Rotate();
  }

  // PrepareAfterNext and FilterWithPending where the three groups in flight
  // are full and the third one's controls move: the common step of moving
  // controls, without the looks at group lengths.
  template <int kType, bool kFused>
  TQ_LOOP void FilterFullStep(const float* pitch, const float* resonance, float rate, float top, const float* in,
                              float* out, WideHistory& h) {
    PrepareAfterNext<kType, kFused>(pitch, resonance, kGroup, rate, top);
    FilterGroupWithCoefficients<kType, kFused>(*ready, *pending, last_tangent, in, out, h);
    Rotate();
  }

 private:
  TQ_LOOP void Rotate() {
    CoefficientGroup* done = ready;
    ready = pending;
    pending = spare;
    spare = done;
  }
};

}  // namespace tonebiquad
