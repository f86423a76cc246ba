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
// Samples of a group whose tangents are computed in one run of library calls
// and whose coefficients are then finished together.
constexpr int kQuad = 4;

// Eight floats or doubles, one per sample of a group. Every operation on them
// is the scalar operation applied to each sample, rounded alike, whether the
// compiler maps them onto 256-bit (AVX2 form) or 128-bit (plain form)
// registers, so the bits equal those of one-sample-at-a-time code.
typedef float Floats __attribute__((vector_size(kGroup * sizeof(float))));
typedef double Doubles __attribute__((vector_size(kGroup * sizeof(double))));
typedef int32_t FloatMask __attribute__((vector_size(kGroup * sizeof(int32_t))));
// Four consecutive lanes of those.
typedef float QuadFloats __attribute__((vector_size(kQuad * sizeof(float))));
typedef double QuadDoubles __attribute__((vector_size(kQuad * sizeof(double))));

TQ_LOOP Doubles Widen(Floats v) { return __builtin_convertvector(v, Doubles); }
// GCC widens four floats to four doubles in two halves joined by shuffles;
// widened as the low half of eight lanes it is one instruction in the AVX2
// form (and the same two in the plain one).
TQ_LOOP QuadDoubles Widen(QuadFloats v) {
  const Floats eight = __builtin_shufflevector(v, v, 0, 1, 2, 3, -1, -1, -1, -1);
  const Doubles wide = Widen(eight);
  return __builtin_shufflevector(wide, wide, 0, 1, 2, 3);
}
// Each value rounded to float, as the coefficients are stored.
TQ_LOOP QuadDoubles RoundToFloat(QuadDoubles v) { return Widen(__builtin_convertvector(v, QuadFloats)); }
// The lanes first .. first + kQuad - 1 of a group's vector, and their store.
template <class Quad, class Whole>
TQ_LOOP Quad QuadAt(const Whole& v, int first) {
  Quad q;
  memcpy(&q, reinterpret_cast<const char*>(&v) + first * sizeof(q[0]), sizeof q);
  return q;
}
template <class Quad, class Whole>
TQ_LOOP void SetQuadAt(Whole& v, int first, Quad q) {
  memcpy(reinterpret_cast<char*>(&v) + first * sizeof(q[0]), &q, sizeof q);
}
TQ_LOOP Floats Splat(float f) { return Floats{} + f; }
// A float widened into every lane, equal to the widened scalar, for the
// AVX2 form: there GCC builds eight lanes of a double scalar through the
// stack at the start of a call (scalar stores read back by wider loads, which
// wait for the stores to reach the cache), while eight floats are one
// broadcast, widened in registers. The plain form keeps the scalar, which
// GCC splats in registers, where the broadcast float would cost it more.
TQ_LOOP Doubles WideSplat(float f) { return Widen(Splat(f)); }
// Per sample: `when` ? a : b.
TQ_LOOP Floats Select(FloatMask when, Floats a, Floats b) { return when ? a : b; }

// The clamped damping of each sample. The comparisons are written so that a
// NaN control lands on the lower limit. 1 - resonance is defined in double,
// rounded to float; a float subtraction gives the same bits in one
// instruction: a double carries more than twice a float's digits plus two,
// so rounding a sum of floats first to double and then to float always
// lands where rounding it to float once does.
TQ_LOOP Floats ClampedDamping(Floats resonance) {
  Floats damping = 1.0f - resonance;
  damping = Select(damping > kMinDamping, damping, Splat(kMinDamping));
  return Select(damping >= kMaxDamping, Splat(kMaxDamping), damping);
}

// The tangent's argument of each sample, as a fraction of the sample rate
// times pi, from the cutoff already clamped and scaled for the type.
template <bool kWide>
TQ_LOOP Doubles TangentArgument(Doubles scaled_cutoff, float sample_rate) {
  if constexpr (kWide) return kPi * scaled_cutoff / WideSplat(sample_rate);
  return kPi * scaled_cutoff / static_cast<double>(sample_rate);
}

// The clamped cutoff of each sample. The top times pitch times 0.5 is
// defined in double, rounded to float; there the product of two floats is
// exact and halving is exact, so it is the one rounding to float of the
// exact product: what a float multiplication of pitch by half the top
// (exact too) gives, in one instruction.
TQ_LOOP Floats ClampedCutoff(Floats pitch, float max_cutoff) {
  Floats cutoff = pitch * (max_cutoff * 0.5f);
  cutoff = Select(cutoff > kMinCutoff, cutoff, Splat(kMinCutoff));
  return Select(cutoff >= max_cutoff, Splat(max_cutoff), cutoff);
}

