// Accuracy of the distribution functions against independent reference
// tables (scipy; see scripts/reference/make_tables.py).  Each test sorts the
// table's points into the regions where a different evaluation applies,
// prints the worst relative error per region, and holds each region to what
// its algorithm reaches.  Where the library fails on purpose and the callers
// use an approximation instead, the test checks that the failure is reported
// and bounds the approximation the callers use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "module/probability/beta.hpp"
#include "module/probability/gamma.hpp"
#include "module/probability/normal.hpp"
#include "tests/probability/reference_table.hpp"
#include "tests/support/signal_recorder.hpp"

namespace kav::probability {
namespace {

using kav::testing::args;
using kav::testing::read_reference;
using kav::testing::relative_error;
using kav::testing::WorstErrors;

constexpr double kHalfMaxInt = 2147483647.0;

TEST(Accuracy, TQuantile) {
  kav::testing::SignalRecorder signals;
  const auto rows = read_reference("t_quantile.csv");
  ASSERT_FALSE(rows.empty());
  WorstErrors errors;
  for (const auto &row : rows) {
    const double p = row[0], df = row[1], want = row[2];
    double t = NAN;
    const int32_t status = t_quantile(p, df, &t);
    const std::string where = args({p, df});
    if (status != 0) {
      // Only the largest df fail (the fraction does not settle for df/2
      // above 5000 with the second parameter 1/2); the callers then take the
      // normal quantile, off by about (z^2 + 1) / (4 df).
      EXPECT_GE(df, 1e8) << where;
      const double z = normal_quantile(p);
      const double error = relative_error(z, want);
      EXPECT_LT(error, (z * z + 1) / (2 * df)) << where;
      errors.add("failed, df >= 1e8 -> normal fallback", error, where);
      continue;
    }
    const double error = relative_error(t, want);
    if (std::fabs(p - 0.5) < 0.001 && df >= 1) {
      errors.add("median series", error, where);
      continue;
    }
    // t = sqrt(df (1 - x) / x) with x from the inversion rounded near 1:
    // 1 - x keeps only about 1e-16 df / t^2 of relative accuracy.
    const double cancellation = df / (want * want);
    if (cancellation > 1e4) {
      EXPECT_LT(error, 1e-10 + 1.1e-16 * cancellation) << where;
      errors.add("beta inversion, 1 - x < 1e-4", error, where);
    } else {
      errors.add(df < 1 ? "beta inversion, df < 1" : "beta inversion, df >= 1", error, where);
    }
  }
  errors.print("t_quantile");
  // The inversion stops once |I_x - p| < 1e-7 p, after one more Halley or
  // Newton step, so some 1e-11 remain; the series is cut after the t^5 term.
  EXPECT_LT(errors.worst("median series"), 3e-11);
  EXPECT_LT(errors.worst("beta inversion, df < 1"), 1e-12);
  EXPECT_LT(errors.worst("beta inversion, df >= 1"), 1e-12);
  EXPECT_TRUE(signals.seen().empty());
}

TEST(Accuracy, FUpperProb) {
  kav::testing::SignalRecorder signals;
  const auto rows = read_reference("f_upper_prob.csv");
  ASSERT_FALSE(rows.empty());
  WorstErrors errors;
  for (const auto &row : rows) {
    const double f = row[0], d1 = row[1], d2 = row[2], want = row[3];
    const std::string where = args({f, d1, d2});
    const double got = f_upper_prob(f, d1, d2);
    if (d2 / 2 > kHalfMaxInt) {
      // Half the degrees of freedom out of range: -2, and the callers take
      // the chi-square tail of d1 F on d1 degrees of freedom.
      EXPECT_EQ(got, -2.0) << where;
      double P, Q;
      chisq_cdf(d1 * f, d1, 0, &P, &Q);
      if (want > 1e-300) errors.add("d2 > 4294967294 -> chi-square fallback", relative_error(Q, want), where);
      continue;
    }
    ASSERT_GE(got, 0) << where;
    const double error = relative_error(got, want);
    // x = d2 / (f d1 + d2) is rounded; near 1 that moves 1 - x by about
    // 1e-16 / (1 - x) relative, and the tail's elasticity in 1 - x is about
    // (d1 + f d1) / 2.
    const double one_minus_x = f * d1 / (f * d1 + d2);
    if (one_minus_x < 1e-3) {
      EXPECT_LT(error, 1e-11 + 1.1e-16 / one_minus_x * (2 + d1 + f * d1)) << where;
      errors.add("1 - x < 1e-3 (rounding of x)", error, where);
    } else {
      errors.add(want < 1e-100 ? "1 - x >= 1e-3, tail below 1e-100" : "1 - x >= 1e-3", error, where);
    }
  }
  errors.print("f_upper_prob");
  EXPECT_LT(errors.worst("1 - x >= 1e-3"), 1e-11);
  EXPECT_LT(errors.worst("1 - x >= 1e-3, tail below 1e-100"), 1e-10);
  EXPECT_LT(errors.worst("d2 > 4294967294 -> chi-square fallback"), 1e-4);
  EXPECT_TRUE(signals.seen().empty());
}

TEST(Accuracy, BetaCdf) {
  kav::testing::SignalRecorder signals;
  const auto rows = read_reference("beta_cdf.csv");
  ASSERT_FALSE(rows.empty());
  WorstErrors errors;
  for (const auto &row : rows) {
    const double x = row[0], a = row[1], b = row[2], want = row[3];
    const std::string where = args({x, a, b});
    double cdf = NAN, pdf = NAN;
    const int32_t status = beta_cdf(x, a, b, &cdf, &pdf);
    if (status != 0) {
      // A fraction that does not settle is reported, never guessed: only
      // near-degenerate shapes far from the mean get here.
      EXPECT_EQ(status, -1) << where;
      EXPECT_EQ(cdf, -1.0) << where;
      EXPECT_LT(std::min(a, b), 0.01) << where;
      errors.add("unsettled fraction (status -1)", 1.0, where);
      continue;
    }
    if (want < 1e-290) {  // the density underflows: the function gives 0 or 1 by side
      errors.add("underflowing density (absolute)", std::fabs(cdf - want), where);
      continue;
    }
    const char *region = (a > 5000 && b > 100) || (b > 5000 && a > 100) ? "both large (Paulson when unsettled)"
                         : a <= 0.01 || b <= 0.01                         ? "a parameter <= 0.01"
                         : a < 1 || b < 1                                 ? "a parameter below 1"
                                                                          : "both parameters >= 1";
    errors.add(region, relative_error(cdf, want), where);
  }
  errors.print("beta_cdf");
  EXPECT_LT(errors.worst("both parameters >= 1"), 1e-12);
  EXPECT_LT(errors.worst("a parameter below 1"), 1e-12);
  EXPECT_LT(errors.worst("a parameter <= 0.01"), 1e-8);
  EXPECT_LT(errors.worst("both large (Paulson when unsettled)"), 1e-9);
  EXPECT_LT(errors.worst("underflowing density (absolute)"), 1e-290);
  EXPECT_TRUE(signals.seen().empty());
}

// The smaller of the two tails is the one a gamma or chi-square evaluation
// computes directly; its relative error is what matters.
void add_smaller_tail(WorstErrors &errors, const char *region, double P, double Q, double wantP, double wantQ,
                      const std::string &where) {
  if (wantP <= wantQ)
    errors.add(region, relative_error(P, wantP), where);
  else
    errors.add(region, relative_error(Q, wantQ), where);
}

TEST(Accuracy, GammaCdf) {
  kav::testing::SignalRecorder signals;
  const auto rows = read_reference("gamma_cdf.csv");
  ASSERT_FALSE(rows.empty());
  WorstErrors errors;
  for (const auto &row : rows) {
    const double x = row[0], s = row[1], wantP = row[2], wantQ = row[3];
    const std::string where = args({x, s});
    double P, Q, pdf;
    if (gamma_cdf(x, s, &P, &Q, &pdf) != 0) {
      // The series stops at 2000 terms, about 6 sqrt(s) are needed near the
      // mode: large shapes below 1e9 fail there (the F-test fallback only
      // passes small shapes).
      EXPECT_GE(s, 1e5) << where;
      EXPECT_EQ(P, -2.0) << where;
      errors.add("large shape near the mode (status 1)", 1.0, where);
      continue;
    }
    if (std::min(wantP, wantQ) < 1e-300) continue;
    const bool lower = x <= s || x <= 1;
    const char *region = s < 1      ? "shape below 1 (shifted)"
                         : s >= 1e4 ? (lower ? "series, shape >= 1e4" : "fraction, shape >= 1e4")
                         : lower    ? "series (lower)"
                                    : "fraction (upper)";
    add_smaller_tail(errors, region, P, Q, wantP, wantQ, where);
  }
  errors.print("gamma_cdf");
  EXPECT_LT(errors.worst("series (lower)"), 1e-12);
  // Near the mode of a large shape the log density is a difference of terms
  // of size s, and its rounding grows like sqrt(s) 1e-16.
  EXPECT_LT(errors.worst("series, shape >= 1e4"), 1e-11);
  EXPECT_LT(errors.worst("fraction, shape >= 1e4"), 3e-11);
  EXPECT_LT(errors.worst("fraction (upper)"), 1e-12);
  EXPECT_LT(errors.worst("shape below 1 (shifted)"), 1e-12);
  EXPECT_TRUE(signals.seen().empty());
}

TEST(Accuracy, ChisqCdf) {
  kav::testing::SignalRecorder signals;
  const auto rows = read_reference("chisq_cdf.csv");
  ASSERT_FALSE(rows.empty());
  WorstErrors errors;
  for (const auto &row : rows) {
    const double x = row[0], df = row[1], ncp = row[2], wantP = row[3], wantQ = row[4];
    const std::string where = args({x, df, ncp});
    double P, Q;
    const int32_t status = chisq_cdf(x, df, ncp, &P, &Q);
    if (status != 0) {
      // Far from the mean the leading Poisson-gamma term underflows and the
      // noncentral sum gives up (status 1); the procedure only passes ncp 0.
      EXPECT_NE(ncp, 0) << where;
      EXPECT_LT(std::min(wantP, wantQ), 1e-100) << where;
      errors.add("noncentral, leading term underflows", 1.0, where);
      continue;
    }
    if (ncp == 0) {
      if (std::min(wantP, wantQ) >= 1e-300) add_smaller_tail(errors, "central", P, Q, wantP, wantQ, where);
    } else if (wantP >= 1e-300) {
      // The mixture sums P; Q is its complement.
      errors.add("noncentral (P)", relative_error(P, wantP), where);
    }
  }
  errors.print("chisq_cdf");
  EXPECT_LT(errors.worst("central"), 1e-12);
  EXPECT_LT(errors.worst("noncentral (P)"), 1e-12);
  EXPECT_TRUE(signals.seen().empty());
}

TEST(Accuracy, NormalFunctions) {
  kav::testing::SignalRecorder signals;
  WorstErrors errors;
  for (const auto &row : read_reference("normal_cdf.csv")) {
    const double x = row[0], want = row[1];
    if (want == 0) continue;
    errors.add(x < -30 ? "cdf, x < -30" : "cdf, x >= -30", relative_error(normal_cdf(x), want), args({x}));
  }
  for (const auto &row : read_reference("normal_log_cdf.csv")) {
    const double x = row[0];
    double log_cdf, log_sf, log_pdf;
    ASSERT_EQ(normal_log_cdf(x, &log_cdf, &log_sf, &log_pdf), 0) << x;
    const char *region = std::fabs(x) >= 5 ? "log cdf/sf, Mills ratio |x| >= 5" : "log cdf/sf, erfc |x| < 5";
    // The larger tail's logarithm is about -Phi(-|x|): below 1e-300 it is
    // 0 here and a subnormal number in the reference.
    for (const auto &[got, want] : {std::pair{log_cdf, row[1]}, std::pair{log_sf, row[2]}})
      errors.add(region, std::fabs(want) < 1e-300 ? std::fabs(got - want) : relative_error(got, want), args({x}));
  }
  for (const auto &row : read_reference("normal_quantile.csv")) {
    const double p = row[0], want = row[1];
    const double a = std::min(p, 1 - p);
    const char *region = p < 1e-16 ? "quantile, Newton p < 1e-16" : a > 0.01 ? "quantile, central form" : "quantile, tail form";
    errors.add(region, relative_error(normal_quantile(p), want), args({p}));
  }
  errors.print("normal");
  // exp(-x^2/2) takes the rounding of x^2/2, up to about 1e-16 x^2 / 2.
  EXPECT_LT(errors.worst("cdf, x >= -30"), 1e-13);
  EXPECT_LT(errors.worst("cdf, x < -30"), 1.5e-13);
  EXPECT_LT(errors.worst("log cdf/sf, erfc |x| < 5"), 1e-14);
  // The larger tail there is ln(1 - e^t) with t down to -708: the reduction
  // of exp_guarded by one product k ln 2 costs up to about 3e-16 |t|.
  EXPECT_LT(errors.worst("log cdf/sf, Mills ratio |x| >= 5"), 3e-13);
  EXPECT_LT(errors.worst("quantile, central form"), 3e-14);  // t cancels near p = 1/2
  EXPECT_LT(errors.worst("quantile, tail form"), 1e-14);
  EXPECT_LT(errors.worst("quantile, Newton p < 1e-16"), 1e-14);
  EXPECT_TRUE(signals.seen().empty());
}

}  // namespace
}  // namespace kav::probability
