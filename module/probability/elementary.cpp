// Elementary functions of the probability library.
//
// exp_guarded is a Cody-Waite style reduction e^x = 2^k e^r with a rational
// form for e^r; pow_guarded takes the cheap exact paths first (zero base,
// integral exponents by repeated squaring) and otherwise the fdlibm power
// algorithm: log2 x in extended precision, the product with y split into high
// and low halves, then 2^z by a polynomial and an exponent adjustment.
// log_gamma reduces its argument to [1, 2] and uses two rational forms around
// the zeros of ln Gamma at 1 and 2, or Stirling's series from 15 on.
//
// Reference: fdlibm e_pow.c (Sun Microsystems, 1993) for pow_guarded.
#include "module/probability/elementary.hpp"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kav::probability {
namespace {

MathErrorReport g_report = nullptr;

void report(KavMathCondition condition, const char *where) {
  if (g_report) g_report(condition, where);
}

constexpr double kPowOverflow = 709.782712893384;
constexpr double kExpUnderflow = -708.3964185;
constexpr double kUlpTenth = 1.110223024625157e-16;  // half the spacing of doubles near 1
constexpr double kLargestInt = 2147483647.0;

uint32_t high_word(double x) { return static_cast<uint32_t>(std::bit_cast<uint64_t>(x) >> 32); }
uint32_t low_word(double x) { return static_cast<uint32_t>(std::bit_cast<uint64_t>(x)); }
double from_words(uint32_t high, uint32_t low) {
  return std::bit_cast<double>((static_cast<uint64_t>(high) << 32) | low);
}
double with_high_word(double x, uint32_t high) { return from_words(high, low_word(x)); }
double without_low_word(double x) { return from_words(high_word(x), 0); }

// The fdlibm power for finite x > 0 and non-integral y with |y| < 2^31 (the
// callers' paths rule out everything else but NaN and infinite x).  Overflow
// gives the host missing value and underflow 0; no flag is reported.
double fdlibm_pow(double x, double y) {
  static constexpr double bp[] = {1.0, 1.5};
  static constexpr double dp_h[] = {0.0, 5.84962487220764160156e-01};
  static constexpr double dp_l[] = {0.0, 1.35003920212974897128e-08};
  constexpr double two53 = 9007199254740992.0;
  constexpr double L1 = 5.99999999999994648725e-01, L2 = 4.28571428578550184252e-01,
                   L3 = 3.33333329818377432918e-01, L4 = 2.72728123808534006489e-01,
                   L5 = 2.30660745775561754067e-01, L6 = 2.06975017800338417784e-01;
  constexpr double P1 = 1.66666666666666019037e-01, P2 = -2.77777777770155933842e-03,
                   P3 = 6.61375632143793436117e-05, P4 = -1.65339022054652515390e-06,
                   P5 = 4.13813679705723846039e-08;
  constexpr double lg2 = 6.93147180559945286227e-01, lg2_h = 6.93147182464599609375e-01,
                   lg2_l = -1.90465429995776804525e-09;
  constexpr double ovt = 8.0085662595372944372e-17;  // -(1024 - log2(overflow + 0.5 ulp))
  constexpr double cp = 9.61796693925975554329e-01, cp_h = 9.61796700954437255859e-01,
                   cp_l = -7.02846165095275826516e-09;  // 2/(3 ln 2) and its split

  const int32_t hx = static_cast<int32_t>(high_word(x));
  const int32_t hy = static_cast<int32_t>(high_word(y));
  const uint32_t lx = low_word(x), ly = low_word(y);
  int32_t ix = hx & 0x7fffffff;
  const int32_t iy = hy & 0x7fffffff;

  if (ix > 0x7ff00000 || (ix == 0x7ff00000 && lx != 0) || iy > 0x7ff00000 ||
      (iy == 0x7ff00000 && ly != 0))
    return x + y;  // NaN in, NaN out
  if (ly == 0 && hy == 0x3fe00000) return std::sqrt(x);  // y = 0.5
  if (lx == 0 && (ix == 0x7ff00000 || ix == 0x3ff00000)) return hy < 0 ? 1.0 / x : x;  // x = inf or 1

  // log2(x) = t1 + t2 in extended precision.
  double ax = x;
  int32_t n = 0;
  if (ix < 0x00100000) {  // subnormal x
    ax *= two53;
    n -= 53;
    ix = static_cast<int32_t>(high_word(ax));
  }
  n += (ix >> 20) - 0x3ff;
  const int32_t j = ix & 0x000fffff;
  int32_t k;
  ix = j | 0x3ff00000;  // normalize to [1, 2)
  if (j <= 0x3988E) {
    k = 0;  // |x| < sqrt(3/2)
  } else if (j < 0xBB67A) {
    k = 1;  // |x| < sqrt(3)
  } else {
    k = 0;
    n += 1;
    ix -= 0x00100000;
  }
  ax = with_high_word(ax, static_cast<uint32_t>(ix));

  // ss = s_h + s_l = (x - 1)/(x + 1) or (x - 1.5)/(x + 1.5)
  double u = ax - bp[k];
  double v = 1.0 / (ax + bp[k]);
  const double ss = u * v;
  const double s_h = without_low_word(ss);
  double t_h = from_words(static_cast<uint32_t>(((ix >> 1) | 0x20000000) + 0x00080000 + (k << 18)), 0);
  double t_l = ax - (t_h - bp[k]);
  const double s_l = v * ((u - s_h * t_h) - s_h * t_l);
  double s2 = ss * ss;
  double r = s2 * s2 * (L1 + s2 * (L2 + s2 * (L3 + s2 * (L4 + s2 * (L5 + s2 * L6)))));
  r += s_l * (s_h + ss);
  s2 = s_h * s_h;
  t_h = without_low_word(3.0 + s2 + r);
  t_l = r - ((t_h - 3.0) - s2);
  u = s_h * t_h;
  v = s_l * t_h + t_l * ss;
  double p_h = without_low_word(u + v);
  double p_l = v - (p_h - u);
  const double z_h = cp_h * p_h;
  const double z_l = cp_l * p_h + p_l * cp + dp_l[k];
  double t = static_cast<double>(n);
  const double t1 = without_low_word(((z_h + z_l) + dp_h[k]) + t);
  const double t2 = z_l - (((t1 - t) - dp_h[k]) - z_h);

  // z = y log2 x = p_h + p_l, with y split in halves.
  const double y1 = without_low_word(y);
  p_l = (y - y1) * t1 + y * t2;
  p_h = y1 * t1;
  double z = p_l + p_h;
  int32_t jz = static_cast<int32_t>(high_word(z));
  const int32_t iz = static_cast<int32_t>(low_word(z));
  if (jz >= 0x40900000) {  // z >= 1024
    if (((jz - 0x40900000) | iz) != 0 || p_l + ovt > z - p_h) return host_missing();
  } else if ((jz & 0x7fffffff) >= 0x4090cc00) {  // z <= -1075
    if (((jz - static_cast<int32_t>(0xc090cc00)) | iz) != 0 || p_l <= z - p_h) return 0.0;
  }

  // 2^(p_h + p_l) = 2^n * 2^(remaining fraction).
  const int32_t i = jz & 0x7fffffff;
  k = (i >> 20) - 0x3ff;
  n = 0;
  if (i > 0x3fe00000) {  // |z| > 0.5: n = nearest integer of z
    n = jz + (0x00100000 >> (k + 1));
    k = ((n & 0x7fffffff) >> 20) - 0x3ff;
    t = from_words(static_cast<uint32_t>(n & ~(0x000fffff >> k)), 0);
    n = ((n & 0x000fffff) | 0x00100000) >> (20 - k);
    if (jz < 0) n = -n;
    p_h -= t;
  }
  t = without_low_word(p_l + p_h);
  u = t * lg2_h;
  v = (p_l - (t - p_h)) * lg2 + t * lg2_l;
  z = u + v;
  const double w = v - (z - u);
  t = z * z;
  const double tt = z - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
  r = (z * tt) / (tt - 2.0) - (w + z * w);
  z = 1.0 - (r - z);
  jz = static_cast<int32_t>(high_word(z)) + (n << 20);
  if ((jz >> 20) <= 0) return std::ldexp(z, n);  // subnormal result
  return with_high_word(z, static_cast<uint32_t>(jz));
}

}  // namespace

