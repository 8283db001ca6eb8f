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
// x = df/(df + t^2).  t_tests runs two t tests' quantile searches and
// probabilities side by side, one beta evaluation of each at a time: the
// steps of their continued fractions share the divider.
//
// References: Applied Statistics algorithms AS 63 and AS 109 (Majumder and
// Bhattacharjee, 1973); E. Paulson, Ann. Math. Statist. 13 (1942) 233-235.
#include "module/probability/beta.hpp"

#include <bit>
#include <cfloat>
#include <cstdint>
#include <cmath>
#include <emmintrin.h>

#include "module/probability/elementary.hpp"
#include "module/probability/normal.hpp"

namespace kav::probability {
namespace {

constexpr double kLargestInt = 2147483647.0;
constexpr double kExpUnderflow = -708.3964185;
constexpr int32_t kFractionSteps = 399;
constexpr int32_t kQuantileEvaluations = 30;

// The convergents K, L, S, N brought back by L's binary exponent when it
// is beyond 2^354 either way (L nonzero).  Most steps need no rescaling: the
// exponent of a normal L is read off its bits, and frexp called only near
// the limits.
inline void rescale_convergents(double &K, double &L, double &S, double &N) {
  const int biased = static_cast<int>((std::bit_cast<uint64_t>(L) >> 52) & 0x7ff);
  if (biased != 0 && biased - 1022 <= 354 && biased - 1022 >= -354) return;
  int exponent;
  const double mantissa = std::frexp(L, &exponent);
  if (exponent > 354 || exponent < -354) {
    K = scale_by_pow2(K, -exponent);
    S = scale_by_pow2(S, -exponent);
    N = scale_by_pow2(N, -exponent);
    L = mantissa;
  }
}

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
      rescale_convergents(K, L, S, N);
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

// Two doubles side by side in one SSE2 register: each lane rounds exactly as
// a scalar double does (GCC and clang take the arithmetic operators on it).
using Pair = __m128d;

Pair absolute(Pair x) { return _mm_and_pd(x, _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX))); }

// The lanes of a comparison's mask that are set, as bits 0 and 1.
int lanes_of(Pair mask) { return _mm_movemask_pd(mask); }

// The convergents beta_fraction rescales.
struct Convergents {
  Pair K, L, S, N;
};

// beta_fraction's rescaling of c in the given lanes (bits 0 and 1).  Out of
// line, and c taken and given by value: lanes picked one at a time would
// otherwise keep the convergents in memory at every step of the loop.
[[gnu::noinline]] Convergents rescaled(int lanes, Convergents c) {
  for (int32_t j = 0; j < 2; ++j) {
    if (!(lanes & (1 << j)) || c.L[j] == 0) continue;
    double K = c.K[j], L = c.L[j], S = c.S[j], N = c.N[j];
    rescale_convergents(K, L, S, N);
    c.K[j] = K;
    c.L[j] = L;
    c.S[j] = S;
    c.N[j] = N;
  }
  return c;
}

