// Elementary functions of the probability library: a guarded exponential and
// power, exact scaling by powers of two, log(1 + x), and the logarithms of the
// gamma and beta functions with the Stirling remainder they share.
//
// Everything else in module/probability is built from these and from the
// platform's log, frexp, cbrt and sqrt.  The functions keep no state and
// allocate nothing.  Their only contact with the environment is the overflow
// and domain report of exp_guarded and pow_guarded, which goes to the report
// installed with set_math_error_report (the module's shell installs the
// host's math error report); when the host lets the step go on, the
// documented value is returned.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "kavpools/kavpools.h"

namespace kav::probability {

// Where exp_guarded and pow_guarded report overflow and domain errors; null
// (the start) reports nothing.
using MathErrorReport = void (*)(KavMathCondition condition, const char *where);
void set_math_error_report(MathErrorReport report);

// ln sqrt(2 pi), as used throughout the library.
inline constexpr double kLogSqrtTwoPi = 0.9189385332046728;

// The host's ordinary missing value (a NaN with bit pattern KAV_MISSING_BITS).
double host_missing();


// x^y.  0^y is 1 for y = 0 and 0 otherwise; integral y by repeated squaring;
// a negative base with a non-integral or out-of-range exponent reports a
// domain error and returns DBL_MAX; |y| > 2147483647 with y ln x above
// 709.782712893384 reports overflow and returns DBL_MAX.  The general path
// (x > 0, y not integral) returns the host missing value on overflow and 0 on
// underflow, without a report.
double pow_guarded(double x, double y);

// x * 2^k by adding k to the exponent field: +0 stays +0, an exponent field of
// 2047 or more gives +inf, a negative one gives +0.  Meant for normal x.
inline double scale_by_pow2(double x, int64_t k) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  if (bits == 0) return 0.0;
  const int64_t exponent = static_cast<int64_t>((bits >> 52) & 0x7ff) + k;
  if (exponent >= 2047) return DBL_MAX * DBL_MAX;
  if (exponent < 0) return 0.0;
  const uint64_t kept = bits & ~(static_cast<uint64_t>(0x7ff) << 52);
  return std::bit_cast<double>(kept | (static_cast<uint64_t>(exponent) << 52));
}

// Reports the overflow of exp_guarded and returns +inf: out of line, so that
// the exponential itself stays small enough to inline where it is called.
double exp_overflowed();

// e^x.  Above 709.78271289339 it reports overflow and returns +inf; below
// -708.3964185 it is 0; for |x| < 2.710505e-20 it is exactly 1.
inline double exp_guarded(double x) {
  if (x > 709.78271289339) return exp_overflowed();
  if (x < -708.3964185) return 0.0;
  if (x != x) return x;  // a NaN has no integer part to reduce by
  if (std::fabs(x) < 2.710505e-20) return 1.0;
  int64_t k = static_cast<int64_t>(std::fabs(x) * 1.4426950408889634 + 0.5);
  if (x < 0) k = -k;
  const double r = x - static_cast<double>(k) * 0.6931471805599453;
  const double z = r * r;
  const double p = r * (0.25 + z * (0.006943600015117929 + z * 1.6520330026827912e-05));
  const double q = 0.5 + z * (0.05555386669690012 + z * 0.0004958628849054413);
  return scale_by_pow2(0.5 + p / (q - p), k + 1);
}

// ln(1 + x), accurate for small |x| (rational form for |x| <= 0.03125).
inline double log_one_plus(double x) {
  if (std::fabs(x) > 0.03125) return std::log(x + 1.0);
  const double u = x / (1.0 + 0.5 * x);
  const double z = u * u;
  return u + u * z * (0.08333333333333427 - 0.0023812878804825234 * z) / (1.0 - 0.178575454351365 * z);
}

// ln Gamma(x) - [(x - 1/2) ln x - x + ln sqrt(2 pi)]: six terms of Stirling's
// series, accurate for x >= 10.
double stirling_correction(double x);

// ln Gamma(x) for x > 0; -99 for x <= DBL_MIN (zero, negative, subnormal).
double log_gamma(double x);

// ln B(a, b) for a, b > 0; 99 when a or b is not positive.
double log_beta(double a, double b);

}  // namespace kav::probability
