// The regularized incomplete beta function and its inverse, and on them the
// Student t quantile for real degrees of freedom and the upper tail of the F
// distribution: the critical values and p-values of the pooled inference.
#pragma once

#include <cstdint>

namespace kav::probability {

// cdf = I_x(a, b), pdf = x^(a-1) (1-x)^(b-1) / B(a, b).
// Status 0 ok; 1 when a or b is above 2147483647 (outputs unwritten);
// -1 for a bad argument or no convergence (cdf = -1, pdf = 0).
int32_t beta_cdf(double x, double a, double b, double *cdf, double *pdf);

// *x with I_x(a, b) = p.  Status 0 ok, 1 failure (*x = -1).
int32_t beta_quantile(double p, double a, double b, double *x);

// *t with P(T_df <= t) = p.  Status 0 ok; 1 for p outside (0, 1) or df <= 0
// (*t unwritten) or when the beta inversion fails (*t = 0).
int32_t t_quantile(double p, double df, double *t);

// P(F(d1, d2) > f).  -1 for a bad argument, -2 when the incomplete beta
// function fails (callers then use an approximation).
double f_upper_prob(double f, double d1, double d2);

// A t test needs the quantile and the two-sided probability for one df, and
// both need ln B(df/2, 1/2): t_log_beta(df) works it out once for the two
// below, which return what t_quantile(p, df, t) and f_upper_prob(t * t, 1, df)
// return.
double t_log_beta(double df);
int32_t t_quantile(double p, double df, double log_beta_half, double *t);
double t_two_sided_prob(double t, double df, double log_beta_half);

// One t test for t_tests: its df (at least 1, where no exponential in the
// work can overflow and report) with ln B(df/2, 1/2) from t_log_beta, and t.
struct TTest {
  double df, log_beta_half, t;
  int32_t quantile_status;  // t_quantile's
  double quantile;          // what t_quantile writes (0 when it writes nothing)
  double prob;              // t_two_sided_prob's
};

// For each of n tests, the quantile at p and the two-sided probability at t,
// to the bit what t_quantile and t_two_sided_prob return; two tests are
// worked out side by side, their incomplete beta functions' continued
// fractions in the two lanes of SSE2 registers.
void t_tests(double p, TTest *tests, int32_t n);

}  // namespace kav::probability