void set_math_error_report(MathErrorReport report) { g_report = report; }

double host_missing() { return std::bit_cast<double>(static_cast<uint64_t>(KAV_MISSING_BITS)); }

double exp_overflowed() {
  report(KAV_MATH_OVERFLOW, "exp_guarded");
  return std::numeric_limits<double>::infinity();
}

double pow_guarded(double x, double y) {
  if (x == 0) return y == 0 ? 1.0 : 0.0;
  if (y < -kLargestInt || y > kLargestInt) {
    if (x < 0) {
      report(KAV_MATH_DOMAIN, "pow_guarded");
      return DBL_MAX;
    }
    const double t = y * std::log(x);
    if (t > kPowOverflow) {
      report(KAV_MATH_OVERFLOW, "pow_guarded");
      return DBL_MAX;
    }
    if (t < kExpUnderflow) return 0.0;
    return exp_guarded(t);
  }
  if (y == std::trunc(y)) {  // integral: repeated squaring
    int64_t k = static_cast<int32_t>(y);
    if (k < 0) {
      x = 1.0 / x;
      k = -k;
    }
    double result = 1.0;
    for (;;) {
      if (k & 1) result *= x;
      k >>= 1;
      if (k == 0) break;
      x *= x;
    }
    return result;
  }
  if (x < 0) {
    report(KAV_MATH_DOMAIN, "pow_guarded");
    return DBL_MAX;
  }
  return fdlibm_pow(x, y);
}

