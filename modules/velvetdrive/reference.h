// Velvetdrive's definition in its plain per-sample form: the rounded tanh table and the interpolated, limited output.
#pragma once

#include <cmath>
#include <vector>

// The curve written one sample at a time, straight from its description,
// with no clamping tricks, chunking or vector form. The module's loops must
// give the same bits; its tests compute their expected samples from this.
namespace velvetdrive_reference {

// tanh(10 v) at v = -1 + i/512, the abscissa computed directly in double,
// the double tanh rounded to float.
inline const std::vector<float>& Table() {
  static const std::vector<float> table = [] {
    std::vector<float> t(1025);
    for (int i = 0; i < 1025; ++i) t[i] = static_cast<float>(std::tanh(10.0 * (-1.0 + i / 512.0)));
    return t;
  }();
  return table;
}

// The output formula evaluated directly: drives beyond the table's ends give
// exactly -m or +m, a NaN drive counts as silence (the table's centre).
inline float Output(float x, float k, float m) {
  const std::vector<float>& t = Table();
  const double drive = double(k) * double(x);
  const float u = std::isnan(drive) ? 512.0f : static_cast<float>((drive + 1.0) * 512.0);
  if (u >= 1024.0f) return static_cast<float>(double(t[1024]) * double(m));
  if (u <= 0.0f) return static_cast<float>(double(t[0]) * double(m));
  const double j = std::floor(double(u));
  const double f = double(u) - j;
  const int i = static_cast<int>(j);
  return static_cast<float>((double(t[i]) + (double(t[i + 1]) - double(t[i])) * f) * double(m));
}

}  // namespace velvetdrive_reference