// beta_fraction for two orientations at once, lane by lane the same
// operations: the divisions of both go through the divider together.  A lane
// takes its value at the step where it settles; its convergents go on beside
// the other lane's and are not read again.
void beta_fraction_pair(const double T_of[2], const double v_of[2], const double w_of[2], double value[2],
                        bool settled[2]) {
  const Pair T = _mm_loadu_pd(T_of), v = _mm_loadu_pd(v_of), w = _mm_loadu_pd(w_of);
  const Pair one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0);
  const Pair omega = one - w;
  const Pair rho = two * omega / w;
  const Pair E = T + v;
  Pair D = T * rho, G = E, I = E, H = (one - v) * T, J = T - v;
  Pair K = one, L = one, S = _mm_setzero_pd(), M = (omega / w) * T * (one + T), N = one;
  Pair F = one, F_prev = _mm_setzero_pd();
  settled[0] = settled[1] = false;
  int open = 3;  // the lanes not yet settled
  for (int32_t step = 1; step <= kFractionSteps; ++step) {
    const int now = lanes_of(_mm_cmpgt_pd(_mm_set1_pd(8.881784197001256e-16) * F, absolute(F - F_prev))) & open;
    if (now != 0) {
      for (int32_t j = 0; j < 2; ++j) {
        if (now & (1 << j)) {
          value[j] = F[j];
          settled[j] = true;
        }
      }
      open &= ~now;
      if (open == 0) return;
    }
    F_prev = F;
    const Pair h = H / M;
    const Pair q = I / (M + D + rho);
    K = K * h + L;
    L = L * q + K;
    S = N + h * S;
    N = S + q * N;
    // A lane with L outside [2^-355, 2^354) takes beta_fraction's own test.
    const Pair size = absolute(L);
    const int ordinary =
        lanes_of(_mm_and_pd(_mm_cmpge_pd(size, _mm_set1_pd(0x1p-355)), _mm_cmplt_pd(size, _mm_set1_pd(0x1p354))));
    if (ordinary != 3) {
      const Convergents c = rescaled(~ordinary & 3, Convergents{K, L, S, N});
      K = c.K;
      L = c.L;
      S = c.S;
      N = c.N;
    }
    const Pair nonzero = _mm_cmpneq_pd(L, _mm_setzero_pd());
    F = _mm_or_pd(_mm_and_pd(nonzero, N / L), _mm_andnot_pd(nonzero, _mm_set1_pd(DBL_MAX)));
    const Pair R = D + two * rho;
    G = G + two;
    J = J + two;
    H = H + J;
    I = I + G;
    M = M + (D + rho) + R;
    D = R;
  }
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

// beta_cdf_at up to its continued fraction: the result when it needs none,
// else the orientation (A, v, w) the fraction is taken in.
struct CdfPoint {
  bool done;
  int32_t status;  // beta_cdf_at's, when done; 1 leaves cdf and pdf unwritten
  double cdf, pdf;
  bool complement;
  double A, v, w, T;
};

CdfPoint cdf_before_fraction(double x, const BetaShape &shape) {
  const double a = shape.a, b = shape.b;
  CdfPoint point{};
  point.done = true;
  if (a > kLargestInt || b > kLargestInt) {
    point.status = 1;
    return point;
  }
  if (x < 0 || x > 1 || a <= 0 || b <= 0) {
    point.status = -1;
    point.cdf = -1.0;
    return point;
  }
  if (x == 0 || x == 1) {
    point.cdf = x;
    return point;
  }
  const double log_density = (a - 1.0) * std::log(x) + (b - 1.0) * log_one_plus(-x) - shape.log_beta_ab;
  if (log_density < kExpUnderflow) {
    point.cdf = x > a / (a + b) ? 1.0 : 0.0;
    return point;
  }
  point.done = false;
  point.pdf = exp_guarded(log_density);
  point.complement = x * shape.sum > shape.right_of || 6.0 * x + x * shape.sum > shape.shifted;
  point.A = point.complement ? b : a;
  point.v = point.complement ? a : b;
  point.w = point.complement ? 1.0 - x : x;
  point.T = point.A < 1.0 ? point.A + 1.0 : point.A;
  return point;
}

// beta_cdf_at's result at a point that needed no fraction.
int32_t cdf_without_fraction(const CdfPoint &point, double *cdf, double *pdf) {
  if (point.status != 1) {
    *cdf = point.cdf;
    *pdf = point.pdf;
  }
  return point.status;
}

// beta_cdf_at's result at a point from its fraction's value F (read only
// when the fraction settled).
int32_t cdf_from_fraction(const CdfPoint &point, double x, const BetaShape &shape, bool settled, double F,
                          double *cdf, double *pdf) {
  const double a = shape.a, b = shape.b;
  const double T = point.T, w = point.w, omega = 1.0 - w;
  double d;
  if (settled) {
    const double E = T + point.v;
    const double O = point.A >= 1.0 ? F / T : (omega + (E - 1.0) * w * F / T) / (T - 1.0);
    d = w * point.pdf * O;
    if (point.complement) d = 1.0 - d;
  } else if ((a > 5000 && b > 100) || (b > 5000 && a > 100)) {
    d = paulson(x, a, b);
  } else {
    *cdf = -1.0;
    *pdf = 0.0;
    return -1;
  }
  *pdf = point.pdf;
  // Inside (0, 1) the clamp leaves d as it is: only the ends call fmin and fmax.
  *cdf = d > 0.0 && d < 1.0 ? d : std::fmin(1.0, std::fmax(0.0, d));
  return 0;
}

