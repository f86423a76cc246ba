// Reading the processor's floating-point control state (SSE control/status and x87 control word).
#pragma once

#include <stdint.h>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace tqhostlib {

// Control bits of MXCSR (rounding, masks, flush-to-zero, denormals-are-zero);
// the sticky exception flags (bits 0 to 5) are status, not control.
constexpr uint32_t kMxcsrControlMask = 0xFFC0u;

inline void ReadFpState(uint32_t state[2]) {
#if defined(__i386__) || defined(__x86_64__)
  state[0] = _mm_getcsr() & kMxcsrControlMask;
  uint16_t cw = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  state[1] = cw;
#else
  state[0] = 0;
  state[1] = 0;
#endif
}

// Puts back control bits read by ReadFpState, keeping the sticky flags.
inline void WriteFpState(const uint32_t state[2]) {
#if defined(__i386__) || defined(__x86_64__)
  _mm_setcsr((_mm_getcsr() & ~kMxcsrControlMask) | state[0]);
  const uint16_t cw = static_cast<uint16_t>(state[1]);
  __asm__ __volatile__("fldcw %0" : : "m"(cw));
#else
  (void)state;
#endif
}

}  // namespace tqhostlib
