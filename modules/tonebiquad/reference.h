// Tonebiquad's definition in its plain per-sample form: the clamped controls, the coefficient table and the difference equation.
#pragma once

#include <cmath>

// The filter written one sample at a time, in the order its description
// gives, with no chunking, reuse or vector form. The module's loops must give
// the same bits; its tests compute their expected samples from this.
namespace tonebiquad_reference {

// Coefficients as the filter stores them (floats), or in full double for the
// analytic response.
struct Coeffs {
  double a0, a1, a2, b1, b2;
};

// The row of the coefficient table for `type` (1 LowPass, 2 PhatPass, 3
// FormPass), from an already clamped cutoff (Hz) and damping. With `round`
// every stored quantity is rounded to float.
inline Coeffs TableCoefficients(int type, float cutoff, float damping, float sample_rate, bool round = true) {
  auto r = [round](double v) { return round ? static_cast<double>(static_cast<float>(v)) : v; };
  double scale = 1.0;
  if (type == 2) scale = static_cast<double>(0.9f);
  if (type == 3) scale = static_cast<double>(2.9f);
  const double w = 3.141592653589793 * (cutoff * scale) / sample_rate;
  const double c = r(1.0 / std::tan(w));
  const double d = damping;
  const double a0 = r(1.0 / (c * (c + d) + 1.0));
  Coeffs k{};
  k.a0 = a0;
  k.a2 = a0;
  k.a1 = r((type == 3 ? -2.0 : 2.0) * a0);
  k.b1 = r(type == 3 ? 2.0 * a0 * (c * c - 1.0) : 2.0 * a0 * (1.0 - c * c));
  k.b2 = r(type == 2 ? a0 * (c * c - d * c - static_cast<double>(1.1f)) : a0 * (1.0 - d * c + c * c));
  return k;
}

// The cutoff of one "Pitch" sample: a third of the sample rate times pitch / 2,
// limited to [2 Hz, a third of the sample rate]; NaN gives 2 Hz.
inline float ClampedCutoff(float pitch, float sample_rate) {
  const float top = static_cast<float>(sample_rate * static_cast<double>(0.33333334f));
  float f = static_cast<float>(top * static_cast<double>(pitch) * 0.5);
  if (!(f > 2.0f)) f = 2.0f;
  if (f >= top) f = top;
  return f;
}

// The damping of one "Resonance" sample: 1 - resonance, limited to [0.1, 0.9]; NaN gives 0.1.
inline float ClampedDamping(float resonance) {
  float d = static_cast<float>(1.0 - resonance);
  if (!(d > 0.1f)) d = 0.1f;
  if (d >= 0.9f) d = 0.9f;
  return d;
}

// Direct form I with float history, evaluated one sample at a time.
struct Biquad {
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  float Step(const Coeffs& k, float x) {
    const float y = static_cast<float>(k.a0 * x + k.a1 * x1 + k.a2 * x2 - k.b1 * y1 - k.b2 * y2);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
  // The rule applied at the end of every process call.
  void ClearIfNotFinite() {
    if (!std::isfinite(x1) || !std::isfinite(x2) || !std::isfinite(y1) || !std::isfinite(y2)) {
      x1 = x2 = y1 = y2 = 0;
    }
  }
};

}  // namespace tonebiquad_reference
