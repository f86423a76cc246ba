// Tonebiquad's per-sample coefficient computation for its three response types.
#pragma once

#include <math.h>

// Response types as the "Type" list numbers them.
enum TonebiquadType { kLowPass = 1, kPhatPass = 2, kFormPass = 3 };

// The coefficients of one sample together with the clamped controls they came
// from. Every member is stored as a float, as the filter keeps them between
// samples; the arithmetic that produces them is done in double.
struct BiquadCoefficients {
  float cutoff;   // Hz, 2 to max_cutoff
  float damping;  // 1 - resonance, 0.1 to 0.9
  float cot_w;    // 1 / tan(w)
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

// Computes the coefficients of type `kType` for one sample of "Pitch" and
// "Resonance". One tangent and a couple of dozen operations; the comparisons
// are written so that a NaN control lands on the lower limit.
template <int kType>
inline BiquadCoefficients ComputeCoefficients(float pitch, float resonance, float sample_rate,
                                              float max_cutoff) {
  BiquadCoefficients k;
  k.cutoff = static_cast<float>(static_cast<double>(max_cutoff) * pitch * 0.5);
  if (!(k.cutoff > kMinCutoff)) k.cutoff = kMinCutoff;
  if (k.cutoff >= max_cutoff) k.cutoff = max_cutoff;

  k.damping = static_cast<float>(1.0 - static_cast<double>(resonance));
  if (!(k.damping > kMinDamping)) k.damping = kMinDamping;
  if (k.damping >= kMaxDamping) k.damping = kMaxDamping;

  double scaled = k.cutoff;
  if (kType == kPhatPass) scaled *= kPhatScale;
  if (kType == kFormPass) scaled *= kFormScale;
  const double w = kPi * scaled / sample_rate;
  k.cot_w = static_cast<float>(1.0 / tan(w));

  const double c = k.cot_w;
  const double d = k.damping;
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

}  // namespace tonebiquad
