// The standard normal distribution.
//
// Phi(x) = erfc(-x/sqrt 2)/2 for x <= 0, so the lower tail is never formed as
// one minus something and keeps its full relative accuracy down to about
// -37.6, where exp(-y^2) underflows.  erf and erfc come from Cody's three
// rational Chebyshev approximations (|y| <= 0.46875, 0.46875 < y <= 4,
// y > 4).  Beyond |x| = 5 the logarithms use the Mills ratio's continued
// fraction, so ln Phi stays finite where Phi itself would underflow.  The
// quantile is a pair of rational forms in t = sqrt(-2 ln a) - sqrt(2 ln 2),
// and below p = 1e-16 a Newton search on ln Phi.
//
// Reference: W. J. Cody, Rational Chebyshev approximations for the error
// function, Math. Comp. 23 (1969) 631-637.
#include "module/probability/normal.hpp"

#include <cmath>

#include "module/probability/elementary.hpp"

namespace kav::probability {
namespace {

constexpr double kInvSqrt2 = 0.7071067811865476;
constexpr double kErfcZeroBeyond = 1003.7843389117924;  // sqrt(2) * 709.782712893384
constexpr double kExpUnderflow = -708.3964185;
constexpr double kFailedTailQuantile = -37.51776241585513;

// erfc(y) for y >= 0, by the piece that serves it.
double erfc_nonnegative(double y) {
  if (y > kErfcZeroBeyond) return 0.0;
  if (y > 4.0) return erfc_tail(y);
  if (y > 0.46875) return erfc_mid(y);
  return 1.0 - erf_small(y);
}

}  // namespace

double erf_small(double y) {
  const double z = std::fabs(y) > 4.2e-16 ? y * y : 0.0;
  const double num =
      3209.3775891384694 +
      z * (377.485237685302 + z * (113.86415415105016 + z * (3.1611237438705655 + z * 0.18577770618460315)));
  const double den =
      2844.236833439171 + z * (1282.6165260773723 + z * (244.02463793444417 + z * (23.601290952344122 + z)));
  return y * num / den;
}

double erfc_mid(double y) {
  const double num =
      1230.3393547979972 +
      y * (2051.0783778260716 +
           y * (1712.0476126340707 +
                y * (881.952221241769 +
                     y * (298.6351381974001 +
                          y * (66.11919063714163 +
                               y * (8.883149794388377 + y * (0.5641884969886701 + y * 2.1531153547440383e-08)))))));
  const double den =
      1230.3393548037495 +
      y * (3439.3676741437216 +
           y * (4362.619090143247 +
                y * (3290.7992357334597 +
                     y * (1621.3895745666903 +
                          y * (537.1811018620099 + y * (117.6939508913125 + y * (15.744926110709835 + y)))))));
  return exp_guarded(-y * y) * num / den;
}

double erfc_tail(double y) {
  if (y > kErfcZeroBeyond || -y * y < kExpUnderflow) return 0.0;
  const double z = 1.0 / (y * y);
  const double num =
      0.0006587491615298378 +
      z * (0.016083785148742275 +
           z * (0.12578172611122926 +
                z * (0.36034489994980445 + z * (0.30532663496123236 + z * 0.016315387137302097))));
  const double den =
      0.0023352049762686918 +
      z * (0.06051834131244132 +
           z * (0.5279051029514285 + z * (1.8729528499234604 + z * (2.568520192289822 + z))));
  return (exp_guarded(-y * y) / y) * (0.5641895835477563 - z * num / den);
}

double normal_cdf(double x) {
  const double y = kInvSqrt2 * x;
  if (x > 0) {
    if (y <= 0.46875) return scale_by_pow2(1.0 + erf_small(y), -1);
    return scale_by_pow2(1.0 + (1.0 - erfc_nonnegative(y)), -1);
  }
  return scale_by_pow2(erfc_nonnegative(-y), -1);
}

int32_t normal_mills_ratio(double x, double *ratio) {
  if (x < 5.0) {
    double r = exp_guarded(0.5 * x * x + kLogSqrtTwoPi);
    if (x >= -10.0) r *= normal_cdf(-x);
    *ratio = r;
    return 0;
  }
  // R = (1/x) / (1 + z/(1 + 2z/(1 + 3z/(1 + ...)))), z = 1/x^2, by the
  // forward recurrences of its convergents.
  const double z = 1.0 / (x * x);
  double a_older = 0.0, a_old = 1.0 / x;
  double b_older = 1.0, b_old = 1.0;
  double previous = 1.0 / x;
  for (int32_t n = 1; n <= 101; ++n) {
    const double a = a_old + n * z * a_older;
    const double b = b_old + n * z * b_older;
    const double current = a / b;
    *ratio = current;
    if (std::fabs(current - previous) <= 5.551115123125785e-16 * current) return n <= 100 ? 0 : 1;
    a_older = a_old;
    a_old = a;
    b_older = b_old;
    b_old = b;
    previous = current;
  }
  return 1;
}

int32_t normal_log_cdf(double x, double *log_cdf, double *log_sf, double *log_pdf) {
  *log_pdf = -0.5 * x * x - kLogSqrtTwoPi;
  const double a = std::fabs(x);
  double smaller_tail;  // ln Phi(-|x|)
  if (a >= 5.0) {
    double ratio;
    if (normal_mills_ratio(a, &ratio) != 0) return 1;
    smaller_tail = std::log(ratio) + *log_pdf;
  } else {
    smaller_tail = std::log(erfc_nonnegative(kInvSqrt2 * a) * 0.5);
  }
  const double larger_tail = log_one_plus(-exp_guarded(smaller_tail));
  if (x <= 0) {
    *log_cdf = smaller_tail;
    *log_sf = larger_tail;
  } else {
    *log_sf = smaller_tail;
    *log_cdf = larger_tail;
  }
  return 0;
}

double normal_quantile(double p) {
  if (p == 0.0) return -37.64030867301702;
  if (p == 1.0) return 7.941345326170997;
  if (p < 1e-16) {
    // Newton's method on ln Phi(z) = ln p; the derivative of ln Phi is phi/Phi.
    const double target = std::log(p);
    const double tolerance = 1e-12 * std::fabs(target);
    double z = -std::sqrt(-2.0 * target);
    for (int32_t n = 1; n <= 30; ++n) {
      double log_cdf, log_sf, log_pdf;
      if (normal_log_cdf(z, &log_cdf, &log_sf, &log_pdf) != 0) return kFailedTailQuantile;
      const double r = log_cdf - target;
      z = z - exp_guarded(log_cdf - log_pdf) * r;
      if (std::fabs(r) < tolerance) return n <= 29 ? z : kFailedTailQuantile;
    }
    return kFailedTailQuantile;
  }
  const double a = p > 0.5 ? 1.0 - p : p;
  const double t = std::sqrt(-2.0 * std::log(a)) - 1.1774100225154747;
  double q;
  if (a > 0.01) {
    const double num =
        1.4756646266356057 +
        t * (3.827787912267809 +
             t * (3.926527220876258 +
                  t * (2.0524292014826053 +
                       t * (0.5906175347671243 +
                            t * (0.09433047102597236 + t * (0.007748014532123519 + t * 0.00023850990628812184))))));
    const double den =
        1.0 + t * (2.757985744718407 +
                   t * (3.0193046324086072 +
                        t * (1.6853868285749263 +
                             t * (0.5155497927835685 +
                                  t * (0.08675117268832777 + t * (0.007472090148248392 + t * 0.00023846672191006805))))));
    q = t * num / den;
  } else {
    const double d = 1.0 / t;
    const double num =
        1.3896718225467155e-05 +
        d * (0.0009933095513250212 +
             d * (0.021322238814693088 +
                  d * (0.1971184884114817 +
                       d * (0.9208235553699621 +
                            d * (2.302486886454419 +
                                 d * (2.9349133839409465 + d * (1.4756630668977935 + d * 2.2366406817573622e-07)))))));
    const double den =
        1.389640654034189e-05 +
        d * (0.000977052221781334 +
             d * (0.020255719894916695 +
                  d * (0.1775558927085442 +
                       d * (0.7785719242838022 + d * (1.8195065884540687 + d * (2.152916059924272 + d))))));
    q = t * num / den;
  }
  return p > 0.5 ? q : -q;
}

}  // namespace kav::probability
