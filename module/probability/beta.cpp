// The regularized incomplete beta function, its inverse, the t quantile and
// the F upper tail.
//
// beta_cdf evaluates I_x(a, b) = x^a (1-x)^b / (a B(a, b)) * (continued
// fraction) on whichever of I_x(a, b) and 1 - I_{1-x}(b, a) converges faster:
// the fraction settles quickly only left of the mode, so points right of about
// a/(a + b) take the complement.  A first parameter below one is shifted by
// one (the fraction is slow there) and the shift folded back at the end.  The
// convergents are rescaled by their binary exponent instead of being divided
// at every step.  When the fraction does not settle in 399 steps and both
// parameters are large, Paulson's normal approximation of the F distribution
// is accurate enough; otherwise the call fails and the caller approximates.
//
// beta_quantile starts from the AS 109 normal-based guess and refines it with
// Halley steps (both parameters above one) or Newton steps, safeguarded to
// stay inside (0, 1).  t_quantile uses the series of the t distribution near
// its median and otherwise the identity P(|T| > t) = I_x(df/2, 1/2) with
// x = df/(df + t^2).
//
// References: Applied Statistics algorithms AS 63 and AS 109 (Majumder and
// Bhattacharjee, 1973); E. Paulson, Ann. Math. Statist. 13 (1942) 233-235.
#include "module/probability/beta.hpp"

#include <bit>
#include <cfloat>
#include <cstdint>
#include <cmath>

#include "module/probability/elementary.hpp"
#include "module/probability/normal.hpp"