// The coefficients of a group of up to kGroup consecutive samples, widened to
// double for the filter loop, computed in three stages: Prepare (the tangent
// arguments and dampings), the tangents (a library call per sample, made by
// Compute or, overlapped with the previous group's filter steps, by
// FilterGroupWithCoefficients), and Finish (the divisions and the rest).
// Prepare works on all samples of the group at once, Finish on a quad at a
// time; each sample's values are those of the one-sample formulas, operation
// for operation.
// A group shorter than kGroup repeats its last sample's controls in the
// lanes past its end, so every lane holds finite, harmless values.
// The vectors of kGroup doubles are stored in quads: GCC would move a whole
// one through general registers.
struct CoefficientGroup {
  // Reads `count` (1..kGroup) samples of Pitch and Resonance. `last_cutoff`
  // is the clamped cutoff of the sample before the group and becomes that of
  // the group's last sample. kWide: compiled for the AVX2 form.
  template <int kType, bool kWide>
  TQ_LOOP void Prepare(const float* pitch, const float* resonance, int32_t count, float sample_rate,
                       float max_cutoff, float& last_cutoff) {
    n = count;
    Floats p, r;
    Load(pitch, p);
    Load(resonance, r);
    const Floats cutoff = ClampedCutoff(p, max_cutoff);
    // A group whose cutoffs all equal the one before reuses its tangent: the
    // same cutoff gives the same argument and so the same tangent, and the
    // library calls are spared while only Resonance moves. (A clamped cutoff
    // is never NaN nor zero, so equal bits mean equal values.)
    const Floats previous = Splat(last_cutoff);
    repeats = memcmp(&cutoff, &previous, sizeof cutoff) == 0;
    last_cutoff = cutoff[kGroup - 1];
    Doubles scaled = Widen(cutoff);
    if (kType == kPhatPass) scaled *= static_cast<double>(kPhatScale);
    if (kType == kFormPass) scaled *= static_cast<double>(kFormScale);
    const Doubles arguments = TangentArgument<kWide>(scaled, sample_rate);
    SetQuadAt(w, 0, __builtin_shufflevector(arguments, arguments, 0, 1, 2, 3));
    SetQuadAt(w, kQuad, __builtin_shufflevector(arguments, arguments, 4, 5, 6, 7));
    damping = ClampedDamping(r);
  }

  // The tangents of the group, one library call per sample in order, and its
  // coefficients, a quad at a time: a quad's divisions run while the next
  // quad's calls do. `last_tangent` is the tangent of the sample before the
  // group and becomes that of the group's last sample.
  template <int kType>
  TQ_LOOP void Compute(double& last_tangent) {
    if (repeats) {
      RepeatTangent(last_tangent);
      Finish<kType>();
      return;
    }
    for (int first = 0; first < kGroup; first += kQuad) {
      for (int i = first; i < first + kQuad; ++i) tangent[i] = i < n ? tan(w[i]) : tangent[n - 1];
      FinishQuad<kType>(first);
    }
    last_tangent = tangent[kGroup - 1];
  }

  // Every lane's tangent is `last_tangent` (the group repeats).
  TQ_LOOP void RepeatTangent(double last_tangent) {
    const QuadDoubles repeated = QuadDoubles{} + last_tangent;
    for (int first = 0; first < kGroup; first += kQuad) SetQuadAt(tangent, first, repeated);
  }

  // The coefficients of the whole group.
  template <int kType>
  TQ_LOOP void Finish() {
#pragma GCC unroll 2
    for (int first = 0; first < kGroup; first += kQuad) FinishQuad<kType>(first);
  }

  // The coefficients of the kQuad samples from `first` on, from their
  // tangents and dampings.
  template <int kType>
  TQ_LOOP void FinishQuad(int first) {
    // Read back from memory: GCC would otherwise keep each tangent in a
    // register from its call on, and so spill it around every later call.
    asm("" : "+m"(tangent));
    // Built from its lanes: the tangents were stored one by one, and a load
    // wider than the stores behind it waits until they reach the cache
    // (GCC loads the lanes in pairs).
    const QuadDoubles t = {tangent[first], tangent[first + 1], tangent[first + 2], tangent[first + 3]};
    const QuadDoubles c = RoundToFloat(1.0 / t);
    const QuadDoubles d = Widen(QuadAt<QuadFloats>(damping, first));
    const QuadDoubles q0 = RoundToFloat(1.0 / (c * (c + d) + 1.0));
    // Twice a float is a float (a0 is at most 1), so a1 needs no rounding.
    QuadDoubles q1, qb1, qb2;
    if (kType == kFormPass) {
      q1 = -2.0 * q0;
      qb1 = RoundToFloat(2.0 * q0 * (c * c - 1.0));
    } else {
      q1 = 2.0 * q0;
      qb1 = RoundToFloat(2.0 * q0 * (1.0 - c * c));
    }
    if (kType == kPhatPass) {
      qb2 = RoundToFloat(q0 * (c * c - d * c - static_cast<double>(kPhatOffset)));
    } else {
      qb2 = RoundToFloat(q0 * (1.0 - d * c + c * c));
    }
    SetQuadAt(a0, first, q0);
    SetQuadAt(a1, first, q1);
    SetQuadAt(b1, first, qb1);
    SetQuadAt(b2, first, qb2);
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
