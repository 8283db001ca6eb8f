// The probability library's own results at its branch points, thresholds and
// special arguments: exact values where the algorithm fixes them, and 1e-13
// relative agreement with the algorithm's known results elsewhere; plus the
// overflow and domain reports that reach the host.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>

#include "module/probability/beta.hpp"
#include "module/probability/elementary.hpp"
#include "module/probability/gamma.hpp"
#include "module/probability/normal.hpp"
#include "tests/support/signal_recorder.hpp"

namespace kav::probability {
namespace {

using kav::testing::SignalRecorder;

bool is_host_missing(double v) { return std::bit_cast<uint64_t>(v) == KAV_MISSING_BITS; }
#define EXPECT_REL(got, want, tol) EXPECT_NEAR((got), (want), std::fabs(want) * (tol))

TEST(Elementary, ExpThresholdsAndOverflowReport) {
  SignalRecorder signals;
  EXPECT_TRUE(std::isfinite(exp_guarded(709.78)));
  EXPECT_TRUE(signals.seen().empty());
  EXPECT_EQ(exp_guarded(-708.4), 0.0);
  EXPECT_EQ(exp_guarded(1e-21), 1.0);
  EXPECT_REL(exp_guarded(1.0), M_E, 3e-16);
  EXPECT_REL(exp_guarded(-20.5), std::exp(-20.5), 1e-15);
  EXPECT_EQ(exp_guarded(709.79), INFINITY);
  ASSERT_EQ(signals.conditions(), std::vector<int32_t>{KAV_MATH_OVERFLOW});
  EXPECT_EQ(signals.seen()[0].where, "exp_guarded");
}

TEST(Elementary, PowPathsAndReports) {
  SignalRecorder signals;
  EXPECT_EQ(pow_guarded(0, 0), 1.0);
  EXPECT_EQ(pow_guarded(0, -2), 0.0);
  EXPECT_EQ(pow_guarded(2, -3), 0.125);
  EXPECT_EQ(pow_guarded(-2, 3), -8.0);
  // The general path against the platform's pow (both near correctly rounded).
  for (const auto &[x, y] : {std::pair{10.0, 0.3}, {7.5, -2.25}, {0.37, 0.333333}, {1e-300, 0.5}, {3e-320, 0.7},
                            {1.0000001, 123456.5}, {123.0, -45.6}})
    EXPECT_REL(pow_guarded(x, y), std::pow(x, y), 2.3e-16) << x << "^" << y;
  EXPECT_TRUE(signals.seen().empty());
  // Overflow on the general path is the host missing value, silently;
  // underflow below the subnormals is 0.
  EXPECT_TRUE(is_host_missing(pow_guarded(10, 400.5)));
  EXPECT_EQ(pow_guarded(10, -400.5), 0.0);
  EXPECT_TRUE(signals.seen().empty());
  // Out-of-range exponents and negative bases report to the host.
  EXPECT_EQ(pow_guarded(-8, 1.0 / 3), DBL_MAX);
  EXPECT_EQ(pow_guarded(1.5, 3e9), DBL_MAX);
  EXPECT_EQ(pow_guarded(-1.5, 3e9), DBL_MAX);
  EXPECT_EQ(pow_guarded(0.5, 3e9), 0.0);
  EXPECT_REL(pow_guarded(1 + 1e-10, 3e9), std::exp(3e9 * std::log(1 + 1e-10)), 1e-15);
  EXPECT_EQ(signals.conditions(), (std::vector<int32_t>{KAV_MATH_DOMAIN, KAV_MATH_OVERFLOW, KAV_MATH_DOMAIN}));
}

TEST(Elementary, ScaleByPow2) {
  EXPECT_EQ(scale_by_pow2(3.0, -1), 1.5);
  EXPECT_EQ(scale_by_pow2(-3.0, 4), -48.0);
  EXPECT_EQ(scale_by_pow2(0.0, 5), 0.0);
  EXPECT_EQ(scale_by_pow2(1.0, 1024), INFINITY);
  EXPECT_EQ(scale_by_pow2(-1.0, 5000), INFINITY);  // the sign is not kept on overflow
  EXPECT_EQ(scale_by_pow2(1.0, -1100), 0.0);
}

TEST(Elementary, LogOnePlusAcrossItsSwitch) {
  // Above the switch ln(1 + x) carries the rounding of 1 + x, at most
  // 1.1e-16 absolute; below it the rational form is good to an ulp or two.
  EXPECT_REL(log_one_plus(0.03125), std::log1p(0.03125), 4.4e-16);
  EXPECT_NEAR(log_one_plus(0.0312501), std::log1p(0.0312501), 1.2e-16);
  EXPECT_REL(log_one_plus(-1e-10), std::log1p(-1e-10), 2.2e-16);
}

TEST(Elementary, LogGammaAndLogBeta) {
  EXPECT_EQ(log_gamma(1.0), 0.0);
  EXPECT_EQ(log_gamma(2.0), 0.0);
  EXPECT_REL(log_gamma(0.5), 0.5723649429247001, 1e-15);
  EXPECT_EQ(log_gamma(0.0), -99.0);
  EXPECT_EQ(log_gamma(-3.0), -99.0);
  EXPECT_EQ(log_gamma(1e-310), -99.0);
  EXPECT_REL(log_gamma(14.999), std::lgamma(14.999), 1e-14);
  EXPECT_REL(log_gamma(15.0), std::lgamma(15.0), 1e-15);
  for (double x : {1e-5, 0.3, 1.25, 1.75, 3.3, 9.9, 150.0, 1e7})
    EXPECT_REL(log_gamma(x), std::lgamma(x), 2e-14) << x;
  EXPECT_EQ(log_beta(0, 1), 99.0);
  EXPECT_EQ(log_beta(1, -2), 99.0);
  EXPECT_EQ(log_beta(1, 1), 0.0);
  EXPECT_REL(log_beta(20, 0.5), log_gamma(20) + log_gamma(0.5) - log_gamma(20.5), 1e-13);
  // ln B(1/2, q) = ln Gamma(1/2) - ln q / 2 + 1/(8q) - 1/(192 q^3) + ...
  const double q = 5e8;
  EXPECT_REL(log_beta(0.5, q), 0.5723649429247001 - 0.5 * std::log(q) + 1 / (8 * q), 1e-14);
}

TEST(Normal, CdfValues) {
  EXPECT_EQ(normal_cdf(0), 0.5);
  EXPECT_EQ(normal_cdf(-40), 0.0);
  EXPECT_EQ(normal_cdf(10), 1.0);
  EXPECT_REL(normal_cdf(-10), 7.61985302416e-24, 1e-11);
  EXPECT_NEAR(normal_cdf(1.96) + normal_cdf(-1.96), 1.0, 2.3e-16);
}

TEST(Normal, QuantileBranches) {
  EXPECT_REL(normal_quantile(0.975), 1.959963984540054, 1e-15);
  EXPECT_EQ(normal_quantile(0.025), -normal_quantile(0.975));
  EXPECT_REL(normal_quantile(0.01), -2.3263478740408408, 1e-15);
  EXPECT_REL(normal_quantile(1e-20), -9.262340089798408, 1e-15);
  EXPECT_EQ(normal_quantile(0), -37.64030867301702);
  EXPECT_EQ(normal_quantile(1), 7.941345326170997);
  EXPECT_TRUE(std::signbit(normal_quantile(0.5)));
}

TEST(Normal, LogCdfAndMillsRatio) {
  double log_cdf, log_sf, log_pdf;
  ASSERT_EQ(normal_log_cdf(-6, &log_cdf, &log_sf, &log_pdf), 0);
  EXPECT_REL(log_cdf, -20.736768949974707, 1e-13);
  EXPECT_REL(log_sf, -9.8658764552e-10, 1e-10);
  EXPECT_REL(log_pdf, -18.918938533204674, 1e-15);
  ASSERT_EQ(normal_log_cdf(6, &log_cdf, &log_sf, &log_pdf), 0);
  EXPECT_REL(log_sf, -20.736768949974707, 1e-13);
  double ratio;
  EXPECT_EQ(normal_mills_ratio(5, &ratio), 0);
  EXPECT_REL(ratio, 0.1928081047153158, 1e-13);
  EXPECT_EQ(normal_mills_ratio(4.999, &ratio), 0);
  EXPECT_REL(ratio, 0.19284407069824444, 1e-13);
}

TEST(BetaFamily, TQuantileBranches) {
  struct Case {
    double p, df, t;
  };
  for (const Case &c : {Case{0.975, 10, 2.228138851986274}, {0.975, 1, 12.7062047361747},
                        {0.975, 2.5, 3.57465484200368}, {0.975, 0.5, 164.557673480488},
                        {0.025, 30, -2.04227245630124}}) {
    double t;
    ASSERT_EQ(t_quantile(c.p, c.df, &t), 0) << c.p << " " << c.df;
    EXPECT_REL(t, c.t, 1e-13) << c.p << " " << c.df;
  }
  double t;
  ASSERT_EQ(t_quantile(0.5005, 5, &t), 0);  // median series
  EXPECT_REL(t, 0.00131715321909, 1e-11);   // the known value has 12 digits
  ASSERT_EQ(t_quantile(0.975, 1e6, &t), 0);
  EXPECT_REL(t, 1.95996635683, 1e-11);
  ASSERT_EQ(t_quantile(0.5, 0.5, &t), 0);
  EXPECT_EQ(t, 0.0);
  EXPECT_TRUE(std::signbit(t));
  t = 7;
  EXPECT_EQ(t_quantile(1, 5, &t), 1);
  EXPECT_EQ(t_quantile(0.3, 0, &t), 1);
  EXPECT_EQ(t, 7);  // bad arguments leave t unwritten
  // Infinite df near the median has no finite series scale: failure, not a hang.
  EXPECT_EQ(t_quantile(0.5005, INFINITY, &t), 1);
  EXPECT_EQ(t, 0.0);
}

TEST(BetaFamily, FUpperProb) {
  EXPECT_EQ(f_upper_prob(0, 1, 10), 1.0);
  EXPECT_EQ(f_upper_prob(-1, 1, 10), -1.0);
  EXPECT_EQ(f_upper_prob(1, 0, 10), -1.0);
  EXPECT_EQ(f_upper_prob(4, 1, 5e9), -2.0);
  EXPECT_REL(f_upper_prob(4, 1, 3e9), 0.04550026389635842, 1e-9);  // = 2 Phi(-2) as df grows
  EXPECT_REL(f_upper_prob(2.228138851986274 * 2.228138851986274, 1, 10), 0.05, 1e-13);
  EXPECT_EQ(f_upper_prob(INFINITY, 3, 10), 0.0);
}

// The two-sided t probability with ln B(df/2, 1/2) from t_log_beta returns,
// to the bit, what the F tail returns with its own: on both sides of
// log_beta's switch at 15, where the incomplete beta function fails, and for
// bad arguments.  (t_quantile itself goes through t_log_beta, so the
// quantile's tests cover that path.)
TEST(BetaFamily, TTestProbabilitySharesTheQuantilesLogBeta) {
  struct Case {
    double df, t;
  };
  for (const Case &c : {Case{10, 2.2}, {29.5, -1.3}, {31, 40}, {5e9, 2}, {0, 1}, {1e300, 0}, {0.5, 1e-3}}) {
    EXPECT_EQ(std::bit_cast<uint64_t>(t_two_sided_prob(c.t, c.df, t_log_beta(c.df))),
              std::bit_cast<uint64_t>(f_upper_prob(c.t * c.t, 1, c.df)))
        << c.df << " " << c.t;
  }
}

// t_tests returns, to the bit, what t_quantile and t_two_sided_prob return
// one test at a time.  The table mixes short and long continued fractions
// (so that one lane settles while the other goes on), quantiles by the
// median series and by the beta search, failing beta functions (df above
// 2^32), probabilities that need no beta evaluation (t = 0, infinite) and a
// NaN t, whose fraction never settles; every prefix of it is run, so that each
// test meets the lone-lane path at the end of a batch too.
TEST(BetaFamily, TTestsSideBySideMatchOneAtATime) {
  struct Case {
    double df, t;
  };
  const Case cases[] = {{1, 12.7}, {1e6, 1.96}, {1 + 1e-12, -0.3}, {2.5, 0}, {30, 1e-300}, {5e9, 2},
                        {7.5, INFINITY}, {12, 1e150}, {85.3, NAN}, {3, -4.1}, {400, 2.2}, {1e9 + 0.5, -1e-5},
                        {22.17, 0.7}};
  constexpr int32_t kCases = sizeof(cases) / sizeof(cases[0]);
  for (const double p : {0.975, 0.5004, 1 - 1e-12, 0.3}) {
    for (int32_t n = 0; n <= kCases; ++n) {
      TTest tests[kCases];
      for (int32_t i = 0; i < n; ++i) tests[i] = TTest{cases[i].df, t_log_beta(cases[i].df), cases[i].t, -7, -7.0, -7.0};
      t_tests(p, tests, n);
      for (int32_t i = 0; i < n; ++i) {
        const Case &c = cases[i];
        double q = 0.0;
        EXPECT_EQ(tests[i].quantile_status, t_quantile(p, c.df, t_log_beta(c.df), &q)) << p << " " << c.df;
        EXPECT_EQ(std::bit_cast<uint64_t>(tests[i].quantile), std::bit_cast<uint64_t>(q)) << p << " " << c.df;
        EXPECT_EQ(std::bit_cast<uint64_t>(tests[i].prob), std::bit_cast<uint64_t>(t_two_sided_prob(c.t, c.df, t_log_beta(c.df))))
            << c.df << " " << c.t;
      }
    }
  }
}

TEST(BetaFamily, BetaCdfOrientationsAndStatuses) {
  struct Case {
    double x, a, b, cdf, pdf;  // pdf 0: not checked
    double tolerance;          // relative; wider where the known value is short or ln B(a, b) is large
  };
  for (const Case &c : {Case{0.3, 2, 3, 0.3483, 1.764, 1e-13}, {0.5, 0.5, 0.5, 0.5, 2 / M_PI, 1e-13},
                        {0.5, 1000, 1000, 0.5, 0, 3e-13},  // ln Gamma(1000) = 5905 carries 6e-13
                        {0.7, 2, 3, 0.9163, 0, 1e-13}, {0.2, 0.001, 0.001, 0.49930791787, 0, 1e-10}}) {
    double cdf, pdf;
    ASSERT_EQ(beta_cdf(c.x, c.a, c.b, &cdf, &pdf), 0);
    EXPECT_REL(cdf, c.cdf, c.tolerance) << c.x << " " << c.a << " " << c.b;
    if (c.pdf != 0) {
      EXPECT_REL(pdf, c.pdf, 1e-13);
    }
  }
  double cdf = 5, pdf = 5;
  EXPECT_EQ(beta_cdf(0.5, 3e9, 1, &cdf, &pdf), 1);
  EXPECT_EQ(cdf, 5);  // unwritten
  EXPECT_EQ(beta_cdf(1.5, 1, 1, &cdf, &pdf), -1);
  EXPECT_EQ(cdf, -1);
  EXPECT_EQ(pdf, 0);
  ASSERT_EQ(beta_cdf(1, 2, 3, &cdf, &pdf), 0);
  EXPECT_EQ(cdf, 1);
  // Density underflow: the side of the mean decides.
  ASSERT_EQ(beta_cdf(0.9, 1000, 1000, &cdf, &pdf), 0);
  EXPECT_EQ(cdf, 1);
  EXPECT_EQ(pdf, 0);
}

TEST(BetaFamily, BetaQuantile) {
  double x;
  ASSERT_EQ(beta_quantile(0.5, 2, 2, &x), 0);
  EXPECT_REL(x, 0.5, 1e-13);
  ASSERT_EQ(beta_quantile(0.975, 5, 0.5, &x), 0);  // exchanged problem, 1 - x
  EXPECT_REL(x, 0.99989677, 1e-8);
  double cdf, pdf;
  beta_cdf(x, 5, 0.5, &cdf, &pdf);
  EXPECT_NEAR(cdf, 0.975, 1e-7 * 0.025);
  ASSERT_EQ(beta_quantile(0, 2, 2, &x), 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(beta_quantile(0.3, 3e9, 2, &x), 1);
  EXPECT_EQ(x, -1);
}

TEST(GammaFamily, GammaCdfSpecialCases) {
  double P, Q, pdf;
  ASSERT_EQ(gamma_cdf(1, 1, &P, &Q, &pdf), 0);
  EXPECT_REL(P, 0.6321205588285578, 1e-15);
  EXPECT_REL(Q, 0.3678794411714422, 1e-15);
  EXPECT_REL(pdf, 0.36787944117144233, 1e-15);
  ASSERT_EQ(gamma_cdf(0.5, 0.5, &P, &Q, &pdf), 0);  // shifted shape
  EXPECT_REL(P, 0.6826894921370859, 1e-15);
  EXPECT_REL(pdf, 0.4839414490382867, 1e-15);
  ASSERT_EQ(gamma_cdf(0, 1, &P, &Q, &pdf), 0);
  EXPECT_EQ(P, 0);
  EXPECT_EQ(pdf, 1);
  ASSERT_EQ(gamma_cdf(0, 2, &P, &Q, &pdf), 0);
  EXPECT_EQ(pdf, 0);
  ASSERT_EQ(gamma_cdf(3, 0, &P, &Q, &pdf), 0);
  EXPECT_EQ(P, 1);
  EXPECT_EQ(Q, 0);
  EXPECT_EQ(gamma_cdf(-1, 2, &P, &Q, &pdf), 1);
  EXPECT_EQ(P, -2);
  EXPECT_EQ(Q, -2);
  EXPECT_EQ(pdf, 0);
}

TEST(GammaFamily, LargeShapes) {
  double P, Q, pdf;
  // Near the mode: the Wilson-Hilferty approximation with its correction.
  ASSERT_EQ(gamma_cdf(2e9, 2e9 + 1000, &P, &Q, &pdf), 0);
  EXPECT_REL(P, 0.49108309628, 1e-10);
  EXPECT_NEAR(P + Q, 1.0, 1e-16);
  // Below the mode: the lower continued fraction; P(s, x) for x = s - 8 sqrt(s)
  // is about Phi(-8) (to the skewness correction).
  const double s = 4e9, x = s - 8 * std::sqrt(s);
  ASSERT_EQ(gamma_cdf(x, s, &P, &Q, &pdf), 0);
  EXPECT_GT(P, 0.5 * normal_cdf(-8));
  EXPECT_LT(P, 2 * normal_cdf(-8));
}

TEST(GammaFamily, ChisqCdf) {
  double P, Q;
  ASSERT_EQ(chisq_cdf(3.841458820694124, 1, 0, &P, &Q), 0);
  EXPECT_REL(Q, 0.05, 1e-13);
  ASSERT_EQ(chisq_cdf(7.814727903251178, 3, 0, &P, &Q), 0);
  EXPECT_REL(Q, 0.05, 1e-13);
  ASSERT_EQ(chisq_cdf(0, 3, 0, &P, &Q), 0);
  EXPECT_EQ(P, 0);
  EXPECT_EQ(Q, 1);
  EXPECT_EQ(chisq_cdf(-1, 3, 0, &P, &Q), 1);
  EXPECT_TRUE(is_host_missing(P));
  EXPECT_TRUE(is_host_missing(Q));
  ASSERT_EQ(chisq_cdf(5, 3, 2, &P, &Q), 0);
  EXPECT_REL(P, 0.5934051800831558, 1e-13);
  ASSERT_EQ(chisq_cdf(100, 10, 80, &P, &Q), 0);
  EXPECT_REL(P, 0.7188501588275316, 1e-13);
}

}  // namespace
}  // namespace kav::probability
