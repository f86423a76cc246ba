// Tonebiquad's per-sample coefficient computation for its three response types.
#pragma once

#include <math.h>
#include <stdint.h>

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

// Samples whose coefficients are worked out together, in stages, before the
// filter runs over them (see CoefficientChunk).
constexpr int kChunk = 32;

// The clamped damping of one sample. The comparisons are written so that a
// NaN control lands on the lower limit; as selects they vectorize.
TQ_LOOP float ClampedDamping(float resonance) {
  float damping = static_cast<float>(1.0 - static_cast<double>(resonance));
  damping = damping > kMinDamping ? damping : kMinDamping;
  return damping >= kMaxDamping ? kMaxDamping : damping;
}

// The tangent's argument for one sample: the clamped cutoff, scaled for the
// type, as a fraction of the sample rate times pi.
template <int kType>
TQ_LOOP double TangentArgument(float pitch, float sample_rate, float max_cutoff) {
  float cutoff = static_cast<float>(static_cast<double>(max_cutoff) * pitch * 0.5);
  cutoff = cutoff > kMinCutoff ? cutoff : kMinCutoff;
  cutoff = cutoff >= max_cutoff ? max_cutoff : cutoff;
  double scaled = cutoff;
  if (kType == kPhatPass) scaled *= kPhatScale;
  if (kType == kFormPass) scaled *= kFormScale;
  return kPi * scaled / sample_rate;
}

// The coefficients of type `kType` from the tangent and the damping of one
// sample: two divisions and a dozen operations, all rounded as stored.
template <int kType>
TQ_LOOP BiquadCoefficients CoefficientsFromTangent(double tangent, float damping) {
  BiquadCoefficients k;
  const double c = static_cast<float>(1.0 / tangent);
  const double d = damping;
  k.a0 = static_cast<float>(1.0 / (c * (c + d) + 1.0));
  const double a0 = k.a0;
  k.a2 = k.a0;
  if (kType == kFormPass) {
    k.a1 = static_cast<float>(-2.0 * a0);
    k.b1 = static_cast<float>(2.0 * a0 * (c * c - 1.0));
  } else {
    k.a1 = static_cast<float>(2.0 * a0);
    k.b1 = static_cast<float>(2.0 * a0 * (1.0 - c * c));
  }
  if (kType == kPhatPass) {
    k.b2 = static_cast<float>(a0 * (c * c - d * c - static_cast<double>(kPhatOffset)));
  } else {
    k.b2 = static_cast<float>(a0 * (1.0 - d * c + c * c));
  }
  return k;
}

// The tangent of the last argument asked for: a sample whose argument
// equals the previous one's reuses its tangent (same argument, same result),
// which spares the library call when only "Resonance" moves.
struct TangentMemo {
  double w = -1.0;  // no tangent argument is negative
  double tangent = 0.0;

  TQ_LOOP double Of(double argument) {
    if (argument != w) {
      w = argument;
      tangent = tan(argument);
    }
    return tangent;
  }
};

// The coefficients of up to kChunk consecutive samples, widened to double for
// the filter loop, computed in three stages: Prepare (the tangent arguments
// and dampings), the tangents (a library call per sample, filled in by
// ComputeTangents or, overlapped with the previous chunk's filter loop, by
// FilterVaryingWithTangents), and Finish (the divisions and the rest). Prepare
// and Finish are loops without calls that vectorize; each sample's values are
// those of TangentArgument, tan and CoefficientsFromTangent in turn, operation
// for operation.
struct CoefficientChunk {
  template <int kType>
  TQ_LOOP void Prepare(const float* pitch, const float* resonance, int32_t count, float sample_rate,
                       float max_cutoff) {
    n = count;
    for (int32_t i = 0; i < n; ++i) {
      w[i] = TangentArgument<kType>(pitch[i], sample_rate, max_cutoff);
      damping[i] = ClampedDamping(resonance[i]);
    }
  }

  TQ_LOOP void ComputeTangents(TangentMemo& memo) {
    TangentMemo m = memo;
    for (int32_t i = 0; i < n; ++i) tangent[i] = m.Of(w[i]);
    memo = m;
  }

  template <int kType>
  TQ_LOOP void Finish() {
    for (int32_t i = 0; i < n; ++i) {
      const BiquadCoefficients k = CoefficientsFromTangent<kType>(tangent[i], damping[i]);
      a0[i] = k.a0;
      a1[i] = k.a1;
      b1[i] = k.b1;
      b2[i] = k.b2;
    }
  }

  // The coefficients of the chunk's last sample, as floats again (exact).
  TQ_LOOP BiquadCoefficients Last() const {
    const int32_t i = n - 1;
    const float f0 = static_cast<float>(a0[i]);
    return BiquadCoefficients{f0, static_cast<float>(a1[i]), f0, static_cast<float>(b1[i]),
                              static_cast<float>(b2[i])};
  }

  int32_t n = 0;
  double a0[kChunk], a1[kChunk], b1[kChunk], b2[kChunk];  // a2 equals a0
  double w[kChunk];
  double tangent[kChunk];
  float damping[kChunk];
};

}  // namespace tonebiquad
