// Stillecho's sample loops: a call is cut into runs in which neither ring position wraps.
#pragma once

#include <stdint.h>

#include "delay_math.h"

namespace stillecho {

// Walks the ring for one call. The write position counts down and the read
// position is the write position plus the call's offset, both reduced with
// the mask; a run ends where either of them passes slot 0, so that inside a
// run both are plain pointers stepping down by one sample and the loops need
// no mask, no wrap test and no member access.
class LineStretch {
 public:
  LineStretch(float* line, int32_t mask, int32_t write_pos, uint32_t offset)
      : line_(line), mask_(static_cast<uint32_t>(mask)), w_(static_cast<uint32_t>(write_pos) & mask_),
        offset_(offset) {}

  // Samples of the next run: at most `remaining`, and no more than either
  // position has slots left above 0 (inclusive).
  int32_t RunLength(int32_t remaining) const {
    const uint32_t r = ReadIndex();
    const uint32_t room = (w_ < r ? w_ : r) + 1u;
    return room < static_cast<uint32_t>(remaining) ? static_cast<int32_t>(room) : remaining;
  }
  float* write_slot() const { return line_ + w_; }
  float* read_slot() const { return line_ + ReadIndex(); }
  // True when the next `n` writes and the next `n` reads touch different
  // slots, so that no read of the run sees a write of the same run.
  bool Disjoint(int32_t n) const {
    const uint32_t r = ReadIndex();
    const uint32_t gap = w_ > r ? w_ - r : r - w_;
    return gap >= static_cast<uint32_t>(n);
  }
  void Advance(int32_t n) { w_ = (w_ - static_cast<uint32_t>(n)) & mask_; }
  // The position the per-sample walk leaves behind: one below the last slot
  // written, not reduced (-1 after slot 0), as the next call reduces it.
  int32_t FinalPosition() const { return static_cast<int32_t>(((w_ + 1u) & mask_) - 1u); }

 private:
  uint32_t ReadIndex() const { return (w_ + offset_) & mask_; }

  float* line_;
  uint32_t mask_;
  uint32_t w_;
  uint32_t offset_;
};

// The feedback term added to the input: the amount times the fed-back value,
// with the denormal guard subtracted and added again in double precision.
struct Echo {
  explicit Echo(float feedback) : amount(feedback) {}
  double Of(double h) const { return (h * amount - guard) + guard; }
  // The value written into the line: input plus echo, rounded to single
  // precision; non-finite sums are written as 0 so that the loop clears itself.
  float Store(float x, double h) const { return FiniteOrZero(static_cast<float>(static_cast<double>(x) + Of(h))); }

  double amount;
  double guard = kDenormalGuard;
};

// In every run below the write slot of sample i is w[-i] and its read slot
// r[-i]. The input is read before the output is written, as the host may hand
// the same buffer for both.

// Offset 0: the read slot is the write slot, so each sample passes through.
inline void PassThroughRun(float* w, const float* in, float* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const float x = in[i];
    w[-i] = x;
    out[i] = x;
  }
}

// Reads may see writes of the same run: one sample at a time, write first.
inline void PlainRun(float* w, const float* r, const float* in, float* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    w[-i] = in[i];
    out[i] = r[-i];
  }
}

// No read sees a write of the run: all writes, then all reads (vectorizable).
inline void PlainDisjointRun(float* __restrict w, const float* __restrict r, const float* in, float* out,
                             int32_t n) {
  for (int32_t i = 0; i < n; ++i) w[-i] = in[i];
  for (int32_t i = 0; i < n; ++i) out[i] = r[-i];
}

inline void FeedbackPassThroughRun(float* w, const float* in, float* out, int32_t n, const Echo& echo) {
  for (int32_t i = 0; i < n; ++i) {
    const float x = in[i];
    out[i] = x;
    w[-i] = echo.Store(x, x);
  }
}

inline void FeedbackRun(float* w, const float* r, const float* in, float* out, int32_t n, const Echo& echo) {
  for (int32_t i = 0; i < n; ++i) {
    const float x = in[i];
    const float v = r[-i];
    out[i] = v;
    w[-i] = echo.Store(x, v);
  }
}

inline void FeedbackDisjointRun(float* __restrict w, const float* __restrict r, const float* in, float* out,
                                int32_t n, const Echo& echo) {
  const Echo e = echo;
  for (int32_t i = 0; i < n; ++i) w[-i] = e.Store(in[i], r[-i]);
  for (int32_t i = 0; i < n; ++i) out[i] = r[-i];
}