double stirling_correction(double x) {
  constexpr double s0 = 0.08333333333333333, s1 = -0.002777777777777778, s2 = 0.0007936507936507937,
                   s3 = -0.0005952380952380953, s4 = 0.0008417508417508417, s5 = -0.0019175269175269176;
  const double r = 1.0 / x;
  const double z = r * r;
  return r * (s0 + z * (s1 + z * (s2 + z * (s3 + z * (s4 + z * s5)))));
}

double log_gamma(double x) {
  if (x <= DBL_MIN) return -99.0;
  if (std::fabs(x - 1.0) < kUlpTenth || std::fabs(x - 2.0) < kUlpTenth) return 0.0;
  if (x >= 15.0) return kLogSqrtTwoPi - x + (x - 0.5) * std::log(x) + stirling_correction(x);

  // Gamma(x) = a * Gamma(b) with 1 <= b <= 2.
  double a = 1.0, b = x;
  while (b < 1.0) {
    a = a / b;
    b = b + 1.0;
  }
  while (b > 2.0) {
    b = b - 1.0;
    a = a * b;
  }
  if (std::fabs(x - 0.5 - std::trunc(x)) < kUlpTenth) return std::log(a) - 0.12078223763524522;

  double log_gamma_b;
  if (b < 1.5) {
    const double v = b - 1.0;
    const double num =
        -0.5772156649015329 +
        v * (-0.8017986934675778 +
             v * (0.2079812846119617 +
                  v * (0.7494577256954738 +
                       v * (0.36252537533106266 + v * (0.05692342633165193 + v * 0.002126546376940967)))));
    const double den =
        1.0 + v * (2.8139668163177345 +
                   v * (2.9550965510668346 +
                        v * (1.4276752135116328 +
                             v * (0.31469269123782706 + v * (0.026724016735058816 + v * 0.0005124543681927987)))));
    log_gamma_b = v * num / den;
  } else {
    const double v = b - 2.0;
    const double num =
        0.42278433509846713 +
        v * (0.9712118746069075 +
             v * (0.8058203645027399 +
                  v * (0.3098673634213962 +
                       v * (0.05678875296955259 + v * (0.004410493669232917 + v * 9.627912858833401e-05)))));
    const double den =
        1.0 + v * (1.5344580849517535 +
                   v * (0.8949255863507323 +
                        v * (0.24611091348667924 +
                             v * (0.03194668377437606 + v * (0.0016767266689027731 + v * 2.1326962979603636e-05)))));
    log_gamma_b = v * num / den;
  }
  return std::log(a) + log_gamma_b;
}

double log_beta(double a, double b) {
  if (a <= 0 || b <= 0) return 99.0;
  const double p = std::fmin(a, b), q = std::fmax(a, b);
  if (q < 15.0) return log_gamma(q) + log_gamma(p) - log_gamma(p + q);
  // Both large gammas by Stirling's formula, their large terms cancelled.
  return log_one_plus(-p / (p + q)) * (q - 0.5 + p) + p - p * std::log(q) + log_gamma(p) +
         stirling_correction(q) - stirling_correction(p + q);
}

}  // namespace kav::probability