namespace kav::probability {
namespace {

constexpr double kLargestInt = 2147483647.0;
constexpr double kExpUnderflow = -708.3964185;
constexpr int32_t kFractionSteps = 399;
constexpr int32_t kQuantileEvaluations = 30;

// The continued fraction for the orientation (A, v, w): its value F and
// whether it settled.  T is A, or A + 1 for the shifted start.
bool beta_fraction(double T, double v, double w, double *value) {
  const double omega = 1.0 - w;
  const double rho = 2.0 * omega / w;
  const double E = T + v;
  double D = T * rho, G = E, I = E, H = (1.0 - v) * T, J = T - v;
  double K = 1.0, L = 1.0, S = 0.0, M = (omega / w) * T * (1.0 + T), N = 1.0;
  double F = 1.0, F_prev = 0.0;
  for (int32_t step = 1; step <= kFractionSteps; ++step) {
    if (8.881784197001256e-16 * F > std::fabs(F - F_prev)) {
      *value = F;
      return true;
    }
    F_prev = F;
    const double h = H / M;
    const double q = I / (M + D + rho);
    K = K * h + L;
    L = L * q + K;
    S = N + h * S;
    N = S + q * N;
    if (L != 0) {
      // Most steps need no rescaling: the binary exponent of a normal L is
      // read off its bits, and frexp called only near the limits.
      const int biased = static_cast<int>((std::bit_cast<uint64_t>(L) >> 52) & 0x7ff);
      if (biased == 0 || biased - 1022 > 354 || biased - 1022 < -354) {
        int exponent;
        const double mantissa = std::frexp(L, &exponent);
        if (exponent > 354 || exponent < -354) {
          K = scale_by_pow2(K, -exponent);
          S = scale_by_pow2(S, -exponent);
          N = scale_by_pow2(N, -exponent);
          L = mantissa;
        }
      }
      F = N / L;
    } else {
      F = DBL_MAX;
    }
    const double R = D + 2.0 * rho;
    G = G + 2.0;
    J = J + 2.0;
    H = H + J;
    I = I + G;
    M = M + (D + rho) + R;
    D = R;
  }
  return false;
}

// Paulson's approximation of I_x(a, b) through F(2a, 2b) at b x / (a (1 - x)).
double paulson(double x, double a, double b) {
  const double u = std::cbrt(b * x / (a * (1.0 - x)));
  const double alpha = 0.1111111111111111 / a;
  const double beta = 0.1111111111111111 / b;
  return normal_cdf(((1.0 - beta) * u - 1.0 + alpha) / std::sqrt(alpha + u * u * beta));
}

// What beta_cdf needs of a and b alone, worked out once for all the points a
// quantile's iterations evaluate.
struct BetaShape {
  double a, b;
  double log_beta_ab;  // ln B(a, b)
  double sum;          // a + b
  double right_of;     // a + 2 sqrt(a b / (a + b + 1)): x (a + b) above it takes the complement
  double shifted;      // 3 + a: so does 6 x + x (a + b) above it
};

BetaShape shape_of(double a, double b, double log_beta_ab) {
  BetaShape shape{a, b, log_beta_ab, 0.0, 0.0, 0.0};
  if (a > kLargestInt || b > kLargestInt || a <= 0 || b <= 0) return shape;  // beta_cdf_at fails first
  shape.sum = a + b;
  shape.right_of = a + 2.0 * std::sqrt(a * b / (a + b + 1.0));
  shape.shifted = 3.0 + a;
  return shape;
}

// beta_cdf at x for the parameters of shape.
int32_t beta_cdf_at(double x, const BetaShape &shape, double *cdf, double *pdf) {
  const double a = shape.a, b = shape.b;
  if (a > kLargestInt || b > kLargestInt) return 1;
  if (x < 0 || x > 1 || a <= 0 || b <= 0) {
    *cdf = -1.0;
    *pdf = 0.0;
    return -1;
  }
  if (x == 0 || x == 1) {
    *cdf = x;
    *pdf = 0.0;
    return 0;
  }
  const double log_density = (a - 1.0) * std::log(x) + (b - 1.0) * log_one_plus(-x) - shape.log_beta_ab;
  if (log_density < kExpUnderflow) {
    *pdf = 0.0;
    *cdf = x > a / (a + b) ? 1.0 : 0.0;
    return 0;
  }
  *pdf = exp_guarded(log_density);

  const bool complement = x * shape.sum > shape.right_of || 6.0 * x + x * shape.sum > shape.shifted;
  const double A = complement ? b : a;
  const double v = complement ? a : b;
  const double w = complement ? 1.0 - x : x;
  const double omega = 1.0 - w;
  const double T = A < 1.0 ? A + 1.0 : A;

  double d, F;
  if (beta_fraction(T, v, w, &F)) {
    const double E = T + v;
    const double O = A >= 1.0 ? F / T : (omega + (E - 1.0) * w * F / T) / (T - 1.0);
    d = w * *pdf * O;
    if (complement) d = 1.0 - d;
  } else if ((a > 5000 && b > 100) || (b > 5000 && a > 100)) {
    d = paulson(x, a, b);
  } else {
    *cdf = -1.0;
    *pdf = 0.0;
    return -1;
  }
  // Inside (0, 1) the clamp leaves d as it is: only the ends call fmin and fmax.
  *cdf = d > 0.0 && d < 1.0 ? d : std::fmin(1.0, std::fmax(0.0, d));
  return 0;
}

// ln B(a, b) for parameters beta_cdf_at accepts, else 0 (which it never reads).
double log_beta_or_zero(double a, double b) {
  return a <= kLargestInt && b <= kLargestInt && a > 0 && b > 0 ? log_beta(a, b) : 0.0;
}

// beta_quantile with ln B(a, b) given (ln B is symmetric, so the exchange
// below keeps it).
int32_t beta_quantile_with(double p, double a, double b, double log_beta_ab, double *x_out) {
  if (p == 0 || p == 1) {
    *x_out = p;
    return 0;
  }
  const bool exchanged = p > 0.5;
  if (exchanged) {
    p = 1.0 - p;
    const double swap = a;
    a = b;
    b = swap;
  }

  double y = std::sqrt(-2.0 * std::log(p));
  y = y - (2.30753 + 0.27061 * y) / (1.0 + (0.99229 + 0.04481 * y) * y);
  const bool halley = a > 1 && b > 1;
  double x;
  if (halley) {
    const double r = (y * y - 3.0) / 6.0;
    const double s = 1.0 / (2.0 * a - 1.0);
    const double t = 1.0 / (2.0 * b - 1.0);
    const double h = 2.0 / (s + t);
    const double w = y * std::sqrt(r + h) / h - (t - s) * (r + 0.8333 - 0.6666 / h);
    x = a / (a + b * exp_guarded(2.0 * w));
  } else {
    x = a / (a + b) - y * std::sqrt(a * b / ((a + b) * (a + b + 1.0)));
    if (x < 1e-9) x = exp_guarded(std::log(p) / a);
  }

  *x_out = -1.0;
  const double tolerance = 1e-7 * p;
  const BetaShape shape = shape_of(a, b, log_beta_ab);
  bool settled = false;
  for (int32_t n = 1; n <= kQuantileEvaluations && !settled; ++n) {
    double cdf, pdf;
    if (beta_cdf_at(x, shape, &cdf, &pdf) != 0) return 1;
    const double delta = cdf - p;
    double x_new;
    if (pdf < 5.562684646268004e-305) {
      x_new = cdf > p ? 0.0 : 1.0;
    } else if (halley) {
      x_new = x - delta / (pdf - 0.5 * delta * ((a - 1.0) / x - (b - 1.0) / (1.0 - x)));
    } else {
      x_new = x - delta / pdf;
    }
    if (x_new >= 1) {
      x = scale_by_pow2(x + 1.0, -1);
    } else if (x_new <= 0) {
      x = scale_by_pow2(x, -1);
    } else {
      x = x_new;
    }
    settled = std::fabs(delta) < tolerance;
  }
  if (!settled) return 1;
  *x_out = exchanged ? 1.0 - x : x;
  return 0;
}

// F's upper tail at f: the incomplete beta function at d2 / (f d1 + d2), with
// ln B(d2/2, d1/2) given.
double f_upper_with(double f, double d1, double d2, double log_beta_ab) {
  if (f < 0 || d2 <= 0 || d1 <= 0) return -1.0;
  if (f == 0) return 1.0;
  const double x = d2 / (f * d1 + d2);
  if (x == 0) return 0.0;
  double cdf, pdf;
  if (beta_cdf_at(x, shape_of(d2 / 2.0, d1 / 2.0, log_beta_ab), &cdf, &pdf) != 0) return -2.0;
  return cdf;
}

}  // namespace

int32_t beta_cdf(double x, double a, double b, double *cdf, double *pdf) {
  return beta_cdf_at(x, shape_of(a, b, log_beta_or_zero(a, b)), cdf, pdf);
}

int32_t beta_quantile(double p, double a, double b, double *x_out) {
  return beta_quantile_with(p, a, b, log_beta_or_zero(a, b), x_out);
}

double t_log_beta(double df) {
  const double a = df / 2.0;
  return a > 0 ? log_beta(a, 0.5) : 0.0;
}

int32_t t_quantile(double p, double df, double *t) { return t_quantile(p, df, t_log_beta(df), t); }

int32_t t_quantile(double p, double df, double log_beta_half, double *t) {
  if (p <= 0 || p >= 1 || df <= 0) return 1;
  *t = 0.0;
  if (std::fabs(p - 0.5) < 0.001 && df >= 1) {
    // Near the median: invert the series P(T <= t) - 1/2 = f0 (t - c3 t^3 + c5 t^5)
    // scaled by the density at 0, f0 = 1 / (sqrt(df) B(1/2, df/2)).
    const double a = (p - 0.5) * exp_guarded(log_beta_half + 0.5 * std::log(df));
    if (!std::isfinite(a)) return 1;  // infinite df: the series has no finite scale
    if (std::fabs(a) < 1.053671212772351e-08) {
      *t = a;
      return 0;
    }
    const double r = 1.0 / df;
    double f = a;
    for (;;) {
      const double f2 = f * f;
      const double g = f * (1.0 - ((1.0 + r) / 6.0 + (1.0 - r) * (1.0 + r) * f2 / 40.0) * f2) - a;
      const double slope = 1.0 - f2 * (0.5 * (1.0 + r) + 0.125 * (1.0 - r) * (1.0 + r) * f2);
      const double f_new = f - g / slope;
      if (!std::isfinite(f_new)) return 1;
      const bool settled = std::fabs(f - f_new) <= std::fabs(1e-7 * f_new);
      f = f_new;
      if (settled) break;
    }
    *t = f;
    return 0;
  }
  double x;
  const double two_sided = scale_by_pow2(std::fmin(p, 1.0 - p), 1);
  const double a = scale_by_pow2(df, -1);
  // a is df/2 but for df below 2^-1021, whose ln B(a, 1/2) is worked out here.
  const double log_beta_a = a == df / 2.0 ? log_beta_half : log_beta_or_zero(a, 0.5);
  if (beta_quantile_with(two_sided, a, 0.5, log_beta_a, &x) != 0) return 1;
  const double magnitude = std::sqrt(df * (1.0 - x) / x);
  *t = p > 0.5 ? magnitude : -magnitude;
  return 0;
}

double f_upper_prob(double f, double d1, double d2) {
  return f_upper_with(f, d1, d2, log_beta_or_zero(d2 / 2.0, d1 / 2.0));
}

double t_two_sided_prob(double t, double df, double log_beta_half) { return f_upper_with(t * t, 1.0, df, log_beta_half); }

}  // namespace kav::probability
