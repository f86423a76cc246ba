// Bendshaper's twenty transfer functions in their plain form: each mode's formula as its definition writes it.
#pragma once

#include <cmath>

// The modes written out one formula per mode, without the split into terms
// of W and of P that the module's loops use. The loops agree with it within
// one step of the output's last place (the order of the products differs);
// the tests check them against it.
namespace bendshaper_reference {

// The mode's formula evaluated in double precision as its definition writes
// it, left to right, with the single-precision constants; sign(P) is -1 when
// the sign bit of P is set.
inline double Reference(int mode, double P, double W) {
  const double half = 0.5f, one = 1.0f, three = 3.0f, tenth = 0.1f, twentieth = 0.05f;
  const double sign = std::signbit(static_cast<float>(P)) ? -1.0 : 1.0;
  const double a = std::fabs(P);
  auto family_one = [&](double Q) { return P + P * (Q * ((one - Q) * W)); };
  const double R = half * (a - one) * (a - one);
  const double c = one - twentieth * std::fabs(W);
  switch (mode) {
    case 0: return family_one(a + a);
    case 1: return family_one(three * a);
    case 2: return family_one(sign * (P * P));
    case 3: return family_one(sign * ((P + half) * (P + half)));
    case 4: return family_one(sign * (half * (P + one) * (P + one)));
    case 5: return family_one(P * P);
    case 6: return family_one((P + half) * (P + half));
    case 7: return P - P * (half * (one - a) * W);
    case 8: return P + tenth * (one - P) * P * W;
    case 9: return P + tenth * a * W;
    case 10: return P + tenth * (half - a) * W;
    case 11: return P + tenth * (sign * half - P) * W;
    case 12: {
      const double d = std::fabs((a + a) - half) - half;
      return P + P * (d * d * W);
    }
    case 13: return P + P * ((half * half - std::fabs(a - half * half)) * W);
    case 14: return P + P * ((((a - half) + (a - half)) * (a - half)) * W);
    case 15: return c * (P + P * (R * W));
    case 16: return c * (P + P * (R * ((R + one) * W)));
    case 17: return c * c * (P + P * (R * W));
    case 18: return c * c * (P + P * (R * ((R + one) * W)));
    case 19: return half * P * R * (R + one) * W + P * (one - tenth * W);
    default: return 0.0;
  }
}

}  // namespace bendshaper_reference
