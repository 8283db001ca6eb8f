// The regularized incomplete gamma functions and the chi-square
// distribution function.
//
// gamma_cdf computes the smaller-error side first: below the mode (x <= s or
// x <= 1) the series for P, above it the continued fraction for Q; the other
// one is its complement.  Shapes below one are shifted by one through
// P(s, x) = P(s + 1, x) + x^s e^-x / Gamma(s + 1).  For shapes from 1e9 on the
// series would need too many terms: near the mode a Wilson-Hilferty normal
// approximation with its next correction term serves, below it a continued
// fraction for P.  Near the mode of a large shape the log density is taken in
// Stirling's form, which avoids the cancellation between (s - 1) ln x and
// ln Gamma(s).
//
// chisq_cdf adds the Poisson mixture of the noncentral case, summed outward
// from a start index near the largest weight, both directions carried by
// recurrences of the gamma terms so that no further gamma function is needed.
#include "module/probability/gamma.hpp"

#include <cfloat>
#include <cmath>

#include "module/probability/elementary.hpp"
#include "module/probability/normal.hpp"

namespace kav::probability {
namespace {

constexpr double kHalfEpsilon = 5.551115123125785e-16;
constexpr double kExpOverflow = 709.782712893384;
constexpr double kExpUnderflow = -708.3964185;
constexpr double kRescaleAbove = 1.3407807929943e154;
constexpr double kRescaleBelow = 1.491668147e-154;
constexpr double kLargeShape = 1e9;
constexpr int32_t kSeriesTerms = 2000;
constexpr int32_t kUpperFractionSteps = 1001;
constexpr int32_t kLowerFractionSteps = 1000;
constexpr int32_t kNoncentralTerms = 1000;

// The last two convergents A/B of a continued fraction b0 + g1/(1 + g2/(1 + ...)),
// and the value they gave last.
struct Convergents {
  double a_older, a_old;            /* A_{n-2}, A_{n-1} */
  double b_older, b_old;            /* B_{n-2}, B_{n-1} */
  double previous;                  /* A_{n-1} / B_{n-1} */

