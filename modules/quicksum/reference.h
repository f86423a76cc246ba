// Quicksum's definition in its plain per-sample form: the average of the two inputs.
#pragma once

// The mix of one sample; the module's loop must give the same bits, and its
// tests compute their expected samples from this.
namespace quicksum_reference {

// (a + b) / 2 with the sum in double precision, rounded to float once.
inline float Average(float a, float b) {
  return static_cast<float>((static_cast<double>(a) + static_cast<double>(b)) / 2.0);
}

}  // namespace quicksum_reference
