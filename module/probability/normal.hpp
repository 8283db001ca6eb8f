// The standard normal distribution: Phi, its logarithms, the Mills ratio and
// the quantile.  The error function pieces are Cody's rational Chebyshev
// approximations (Math. Comp. 23, 1969, double-precision sets) with the
// thresholds 0.46875 and 4, exp(-y^2) taken in one call.
#pragma once

#include <cstdint>

namespace kav::probability {

// erf(y) for |y| <= 0.46875.
double erf_small(double y);
// erfc(y) for 0.46875 < y <= 4.
double erfc_mid(double y);
// erfc(y) for y > 4; 0 beyond y = 1003.7843389117924 or where -y^2 < -708.3964185.
double erfc_tail(double y);

// Phi(x).  Exactly 0.5 at 0; the lower tail keeps full relative accuracy.
double normal_cdf(double x);

// ln Phi(x), ln(1 - Phi(x)) and ln phi(x).  log_pdf is always written; the
// other two are unwritten when the Mills ratio does not settle (status 1).
// Status 0 ok.
int32_t normal_log_cdf(double x, double *log_cdf, double *log_sf, double *log_pdf);

// (1 - Phi(x)) / phi(x).  Status 0, or 1 when the continued fraction (x >= 5)
// does not settle within 100 steps; the last ratio is written in both cases.
int32_t normal_mills_ratio(double x, double *ratio);

// Phi^-1(p) for 0 <= p <= 1.  p = 0 gives -37.64030867301702, p = 1 gives
// 7.941345326170997; a failed far-tail search gives -37.51776241585513.
double normal_quantile(double p);

}  // namespace kav::probability