  // Takes the next coefficient g: A_n = A_{n-1} + g A_{n-2}, likewise B_n.
  // True with *u = A_n / B_n once it agrees with the value before to half
  // an epsilon; otherwise the convergents move on, kept in range: when A_{n-1}
  // leaves [2^-511, 2^511) (or is negative), A and B of the last two steps are
  // scaled by its exponent.
  bool advance(double g, double *u) {
    const double a = a_old + g * a_older;
    const double b = b_old + g * b_older;
    const double ratio = a / b;
    if (kHalfEpsilon * ratio > std::fabs(ratio - previous)) {
      *u = ratio;
      return true;
    }
    previous = ratio;
    a_older = a_old;
    a_old = a;
    b_older = b_old;
    b_old = b;
    if (a_older > kRescaleAbove || a_older < kRescaleBelow) {
      int exponent;
      std::frexp(a_older, &exponent);
      a_older = scale_by_pow2(a_older, -exponent);
      a_old = scale_by_pow2(a_old, -exponent);
      b_older = scale_by_pow2(b_older, -exponent);
      b_old = scale_by_pow2(b_old, -exponent);
    }
    return false;
  }
};

// Series for P(o, x) / density: (x/o) * sum x^j / ((o+1)...(o+j)).
bool lower_series(double x, double o, double *u) {
  double term = 1.0 / o, sum = term;
  for (int32_t j = 1; j <= kSeriesTerms; ++j) {
    term = term * x / (o + j);
    sum = sum + term;
    if (term / sum <= kHalfEpsilon) {
      *u = sum * x;
      return true;
    }
  }
  return false;
}

// Continued fraction for P(o, x) / density, used for o >= 1e9.
bool lower_fraction(double x, double o, double r, double *u) {
  const double b1 = 1.0 - x / (o + 1.0);
  Convergents c{r, r, 1.0, b1, r / b1};
  for (int32_t j = 2; j <= kLowerFractionSteps; ++j) {
    const int32_t k = j / 2;
    const double g = (j % 2 == 0) ? k * x / ((o + 2 * k - 1) * (o + 2 * k))
                                  : -(o + k) * x / ((o + 2 * k) * (o + 2 * k + 1));
    if (c.advance(g, u)) return true;
  }
  return false;
}

// Continued fraction for Q(o, x) / density:
// 1/(1 + c1/(1 + c2/(1 + ...))), c_{2k-1} = (k - o)/x, c_{2k} = k/x.
bool upper_fraction(double x, double o, double *u) {
  Convergents c{0.0, 1.0, 1.0, 1.0, 1.0};
  for (int32_t n = 1; n <= kUpperFractionSteps; ++n) {
    const int32_t k = (n + 1) / 2;
    if (c.advance((n % 2 == 1) ? (k - o) / x : k / x, u)) return true;
  }
  return false;
}

// Wilson-Hilferty with its first correction, for shapes from 1e9 near the mode.
void large_shape(double o, double r, double *P, double *Q) {
  const double nine_o = 9.0 * o;
  const double root = std::sqrt(nine_o);
  const double z = (std::cbrt(r) - 1.0 + 1.0 / nine_o) * root;
  const double z2 = z * z;
  const double phi = 0.3989422804014327 * exp_guarded(-z2 / 2.0);
  const double kappa = phi * ((z2 / 3.0 - 1.0) * z / 4.0 - (7.0 - z2 * (4.0 + z2)) / (15.0 * root)) / nine_o;
  const double F = normal_cdf(-std::fabs(z));
  double p, q;
  if (z > 0) {
    q = F - kappa;
    p = 1.0 - q;
  } else {
    p = F + kappa;
    q = 1.0 - p;
  }
  const double e = std::fmin(1.0, std::fmax(0.0, std::fmin(p, q)));
  if (p < q) {
    *P = e;
    *Q = 1.0 - e;
  } else {
    *P = 1.0 - e;
    *Q = e;
  }
}

int32_t gamma_failure(double *P, double *Q, double *pdf) {
  *P = -2.0;
  *Q = -2.0;
  *pdf = 0.0;
  return 1;
}

}  // namespace

int32_t gamma_cdf(double x, double s, double *P, double *Q, double *pdf) {
  if (s < 0 || x < 0) return gamma_failure(P, Q, pdf);
  if (s == 0) {
    *P = 1.0;
    *Q = 0.0;
    *pdf = 0.0;
    return 0;
  }
  if (x == 0) {
    *P = 0.0;
    *Q = 1.0;
    *pdf = s == 1 ? 1.0 : 0.0;
    return 0;
  }
  const bool shifted = s < 1;
  const double o = shifted ? s + 1.0 : s;
  const double r = x / o;
  const double t = (o < 10 || std::fabs(r - 1.0) > 0.3)
                       ? (o - 1.0) * std::log(x) - x - log_gamma(o)
                       : o - kLogSqrtTwoPi - x + (o - 1.0) * std::log(r) - 0.5 * std::log(o) - stirling_correction(o);
  const bool lower = x <= o || x <= 1;

  double u;
  bool settled;
  if (o >= kLargeShape && std::fabs(x - o) <= 0.7 * std::sqrt(o) + 0.02 * o) {
    *pdf = exp_guarded(t);
    large_shape(o, r, P, Q);
    return 0;
  } else if (o >= kLargeShape && lower) {
    settled = lower_fraction(x, o, r, &u);
  } else if (lower) {
    settled = lower_series(x, o, &u);
  } else {
    settled = upper_fraction(x, o, &u);
  }
  if (!settled) return gamma_failure(P, Q, pdf);

  double y = u > 0 ? exp_guarded(std::log(u) + t) : 0.0;
  double density = t < -kExpOverflow ? 0.0 : t > kExpOverflow ? DBL_MAX : exp_guarded(t);
  if (shifted) {
    y = lower ? y + density : y - density;
    density = density * s / x;
  }
  *pdf = density;
  const double e = std::fmin(1.0, std::fmax(0.0, y));
  *P = lower ? e : 1.0 - e;
  *Q = lower ? 1.0 - e : e;
  return 0;
}

int32_t chisq_cdf(double x, double df, double ncp, double *P, double *Q) {
  *Q = host_missing();
  if (x < 0 || df <= 0 || ncp < 0) {
    *P = host_missing();
    return 1;
  }
  if (x == 0) {
    *P = 0.0;
    *Q = 1.0;
    return 0;
  }
  const double xh = x / 2.0, b = df / 2.0, lambda = ncp / 2.0;
  *P = host_missing();

  // Start index near the largest Poisson weight that matters at x.
  double n = 0;
  if (lambda != 0) {
    const double g = b + lambda;
    const double v = (1.0 + lambda / g) * 0.11111111111 / g;
    const double h = -1.2 * (pow_guarded(xh / g, 0.333333) - 1.0 + v) / std::sqrt(v) * (lambda / g);
    const double start = lambda / (1.0 + (0.5 / std::sqrt(lambda)) * std::fmax(1.0, h));
    if (start > 2147483647.0) return 1;
    n = std::trunc(start);
  }
  double pdf;
  if (gamma_cdf(xh, b + n, P, Q, &pdf) != 0) return 1;
  if (lambda == 0) return 0;

  // P_nc = sum_j p_j P(b + j, x') with Poisson(lambda) weights p_j, summed
  // outward from n through P(a + 1, x') = P(a, x') - T_a, T_a = x'^a e^-x' / Gamma(a + 1).
  const double h = b + n;
  const double log_term = h > 15 ? (1.0 + h) + (h + 0.5) * std::log(xh / (1.0 + h)) - kLogSqrtTwoPi - xh -
                                       0.5 * std::log(xh) - stirling_correction(1.0 + h)
                                 : h * std::log(xh) - xh - log_gamma(1.0 + h);
  const double log_weight = n * std::log(lambda) - lambda - log_gamma(1.0 + n);
  if (log_term + log_weight <= kExpUnderflow) return 1;
  const double term_h = exp_guarded(log_term);
  const double weight_n = exp_guarded(log_weight);

  double U = term_h * h / xh, V_b = U, w_b = weight_n * n / lambda, k = n;
  double T_f = term_h, V_f = term_h, w_f = weight_n * lambda / (n + 1.0), j = n + 1.0;
  double sum = 0.0;
  int32_t count = 1;
  for (;;) {
    k = k - 1.0;
    double t_b = 0.0;
    if (k >= 0) {
      t_b = w_b * V_b;
      ++count;
      U = U * (b + k) / xh;
      sum = sum + t_b;
      w_b = w_b * k / lambda;
      V_b = V_b + U;
    }
    j = j + 1.0;
    const double t_f = w_f * V_f;
    w_f = w_f * lambda / j;
    T_f = T_f * xh / (j + b - 1.0);
    ++count;
    sum = sum - t_f;
    V_f = V_f + T_f;
    if (count >= kNoncentralTerms) return -1;
    if (t_b + t_f < 1.110223024625157e-16 * std::fabs(sum)) break;
  }
  *P = std::fmin(1.0, std::fmax(0.0, *P + sum));
  *Q = 1.0 - *P;
  return 0;
}

}  // namespace kav::probability
