// Swaytap's definition in its plain per-sample form: the modulated tap, the one-pole feedback filter and the line.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// The delay written straight from its steps: no chunks, no wrap-free runs,
// no vector form. The module's loops must give the same bits; its tests
// compute their expected samples from this.
namespace swaytap_reference {

// The recurrence, one sample at a time: the tap read from the line at
// (0.5 - mod) n samples back with linear interpolation, a one-pole low-pass
// on the tap whose corner "Cut" sets once per call, and the line fed with
// the input plus the filtered tap times "Feedback".
struct Tap {
  Tap(float rate, int n) : line(static_cast<size_t>(n), 0.0f), n(n), rate(rate) {}
  float Coef(float c) const {
    const float f0 = 440.0f * static_cast<float>(std::pow(2.0, static_cast<double>(c * 10.0f - 5.0f)));
    const float nyq = rate / 2.0f;
    const float f1 = std::fmin(std::fmax(f0, 20.0f), nyq);
    const float f = ((20.0f + nyq + std::fabs(f1 - 20.0f)) - std::fabs(f1 - nyq)) * 0.5f;
    const float b = static_cast<float>(2.0 - std::cos(static_cast<double>(f * (2.0f / rate))));
    const float q = static_cast<float>(static_cast<double>(b) * b - 1.0);
    return static_cast<float>(b - std::sqrt(static_cast<double>(q)));
  }
  void Call(const float* in, const float* mod, const float* cut, const float* fb, float* out, int count) {
    if (!std::isnan(cut[0]) && cut[0] != last_cut) {
      last_cut = cut[0];
      a = Coef(cut[0]);
    }
    for (int i = 0; i < count; ++i) {
      const float p = static_cast<float>((0.5 - static_cast<double>(mod[i])) * n);
      const int k = static_cast<int>(std::trunc(p));
      const int j0 = std::min(std::max(k, 0), n - 1);
      const int j1 = std::min(k < 0 ? 1 : k + 1, n - 1);
      const float fr = p - static_cast<float>(k);
      const double s0 = line[static_cast<size_t>((j0 + w) % n)];
      const double s1 = line[static_cast<size_t>((j1 + w) % n)];
      const float tap = static_cast<float>(s0 + fr * (s1 - s0));
      out[i] = tap;
      state = static_cast<float>((1.0 - a) * tap + static_cast<double>(state) * a);
      const float v = static_cast<float>(static_cast<double>(state) * fb[i] + in[i]);
      line[static_cast<size_t>(w)] = (v + 1.0e-18f) - 1.0e-18f;
      w = (w + 1) % n;
    }
  }
  std::vector<float> line;
  int n;
  float rate;
  int w = 0;
  float last_cut = 1.0f, a = 0.0f, state = 0.0f;
};

}  // namespace swaytap_reference
