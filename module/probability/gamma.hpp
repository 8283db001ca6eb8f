// The regularized incomplete gamma functions P(s, x) and Q(s, x) with the
// gamma density, and the chi-square distribution function with a
// noncentrality parameter (the fallback of the F tests).
#pragma once

#include <cstdint>

namespace kav::probability {

// P = P(s, x), Q = 1 - P, pdf = x^(s-1) e^-x / Gamma(s).  The point comes
// first, the shape second.  Status 0 ok; 1 on a negative argument or when the
// series or continued fraction does not settle (P = Q = -2, pdf = 0).
int32_t gamma_cdf(double x, double s, double *P, double *Q, double *pdf);

// P = probability that a chi-square variable with df degrees of freedom and
// noncentrality ncp is at most x, Q = 1 - P.  Q starts as the host missing
// value.  Status 0 ok; 1 bad argument (P missing) or failure (P = Q = -2 from
// gamma_cdf, or P missing when the noncentral start is out of range); -1 when
// the noncentral sum needs 1000 terms.
int32_t chisq_cdf(double x, double df, double ncp, double *P, double *Q);

}  // namespace kav::probability
