// Strikegain's definition in its plain per-sample form: the velocity blend.
#pragma once

// The blend of one sample, with every rounding its definition asks for; the
// module's loop must give the same bits, and its tests compute their
// expected samples from this.
namespace strikegain_reference {

// s = sample / 0.7f, then p = v * s and q = 1 - s each rounded to single
// precision, then (p + q) * x in double precision, rounded once.
inline float Blend(float sensitivity_sample, float v, float x) {
  const float s = static_cast<float>(static_cast<double>(sensitivity_sample) / static_cast<double>(0.7f));
  const float p = static_cast<float>(static_cast<double>(v) * static_cast<double>(s));
  const float q = static_cast<float>(1.0 - static_cast<double>(s));
  return static_cast<float>((static_cast<double>(p) + static_cast<double>(q)) * static_cast<double>(x));
}

}  // namespace strikegain_reference
