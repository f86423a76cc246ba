// Sample loops compiled a second time for the wider vector units of AVX2, chosen at run time.
#pragma once

// A loop written once as a TQ_LOOP function and called from a function marked
// TQ_WIDE is compiled there with 256-bit vectors. Packed AVX2 conversions,
// additions, subtractions, multiplications, divisions and square roots round
// exactly as their SSE2 and scalar forms do, sign and magnitude operations
// and selects are exact, a library function called from either form is the
// same function, and the mark enables no fused multiply-add: so both forms of
// a loop give the same bits. Only loops of such operations may be widened.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

#define TQ_HAVE_WIDE 1
#define TQ_WIDE __attribute__((target("avx2")))
// A loop written once for both forms: always inlined, so that each form
// compiles its own copy.
#define TQ_LOOP __attribute__((always_inline)) inline

// True when the processor and the operating system run AVX2 code. Asked once
// per instance (at open), never per sample.
inline bool TQCanRunWide() {
#if defined(TQ_NO_WIDE)
  return false;  // a test build of the plain forms
#else
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#endif
}
#else
// Elsewhere the "wide" form of a loop is the plain one and is never chosen.
#define TQ_HAVE_WIDE 0
#define TQ_WIDE
#define TQ_LOOP inline
inline bool TQCanRunWide() { return false; }
#endif

// Which of its loops' two forms an instance runs: the AVX2 form where the
// processor runs it, the plain one elsewhere. The choice is made once, at
// open, so a process call only picks between two functions it already has.
class TQLoopForms {
 public:
  // From Open, before the first process call.
  void ChooseAtOpen() { wide_ = TQCanRunWide(); }
  // The chosen one of a loop's plain and AVX2 forms (two functions, or two
  // member functions, of one type). From a process function.
  template <class Form>
  Form Pick(Form plain, Form wide) const {
    return wide_ ? wide : plain;
  }

 private:
  bool wide_ = false;
};
