// Tonebiquad's per-sample coefficient computation for its three response types, eight samples at a time.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "tq_wide.h"

// Response types as the "Type" list numbers them.
enum TonebiquadType { kLowPass = 1, kPhatPass = 2, kFormPass = 3 };

// The coefficients of one sample as the filter keeps them between samples
// (floats; the arithmetic that produces them is done in double). a2 always
// equals a0.
struct BiquadCoefficients {
  float a0, a1, a2;
  float b1, b2;
};

namespace tonebiquad {

constexpr double kPi = 3.141592653589793;
constexpr float kMinCutoff = 2.0f;
constexpr float kMinDamping = 0.1f;        // bits 0x3DCCCCCD
constexpr float kMaxDamping = 0.9f;        // bits 0x3F666666
constexpr float kPhatScale = 0.9f;         // bits 0x3F666666
constexpr float kFormScale = 2.9f;         // bits 0x4039999A
constexpr float kPhatOffset = 1.1f;        // bits 0x3F8CCCCD
constexpr float kMaxCutoffRatio = 0.33333334f;  // bits 0x3EAAAAAB

// Samples whose coefficients are worked out together (see CoefficientGroup).
constexpr int kGroup = 8;

// Eight floats or doubles, one per sample of a group. Every operation on them
// is the scalar operation applied to each sample, rounded alike, whether the
// compiler maps them onto 256-bit (AVX2 form) or 128-bit (plain form)
// registers, so the bits equal those of one-sample-at-a-time code.
typedef float Floats __attribute__((vector_size(kGroup * sizeof(float))));
typedef double Doubles __attribute__((vector_size(kGroup * sizeof(double))));
typedef int32_t FloatMask __attribute__((vector_size(kGroup * sizeof(int32_t))));

TQ_LOOP Doubles Widen(Floats v) { return __builtin_convertvector(v, Doubles); }
TQ_LOOP Floats Narrow(Doubles v) { return __builtin_convertvector(v, Floats); }
// Each value rounded to float, as the coefficients are stored.
TQ_LOOP Doubles RoundToFloat(Doubles v) { return Widen(Narrow(v)); }
TQ_LOOP Floats Splat(float f) { return Floats{} + f; }
// Per sample: `when` ? a : b.
TQ_LOOP Floats Select(FloatMask when, Floats a, Floats b) { return when ? a : b; }

// The clamped damping of each sample. The comparisons are written so that a
// NaN control lands on the lower limit.
TQ_LOOP Floats ClampedDamping(Floats resonance) {
  Floats damping = Narrow(1.0 - Widen(resonance));
  damping = Select(damping > kMinDamping, damping, Splat(kMinDamping));
  return Select(damping >= kMaxDamping, Splat(kMaxDamping), damping);
}

// The tangent's argument of each sample, as a fraction of the sample rate
// times pi, from the cutoff already clamped and scaled for the type.
TQ_LOOP Doubles TangentArgument(Doubles scaled_cutoff, float sample_rate) {
  return kPi * scaled_cutoff / static_cast<double>(sample_rate);
}

// The clamped cutoff of each sample.
TQ_LOOP Floats ClampedCutoff(Floats pitch, float max_cutoff) {
  Floats cutoff = Narrow(static_cast<double>(max_cutoff) * Widen(pitch) * 0.5);
  cutoff = Select(cutoff > kMinCutoff, cutoff, Splat(kMinCutoff));
  return Select(cutoff >= max_cutoff, Splat(max_cutoff), cutoff);
}

// The coefficients of a group of up to kGroup consecutive samples, widened to
// double for the filter loop, computed in three stages: Prepare (the tangent
// arguments and dampings), the tangents (a library call per sample, made by
// ComputeTangents or, overlapped with the previous group's filter steps, by
// FilterGroupWithTangents), and Finish (the divisions and the rest). Prepare
// and Finish work on all samples of the group at once; each sample's values
// are those of the one-sample formulas, operation for operation.
// A group shorter than kGroup repeats its last sample's controls in the
// lanes past its end, so every lane holds finite, harmless values.
struct CoefficientGroup {
  // Reads `count` (1..kGroup) samples of Pitch and Resonance. `last_w` is the
  // tangent argument of the sample before the group and becomes that of the
  // group's last sample.
  template <int kType>
  TQ_LOOP void Prepare(const float* pitch, const float* resonance, int32_t count, float sample_rate,
                       float max_cutoff, double& last_w) {
    n = count;
    Floats p, r;
    Load(pitch, p);
    Load(resonance, r);
    Doubles scaled = Widen(ClampedCutoff(p, max_cutoff));
    if (kType == kPhatPass) scaled *= static_cast<double>(kPhatScale);
    if (kType == kFormPass) scaled *= static_cast<double>(kFormScale);
    w = TangentArgument(scaled, sample_rate);
    damping = ClampedDamping(r);
    // A group whose arguments all equal the one before reuses its tangent:
    // the same argument gives the same tangent, and the library calls are
    // spared while only Resonance moves.
    repeats = true;
    for (int i = 0; i < kGroup; ++i) repeats &= w[i] == last_w;
    last_w = w[kGroup - 1];
  }

  // The tangents of the group, one library call per sample in order.
  // `last_tangent` is the tangent of the sample before the group and becomes
  // that of the group's last sample.
  TQ_LOOP void ComputeTangents(double& last_tangent) {
    if (repeats) {
      tangent = Doubles{} + last_tangent;
      return;
    }
    for (int32_t i = 0; i < n; ++i) tangent[i] = tan(w[i]);
    for (int32_t i = n; i < kGroup; ++i) tangent[i] = tangent[n - 1];
    last_tangent = tangent[kGroup - 1];
  }

  template <int kType>
  TQ_LOOP void Finish() {
    const Doubles c = RoundToFloat(1.0 / tangent);
    const Doubles d = Widen(damping);
    a0 = RoundToFloat(1.0 / (c * (c + d) + 1.0));
    if (kType == kFormPass) {
      a1 = RoundToFloat(-2.0 * a0);
      b1 = RoundToFloat(2.0 * a0 * (c * c - 1.0));
    } else {
      a1 = RoundToFloat(2.0 * a0);
      b1 = RoundToFloat(2.0 * a0 * (1.0 - c * c));
    }
    if (kType == kPhatPass) {
      b2 = RoundToFloat(a0 * (c * c - d * c - static_cast<double>(kPhatOffset)));
    } else {
      b2 = RoundToFloat(a0 * (1.0 - d * c + c * c));
    }
  }

  // The coefficients of the group's last sample, as floats again (exact).
  TQ_LOOP BiquadCoefficients Last() const {
    const int32_t i = n - 1;
    const float f0 = static_cast<float>(a0[i]);
    return BiquadCoefficients{f0, static_cast<float>(a1[i]), f0, static_cast<float>(b1[i]),
                              static_cast<float>(b2[i])};
  }

  Doubles a0, a1, b1, b2;  // a2 equals a0
  Doubles w;
  Doubles tangent;
  Floats damping;
  int32_t n = 0;
  bool repeats = false;

 private:
  // The group's samples of one control, the last one repeated past n.
  TQ_LOOP void Load(const float* control, Floats& v) const {
    if (n == kGroup) {
      memcpy(&v, control, sizeof v);
      return;
    }
    for (int32_t i = 0; i < kGroup; ++i) v[i] = control[i < n ? i : n - 1];
  }
};

}  // namespace tonebiquad