// beta_cdf_at's result at a point, its fraction (when it needs one) taken alone.
int32_t cdf_at_point(const CdfPoint &point, double x, const BetaShape &shape, double *cdf, double *pdf) {
  if (point.done) return cdf_without_fraction(point, cdf, pdf);
  double F = 0.0;
  const bool settled = beta_fraction(point.T, point.v, point.w, &F);
  return cdf_from_fraction(point, x, shape, settled, F, cdf, pdf);
}

// beta_cdf at x for the parameters of shape.
int32_t beta_cdf_at(double x, const BetaShape &shape, double *cdf, double *pdf) {
  return cdf_at_point(cdf_before_fraction(x, shape), x, shape, cdf, pdf);
}

// beta_cdf_at at two points, their fractions side by side when both need one.
void beta_cdf_pair(const double x[2], const BetaShape *const shape[2], int32_t status[2], double cdf[2],
                   double pdf[2]) {
  const CdfPoint points[2] = {cdf_before_fraction(x[0], *shape[0]), cdf_before_fraction(x[1], *shape[1])};
  if (points[0].done || points[1].done) {
    for (int32_t j = 0; j < 2; ++j) status[j] = cdf_at_point(points[j], x[j], *shape[j], &cdf[j], &pdf[j]);
    return;
  }
  const double T[2] = {points[0].T, points[1].T}, v[2] = {points[0].v, points[1].v},
               w[2] = {points[0].w, points[1].w};
  double F[2] = {0.0, 0.0};
  bool settled[2];
  beta_fraction_pair(T, v, w, F, settled);
  for (int32_t j = 0; j < 2; ++j)
    status[j] = cdf_from_fraction(points[j], x[j], *shape[j], settled[j], F[j], &cdf[j], &pdf[j]);
}

// ln B(a, b) for parameters beta_cdf_at accepts, else 0 (which it never reads).
double log_beta_or_zero(double a, double b) {
  return a <= kLargestInt && b <= kLargestInt && a > 0 && b > 0 ? log_beta(a, b) : 0.0;
}

// beta_quantile_with's iteration for one p in (0, 1): the point x it
// evaluates next and what its steps need.
struct QuantileSearch {
  double p, a, b, x, tolerance;
  bool exchanged, halley, settled;
  int32_t evaluations;
  BetaShape shape;
};

// The search from the AS 109 start (ln B is symmetric, so the exchange keeps
// log_beta_ab).
QuantileSearch start_search(double p, double a, double b, double log_beta_ab) {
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
  return QuantileSearch{p, a, b, x, 1e-7 * p, exchanged, halley, false, 0, shape_of(a, b, log_beta_ab)};
}

bool search_goes_on(const QuantileSearch &s) { return !s.settled && s.evaluations < kQuantileEvaluations; }

// The Newton or Halley step from s.x, where I_x(a, b) is cdf and the density
// pdf, safeguarded to stay inside (0, 1).
void step_search(QuantileSearch &s, double cdf, double pdf) {
  const double x = s.x, p = s.p, a = s.a, b = s.b;
  const double delta = cdf - p;
  double x_new;
  if (pdf < 5.562684646268004e-305) {
    x_new = cdf > p ? 0.0 : 1.0;
  } else if (s.halley) {
    x_new = x - delta / (pdf - 0.5 * delta * ((a - 1.0) / x - (b - 1.0) / (1.0 - x)));
  } else {
    x_new = x - delta / pdf;
  }
  if (x_new >= 1) {
    s.x = scale_by_pow2(x + 1.0, -1);
  } else if (x_new <= 0) {
    s.x = scale_by_pow2(x, -1);
  } else {
    s.x = x_new;
  }
  s.settled = std::fabs(delta) < s.tolerance;
  ++s.evaluations;
}

