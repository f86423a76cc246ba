// The twenty Bendshaper transfer functions, each split into a part that depends on the warp depth alone and a per-sample part.
#pragma once

#include <cmath>

namespace bendshaper {

// The modes' constants are single-precision floats; they are held as doubles
// so that every intermediate value stays in double precision and only the
// output sample is rounded to single precision.
constexpr double kHalf = 0.5f;
constexpr double kQuarter = kHalf * kHalf;
constexpr double kOne = 1.0f;
constexpr double kThree = 3.0f;
constexpr double kTenth = 0.1f;       // 0.100000001490116...
constexpr double kTwentieth = 0.05f;  // 0.0500000007450580...

// Every mode is a struct with
//   Fold Prepare(double w)            the terms that depend on W only, and
//   double Apply(double p, Fold k)    f(P, W) from P and those terms.
// The static process functions call Prepare once per call, the streaming one
// once per sample, so that all three give the same bits for the same P and W.
// The order of the products inside a formula is free; constants times W are
// therefore multiplied first.

// W itself, for modes that have no constant to fold with it.
struct Depth {
  double w;
};
// 0.1 × W, or 0.5 × W, or 2 × W.
struct ScaledDepth {
  double sw;
};
// Level compensation (c(W) or c(W)²) and W.
struct Compensated {
  double c;
  double w;
};
// 0.5 × W and the falling copy level 1 − 0.1 × W of mode "R".
struct Mixed {
  double hw;
  double level;
};

inline Depth PrepareDepth(double w) { return {w}; }

// Family one ("A" to "G"): P + P × (Q × ((1 − Q) × W)).
inline double BendByQ(double p, double q, double w) { return p + p * (q * ((kOne - q) * w)); }

// Q carries the sign of P; -0.0 counts as negative. The squares the callers
// pass are never negative, so copying the sign equals negating for sign(P) = −1.
inline double WithSignOf(double q, double p) { return std::copysign(q, p); }

// R(P) = 0.5 × (abs(P) − 1)², largest at P = 0 and 0 at full scale.
inline double Rounding(double p) {
  const double r = std::fabs(p) - kOne;
  return kHalf * r * r;
}

// c(W) = 1 − 0.05 × abs(W).
inline double Compensation(double w) { return kOne - kTwentieth * std::fabs(w); }

struct ModeA {
  using Fold = Depth;
  static Fold Prepare(double w) { return PrepareDepth(w); }
  static double Apply(double p, Fold k) {
    const double a = std::fabs(p);
    return BendByQ(p, a + a, k.w);
  }
};

struct ModeB {
  using Fold = Depth;
  static Fold Prepare(double w) { return PrepareDepth(w); }
  static double Apply(double p, Fold k) { return BendByQ(p, kThree * std::fabs(p), k.w); }
};

struct ModeC {
  using Fold = Depth;
  static Fold Prepare(double w) { return PrepareDepth(w); }
  static double Apply(double p, Fold k) { return BendByQ(p, WithSignOf(p * p, p), k.w); }
};

struct ModeD {
  using Fold = Depth;
  static Fold Prepare(double w) { return PrepareDepth(w); }
  static double Apply(double p, Fold k) {
    const double s = p + kHalf;
    return BendByQ(p, WithSignOf(s * s, p), k.w);
  }
};

struct ModeE {
  using Fold = Depth;
  static Fold Prepare(double w) { return PrepareDepth(w); }
  static double Apply(double p, Fold k) {
    const double s = p + kOne;
    return BendByQ(p, WithSignOf(kHalf * s * s, p), k.w);
  }
};

struct ModeF {
  using Fold = Depth;
  static Fold Prepare(double w) { return PrepareDepth(w); }
  static double Apply(double p, Fold k) { return BendByQ(p, p * p, k.w); }
};

struct ModeG {
  using Fold = Depth;
  static Fold Prepare(double w) { return PrepareDepth(w); }
  static double Apply(double p, Fold k) {
    const double s = p + kHalf;
    return BendByQ(p, s * s, k.w);
  }
};

// Family two ("H" to "L"): P plus a term of its own scaled by a constant times W.
struct ModeH {
  using Fold = ScaledDepth;
  static Fold Prepare(double w) { return {kHalf * w}; }
  static double Apply(double p, Fold k) { return p - p * ((kOne - std::fabs(p)) * k.sw); }
};

struct ModeI {
  using Fold = ScaledDepth;
  static Fold Prepare(double w) { return {kTenth * w}; }
  static double Apply(double p, Fold k) { return p + (kOne - p) * p * k.sw; }
};

struct ModeJ {
  using Fold = ScaledDepth;
  static Fold Prepare(double w) { return {kTenth * w}; }
  static double Apply(double p, Fold k) { return p + std::fabs(p) * k.sw; }
};

struct ModeK {
  using Fold = ScaledDepth;
  static Fold Prepare(double w) { return {kTenth * w}; }
  static double Apply(double p, Fold k) { return p + (kHalf - std::fabs(p)) * k.sw; }
};

struct ModeL {
  using Fold = ScaledDepth;
  static Fold Prepare(double w) { return {kTenth * w}; }
  static double Apply(double p, Fold k) { return p + (std::copysign(kHalf, p) - p) * k.sw; }
};

// "M" to "O": P plus P times a piecewise shape of abs(P) that vanishes at 0.5.
struct ModeM {
  using Fold = Depth;
  static Fold Prepare(double w) { return PrepareDepth(w); }
  static double Apply(double p, Fold k) {
    const double a = std::fabs(p);
    const double d = std::fabs((a + a) - kHalf) - kHalf;
    return p + p * (d * d * k.w);
  }
};

struct ModeN {
  using Fold = Depth;
  static Fold Prepare(double w) { return PrepareDepth(w); }
  static double Apply(double p, Fold k) {
    return p + p * ((kQuarter - std::fabs(std::fabs(p) - kQuarter)) * k.w);
  }
};

struct ModeO {
  using Fold = ScaledDepth;
  static Fold Prepare(double w) { return {w + w}; }
  static double Apply(double p, Fold k) {
    const double e = std::fabs(p) - kHalf;
    return p + p * (e * e * k.sw);
  }
};

// "P1" to "Q2": the rounding term, scaled down by c(W) or c(W)².
struct ModeP1 {
  using Fold = Compensated;
  static Fold Prepare(double w) { return {Compensation(w), w}; }
  static double Apply(double p, Fold k) { return k.c * (p + p * (Rounding(p) * k.w)); }
};

struct ModeP2 {
  using Fold = Compensated;
  static Fold Prepare(double w) { return {Compensation(w), w}; }
  static double Apply(double p, Fold k) {
    const double r = Rounding(p);
    return k.c * (p + p * (r * ((r + kOne) * k.w)));
  }
};

struct ModeQ1 {
  using Fold = Compensated;
  static Fold Prepare(double w) {
    const double c = Compensation(w);
    return {c * c, w};
  }
  static double Apply(double p, Fold k) { return ModeP1::Apply(p, k); }
};

struct ModeQ2 {
  using Fold = Compensated;
  static Fold Prepare(double w) {
    const double c = Compensation(w);
    return {c * c, w};
  }
  static double Apply(double p, Fold k) { return ModeP2::Apply(p, k); }
};

struct ModeR {
  using Fold = Mixed;
  static Fold Prepare(double w) { return {kHalf * w, kOne - kTenth * w}; }
  static double Apply(double p, Fold k) {
    const double r = Rounding(p);
    return p * r * (r + kOne) * k.hw + p * k.level;
  }
};

// Calls `run` with the mode struct of `mode` (0 to 19): the one switch per
// process call, so that each mode gets a loop of its own. Answers false for
// any other value.
template <class Run>
bool ForMode(int mode, Run&& run) {
  switch (mode) {
    case 0: run(ModeA{}); return true;
    case 1: run(ModeB{}); return true;
    case 2: run(ModeC{}); return true;
    case 3: run(ModeD{}); return true;
    case 4: run(ModeE{}); return true;
    case 5: run(ModeF{}); return true;
    case 6: run(ModeG{}); return true;
    case 7: run(ModeH{}); return true;
    case 8: run(ModeI{}); return true;
    case 9: run(ModeJ{}); return true;
    case 10: run(ModeK{}); return true;
    case 11: run(ModeL{}); return true;
    case 12: run(ModeM{}); return true;
    case 13: run(ModeN{}); return true;
    case 14: run(ModeO{}); return true;
    case 15: run(ModeP1{}); return true;
    case 16: run(ModeP2{}); return true;
    case 17: run(ModeQ1{}); return true;
    case 18: run(ModeQ2{}); return true;
    case 19: run(ModeR{}); return true;
    default: return false;
  }
}

}  // namespace bendshaper
