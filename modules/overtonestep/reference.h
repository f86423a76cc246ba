// Overtonestep's definition in its plain form: the pitch offset of each harmonic.
#pragma once

#include <cmath>

// The offset computed from its definition, not from a table; the module's
// table must hold the same bits, and its tests compute their expected
// outputs from this.
namespace overtonestep_reference {

// The offset of harmonic n: log2(n) / 10 in double precision, rounded to
// single precision; 0 stands for the sub-octave, 1/2.
inline float Offset(int n) {
  const double ratio = n == 0 ? 0.5 : static_cast<double>(n);
  return static_cast<float>(std::log2(ratio) / 10.0);
}

}  // namespace overtonestep_reference
