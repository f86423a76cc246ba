// Mirrorclip's definition in its plain per-sample form: the fold curve and its two drive modes.
#pragma once

#include <cmath>

// The curve of one sample as its definition writes it; the module's fold
// loop must give the same bits, and its tests compute their expected
// samples from this.
namespace mirrorclip_reference {

// y = A d - B d |d|, then y + P (y |y| - y), in double with the coefficients rounded to float.
inline double Fold(double d) {
  const double a = static_cast<float>(1.2732395);
  const double b = static_cast<float>(0.4052847);
  const double p = static_cast<float>(0.225);
  const double y = a * d - b * d * std::fabs(d);
  return y + p * (y * std::fabs(y) - y);
}

// "0dB": the fold of input times gain.
inline float Out0dB(float x, float g) { return static_cast<float>(Fold(double(x) * double(g))); }
// "-6dB": twice the drive, half the result.
inline float OutMinus6dB(float x, float g) { return static_cast<float>(0.5 * Fold(2.0 * double(x) * double(g))); }

}  // namespace mirrorclip_reference
