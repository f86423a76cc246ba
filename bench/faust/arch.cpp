// Architecture for the benchmark peers: the generated class alone, on the base classes of the installed compiler's headers.
#include <math.h>
#include <algorithm>
#include <faust/gui/meta.h>
#include <faust/gui/UI.h>
#include <faust/dsp/dsp.h>
using std::max;
using std::min;

// Steps some peers need to do the work their module must do: rounding a
// value to single precision (a state or line the module keeps in floats),
// and the denormal guards, subtract-and-add of the single-precision 1.0e-18
// in double or in single precision. Faust's simplifier would fold a written
// (x - g) + g away, so the peers call these through ffunction.
#ifndef TQ_PEER_STEPS
#define TQ_PEER_STEPS
inline double tq_single(double x) { return static_cast<double>(static_cast<float>(x)); }
inline double tq_guard_double(double x) {
  const double g = 1.0e-18f;
  return (x - g) + g;
}
inline double tq_guard_single(double x) {
  const float g = 1.0e-18f;
  return static_cast<double>((static_cast<float>(x) + g) - g);
}
#endif

<<includeIntrinsic>>
<<includeclass>>
// Every peer header names its own class; the next one included must not inherit this name.
#undef FAUSTCLASS
