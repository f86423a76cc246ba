// Ringloop's definition in its plain per-sample form: the feedback amount and the two one-pole stages.
#pragma once

// The filter written one sample at a time, in the order its description
// gives. The module's loop must give the same bits; its tests compute their
// expected samples from this.
namespace ringloop_reference {

// The two stages with float memory; the coefficient c and the feedback fb
// come from the first sample of a call and hold for all of it.
struct Stages {
  float s1 = 0, s2 = 0;
  float Step(double c, double fb, float x) {
    s1 = static_cast<float>(s1 + c * ((x - static_cast<double>(s1)) + fb * (static_cast<double>(s1) - s2)));
    s2 = static_cast<float>(s2 + c * (static_cast<double>(s1) - s2));
    return s2;
  }
};

// The feedback of a limited coefficient and resonance: r + r / (1 - c) in
// double, rounded to float.
inline double Feedback(float coefficient, float resonance) {
  return static_cast<float>(resonance + resonance / (1.0 - coefficient));
}

}  // namespace ringloop_reference