// beta_quantile_with's status and *x_out from a search that has ended.
int32_t search_result(const QuantileSearch &s, double *x_out) {
  if (!s.settled) return 1;
  *x_out = s.exchanged ? 1.0 - s.x : s.x;
  return 0;
}

// Runs the search to its end; false when an evaluation fails.
bool run_search(QuantileSearch &search) {
  while (search_goes_on(search)) {
    double cdf, pdf;
    if (beta_cdf_at(search.x, search.shape, &cdf, &pdf) != 0) return false;
    step_search(search, cdf, pdf);
  }
  return true;
}

// beta_quantile with ln B(a, b) given.
int32_t beta_quantile_with(double p, double a, double b, double log_beta_ab, double *x_out) {
  if (p == 0 || p == 1) {
    *x_out = p;
    return 0;
  }
  QuantileSearch search = start_search(p, a, b, log_beta_ab);
  *x_out = -1.0;
  if (!run_search(search)) return 1;
  return search_result(search, x_out);
}

// F's upper tail at f before its beta evaluation: the value when it needs
// none, else the point x = d2 / (f d1 + d2) for I_x(d2/2, d1/2).
struct UpperTail {
  bool evaluate;
  double value, x;
  BetaShape shape;
};

UpperTail start_upper_tail(double f, double d1, double d2, double log_beta_ab) {
  if (f < 0 || d2 <= 0 || d1 <= 0) return UpperTail{false, -1.0, 0.0, {}};
  if (f == 0) return UpperTail{false, 1.0, 0.0, {}};
  const double x = d2 / (f * d1 + d2);
  if (x == 0) return UpperTail{false, 0.0, 0.0, {}};
  return UpperTail{true, 0.0, x, shape_of(d2 / 2.0, d1 / 2.0, log_beta_ab)};
}

// The upper tail from the incomplete beta function's status and value.
double upper_tail_of(int32_t status, double cdf) { return status != 0 ? -2.0 : cdf; }

// F's upper tail at f with ln B(d2/2, d1/2) given.
double f_upper_with(double f, double d1, double d2, double log_beta_ab) {
  const UpperTail tail = start_upper_tail(f, d1, d2, log_beta_ab);
  if (!tail.evaluate) return tail.value;
  double cdf = 0.0, pdf;
  const int32_t status = beta_cdf_at(tail.x, tail.shape, &cdf, &pdf);
  return upper_tail_of(status, cdf);
}

// t_quantile's value from the beta inversion's x.
double t_from_beta(double p, double df, double x) {
  const double magnitude = std::sqrt(df * (1.0 - x) / x);
  return p > 0.5 ? magnitude : -magnitude;
}

// What t_quantile returns when it ends without a beta search; kSearching
// when it sets one up instead.
constexpr int32_t kSearching = -1;

int32_t start_t_quantile(double p, double df, double log_beta_half, double *t, QuantileSearch *search) {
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
  const double two_sided = scale_by_pow2(std::fmin(p, 1.0 - p), 1);
  const double a = scale_by_pow2(df, -1);
  // a is df/2 but for df below 2^-1021, whose ln B(a, 1/2) is worked out here.
  const double log_beta_a = a == df / 2.0 ? log_beta_half : log_beta_or_zero(a, 0.5);
  if (two_sided == 1) {  // p = 1/2 and df below 1: the beta quantile is 1 itself
    *t = t_from_beta(p, df, 1.0);
    return 0;
  }
  *search = start_search(two_sided, a, 0.5, log_beta_a);
  return kSearching;
}

// t_quantile's status and *t from a beta search that has ended.
int32_t t_quantile_result(double p, double df, const QuantileSearch &search, double *t) {
  double x;
  if (search_result(search, &x) != 0) return 1;
  *t = t_from_beta(p, df, x);
  return 0;
}