// One sample of the damped loop: the low-pass step state = v - d * (v - state)
// and the value written into the line. A non-finite state would make the
// written sum non-finite too (inf or NaN times a finite amount stays
// non-finite, and so does the sum with the input), so the one test of the
// written value also covers the state: the rare sample that fails it is
// redone with the state's own guard (0 in place of a non-finite state). The
// test is a branch that is never taken in practice, so it stays off the
// recurrence's critical path, where a select would lengthen it.
inline double DampedSample(float x, double v, double damping, double state, const Echo& echo, float* slot) {
  double next = v - damping * (v - state);
  float u = static_cast<float>(static_cast<double>(x) + echo.Of(next));
  if (__builtin_expect(!IsFinite(u), 0)) {
    next = FiniteOrZero(next);
    u = echo.Store(x, next);
  }
  *slot = u;
  return next;
}

inline double DampedPassThroughRun(float* w, const float* in, float* out, int32_t n, const Echo& echo,
                                   double damping, double state) {
  const Echo e = echo;
  for (int32_t i = 0; i < n; ++i) {
    const float x = in[i];
    out[i] = x;
    state = DampedSample(x, x, damping, state, e, &w[-i]);
  }
  return state;
}

inline double DampedRun(float* w, const float* r, const float* in, float* out, int32_t n, const Echo& echo,
                        double damping, double state) {
  const Echo e = echo;
  for (int32_t i = 0; i < n; ++i) {
    const float x = in[i];
    const float v = r[-i];
    out[i] = v;
    state = DampedSample(x, v, damping, state, e, &w[-i]);
  }
  return state;
}

// The three delays as sets of run loops for WalkRuns: a pass-through form
// (offset 0), a form for runs whose reads see none of their writes, and a
// sample-by-sample form for the rest.
struct PlainRuns {
  void PassThrough(float* w, const float* in, float* out, int32_t n) { PassThroughRun(w, in, out, n); }
  void Disjoint(float* w, const float* r, const float* in, float* out, int32_t n) {
    PlainDisjointRun(w, r, in, out, n);
  }
  void Overlapping(float* w, const float* r, const float* in, float* out, int32_t n) { PlainRun(w, r, in, out, n); }
};

struct FeedbackRuns {
  void PassThrough(float* w, const float* in, float* out, int32_t n) { FeedbackPassThroughRun(w, in, out, n, echo); }
  void Disjoint(float* w, const float* r, const float* in, float* out, int32_t n) {
    FeedbackDisjointRun(w, r, in, out, n, echo);
  }
  void Overlapping(float* w, const float* r, const float* in, float* out, int32_t n) {
    FeedbackRun(w, r, in, out, n, echo);
  }
  Echo echo;
};

// The damped loop is a recurrence through its state: every run goes sample
// by sample, and the state carries from run to run.
struct DampedRuns {
  void PassThrough(float* w, const float* in, float* out, int32_t n) {
    state = DampedPassThroughRun(w, in, out, n, echo, damping, state);
  }
  void Disjoint(float* w, const float* r, const float* in, float* out, int32_t n) { Overlapping(w, r, in, out, n); }
  void Overlapping(float* w, const float* r, const float* in, float* out, int32_t n) {
    state = DampedRun(w, r, in, out, n, echo, damping, state);
  }
  Echo echo;
  double damping;
  double state;  // the low-pass state, carried in double between runs
};

// Runs `count` samples of one call through the ring in stretches where
// neither position wraps, each with the form of `runs` that fits it, and
// leaves `line` at the position after the call.
template <class Runs>
void WalkRuns(LineStretch& line, uint32_t offset, const float* in, float* out, int32_t count, Runs& runs) {
  for (int32_t done = 0; done < count;) {
    const int32_t n = line.RunLength(count - done);
    if (offset == 0) {
      runs.PassThrough(line.write_slot(), in + done, out + done, n);
    } else if (line.Disjoint(n)) {
      runs.Disjoint(line.write_slot(), line.read_slot(), in + done, out + done, n);
    } else {
      runs.Overlapping(line.write_slot(), line.read_slot(), in + done, out + done, n);
    }
    line.Advance(n);
    done += n;
  }
}

}  // namespace stillecho