// One lane of t_tests: the test it works on, first its quantile's search and
// then its probability, and the beta evaluation it waits for.
struct TTestLane {
  TTest *test = nullptr;
  bool in_quantile = false;
  QuantileSearch search{};
  UpperTail tail{};
  double x = 0.0;
  const BetaShape *shape = nullptr;
};

// Turns the lane to its test's probability; false when that needs no beta
// evaluation (the test is then done).
bool start_probability(TTestLane &lane) {
  TTest &test = *lane.test;
  lane.in_quantile = false;
  lane.tail = start_upper_tail(test.t * test.t, 1.0, test.df, test.log_beta_half);
  if (!lane.tail.evaluate) {
    test.prob = lane.tail.value;
    return false;
  }
  lane.x = lane.tail.x;
  lane.shape = &lane.tail.shape;
  return true;
}

// Starts the lane on test; false when the test needs no beta evaluation.
bool start_test(TTestLane &lane, double p, TTest &test) {
  lane.test = &test;
  test.quantile = 0.0;
  test.quantile_status = start_t_quantile(p, test.df, test.log_beta_half, &test.quantile, &lane.search);
  if (test.quantile_status != kSearching) return start_probability(lane);
  lane.in_quantile = true;
  lane.x = lane.search.x;
  lane.shape = &lane.search.shape;
  return true;
}

// Starts the lane on the next test that needs a beta evaluation, finishing
// those that need none on the way; false when no test is left.
bool start_next_test(TTestLane &lane, double p, TTest *&next, TTest *end) {
  while (next != end)
    if (start_test(lane, p, *next++)) return true;
  return false;
}

// Takes the result of the lane's evaluation; true when its test needs another.
bool take_evaluation(TTestLane &lane, double p, int32_t status, double cdf, double pdf) {
  TTest &test = *lane.test;
  if (!lane.in_quantile) {
    test.prob = upper_tail_of(status, cdf);
    return false;
  }
  if (status != 0) {
    test.quantile_status = 1;
  } else {
    step_search(lane.search, cdf, pdf);
    if (search_goes_on(lane.search)) {
      lane.x = lane.search.x;
      return true;
    }
    test.quantile_status = t_quantile_result(p, test.df, lane.search, &test.quantile);
  }
  return start_probability(lane);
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
  QuantileSearch search;
  const int32_t status = start_t_quantile(p, df, log_beta_half, t, &search);
  if (status != kSearching) return status;
  if (!run_search(search)) return 1;
  return t_quantile_result(p, df, search, t);
}

double f_upper_prob(double f, double d1, double d2) {
  return f_upper_with(f, d1, d2, log_beta_or_zero(d2 / 2.0, d1 / 2.0));
}

double t_two_sided_prob(double t, double df, double log_beta_half) { return f_upper_with(t * t, 1.0, df, log_beta_half); }

void t_tests(double p, TTest *tests, int32_t n) {
  TTest *next = tests;
  TTest *const end = tests + n;
  TTestLane lanes[2];
  bool busy[2] = {start_next_test(lanes[0], p, next, end), start_next_test(lanes[1], p, next, end)};
  while (busy[0] || busy[1]) {
    int32_t status[2] = {0, 0};
    double cdf[2] = {0.0, 0.0}, pdf[2] = {0.0, 0.0};
    if (busy[0] && busy[1]) {
      const double x[2] = {lanes[0].x, lanes[1].x};
      const BetaShape *const shape[2] = {lanes[0].shape, lanes[1].shape};
      beta_cdf_pair(x, shape, status, cdf, pdf);
    } else {
      const int32_t j = busy[0] ? 0 : 1;
      status[j] = beta_cdf_at(lanes[j].x, *lanes[j].shape, &cdf[j], &pdf[j]);
    }
    for (int32_t j = 0; j < 2; ++j) {
      if (busy[j])
        busy[j] = take_evaluation(lanes[j], p, status[j], cdf[j], pdf[j]) || start_next_test(lanes[j], p, next, end);
    }
  }
}

}  // namespace kav::probability
