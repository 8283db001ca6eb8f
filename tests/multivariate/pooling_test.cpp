// Covariance pooling and the multivariate F test, against a plain dense
// computation (full matrices, Gauss-Jordan inverse), and its degenerate
// cases: no between variance, a singular within matrix, an incomplete
// imputation matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "module/combine/kernels.hpp"
#include "module/combine/multivariate.hpp"
#include "module/procedure.hpp"
#include "tests/support/fake_host.hpp"

namespace kav {
namespace {

using Dense = std::vector<std::vector<double>>;

// Expands packed storage into a full matrix. packed_index gives (i, j) and (j, i) the same slot,
// so both halves fill from the one stored triangle: cells (0, 1) and (1, 0) both read element 1.
Dense unpack(const double *packed, int32_t n) {
  Dense d(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(n)));
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) d[i][j] = packed[combine::packed_index(i, j)];
  return d;
}

// Gauss-Jordan elimination: the row operations that turn a into the identity turn inv into the
// inverse. Rows are not exchanged, so each pivot must be nonzero when its column comes up, which
// holds for the positive definite matrices of make_problem. The argument is a copy, so the
// caller's matrix survives.
Dense inverse(Dense a) {
  const size_t n = a.size();
  Dense inv(n, std::vector<double>(n, 0.0));
  for (size_t i = 0; i < n; ++i) inv[i][i] = 1;
  for (size_t c = 0; c < n; ++c) {
    // The pivot needs its own copy: the loop below sets a[c][c] to 1 at j = c, and the later
    // columns must still divide by the old value.
    const double pivot = a[c][c];
    for (size_t j = 0; j < n; ++j) a[c][j] /= pivot, inv[c][j] /= pivot;
    for (size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      // Copied because a[r][c] becomes 0 once j reaches c, while the columns after it still need
      // the factor.
      const double f = a[r][c];
      for (size_t j = 0; j < n; ++j) a[r][j] -= f * a[c][j], inv[r][j] -= f * inv[c][j];
    }
  }
  return inv;
}

// A deterministic problem: estimates spread around 1, 2, ..., and matrices
// A A' + n I that differ between the imputations.
struct Problem {
  std::vector<std::vector<double>> est;
  std::vector<std::vector<double>> cov;  // packed
};

// One generator runs on through estimates and matrix entries of all imputations, so the
// imputations differ while a given seed repeats the same problem. Reordering the draws changes the
// data of each test here.
Problem make_problem(int32_t n, int32_t m, uint32_t seed) {
  // A linear congruential step modulo 2^32 by unsigned wraparound. The top 24 bits divided by 2^24
  // lie in [0, 1), so the result lies in [-0.5, 0.5). Capturing seed by reference is what advances
  // it from call to call.
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
  };
  Problem pr;
  for (int32_t j = 0; j < m; ++j) {
    std::vector<double> e(static_cast<size_t>(n)), c(static_cast<size_t>(n * (n + 1) / 2));
    Dense a(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(n)));
    for (int32_t i = 0; i < n; ++i) {
      e[i] = i + 1 + next();
      for (int32_t k = 0; k < n; ++k) a[i][k] = next();
    }
    for (int32_t i = 0; i < n; ++i)
      for (int32_t k = 0; k <= i; ++k) {
        // The n on the diagonal keeps the matrix positive definite whatever was drawn; A A' alone
        // could be singular. After the factor 0.1 a diagonal cell is at least 0.1 n, for example
        // 0.2 for n = 2.
        double sum = i == k ? n : 0.0;
        for (int32_t l = 0; l < n; ++l) sum += a[i][l] * a[k][l];
        c[combine::packed_index(i, k)] = 0.1 * sum;
      }
    pr.est.push_back(e);
    pr.cov.push_back(c);
  }
  return pr;
}

std::vector<std::string> names(int32_t n) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "x%d", static_cast<int>(i + 1));
    v.emplace_back(name);
  }
  return v;
}

// Loads a problem and the pooled estimates (the mean) as univariate pooling
// leaves them.
void load(ProcState &s, const Problem &pr) {
  const auto n = static_cast<int32_t>(pr.est[0].size());
  testing::plain_model(s, names(n));
  for (size_t j = 0; j < pr.est.size(); ++j) testing::add_imputation(s, pr.est[j], pr.cov[j]);
  for (int32_t i = 0; i < n; ++i) {
    double sum = 0;
    for (const auto &e : pr.est) sum += e[i];
    s.varianceResult->Estimate[i] = sum / static_cast<double>(pr.est.size());
    // The hypothesised values 0, 0.5, 1, ... stay below the pooled estimates, which are at least i
    // + 0.5, so the F statistic cannot be zero.
    s.theta0ByParm[i] = 0.5 * i;
  }
}

struct DenseResult {
  Dense w, b, t;
  double rbar, f, den_df;
};

// Needs at least two imputations for the m - 1 divisor, and load must have run, since the pooled
// estimates and hypothesised values come from s. The matrices come from pr alone, not from what
// combine_multivariate stored.
DenseResult dense_reference(const ProcState &s, const Problem &pr) {
  const size_t n = pr.est[0].size(), m = pr.est.size();
  DenseResult r{Dense(n, std::vector<double>(n)), Dense(n, std::vector<double>(n)), {}, 0, 0, 0};
  for (size_t j = 0; j < m; ++j) {
    const Dense c = unpack(pr.cov[j].data(), static_cast<int32_t>(n));
    for (size_t a = 0; a < n; ++a)
      for (size_t b = 0; b < n; ++b) {
        r.w[a][b] += c[a][b] / m;
        r.b[a][b] += (pr.est[j][a] - s.varianceResult->Estimate[a]) * (pr.est[j][b] - s.varianceResult->Estimate[b]) / (m - 1);
      }
  }
  const Dense winv = inverse(r.w);
  double trace = 0;
  for (size_t a = 0; a < n; ++a)
    for (size_t b = 0; b < n; ++b) trace += r.b[a][b] * winv[b][a];
  // The average relative increase in variance: trace(B W^-1) / n, enlarged by 1 + 1/m for the
  // finite number of imputations. T is then W scaled by 1 + rbar, not W + (1 + 1/m) B.
  r.rbar = (1 + 1.0 / m) * trace / n;
  r.t = r.w;
  for (auto &row : r.t)
    for (double &x : row) x *= 1 + r.rbar;
  const Dense tinv = inverse(r.t);
  double q = 0;
  for (size_t a = 0; a < n; ++a)
    for (size_t b = 0; b < n; ++b)
      q += (s.varianceResult->Estimate[a] - s.theta0ByParm[a]) * tinv[a][b] * (s.varianceResult->Estimate[b] - s.theta0ByParm[b]);
  r.f = q / n;
  const double u = static_cast<double>(n) * (m - 1);
  // With n = 2 and m = 3, u is 4 and the first form gives 0.5 * 4 * 1.5 = 3 times (1 + 1/rbar)^2.
  // With m = 4, u is 6 and the second gives 4 + 2 (1 + (2/3)/rbar)^2. Both divide by rbar, so this
  // reference does not fit a problem without between variance.
  r.den_df = u <= 4 ? 0.5 * u * (1 + 1.0 / n) * std::pow(1 + 1 / r.rbar, 2)
                    : 4 + (u - 4) * std::pow(1 + (1 - 2 / u) / r.rbar, 2);
  return r;
}

// The tolerance is absolute near zero and relative for large cells. Only the lower triangle is
// compared, as the packed form holds no other cells.
void expect_matrix_near(const double *packed, const Dense &want, const char *what) {
  const auto n = static_cast<int32_t>(want.size());
  for (int32_t a = 0; a < n; ++a)
    for (int32_t b = 0; b <= a; ++b)
      EXPECT_NEAR(packed[combine::packed_index(a, b)], want[a][b], 1e-12 * (1 + std::fabs(want[a][b])))
          << what << " (" << a << ", " << b << ")";
}

// A count of zero also gives true, so the check means something only when nPacked is positive.
bool all_missing(const double *v, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (!is_missing(v[i])) return false;
  return true;
}

struct PoolingCase {
  int32_t n, m;  // order and imputations; u = n (m - 1) picks the DenDF form
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const PoolingCase &c, std::ostream *out) { *out << "order " << c.n << ", " << c.m << " imputations"; }

class PoolingAgainstDense : public ::testing::TestWithParam<PoolingCase> {};

TEST_P(PoolingAgainstDense, MatricesAndStatisticsMatchTheDenseComputation) {
  const PoolingCase c = GetParam();
  ProcState s{};
  // The seed depends on both n and m, so the four cases get different data: 37, 38, 22 and 129.
  const Problem pr = make_problem(c.n, c.m, static_cast<uint32_t>(17 * c.n + c.m));
  load(s, pr);
  combine_multivariate(s);
  const DenseResult want = dense_reference(s, pr);

  expect_matrix_near(s.wcovMatrix, want.w, "WCov");
  expect_matrix_near(s.bcovMatrix, want.b, "BCov");
  expect_matrix_near(s.tcovMatrix, want.t, "TCov");
  EXPECT_NEAR(s.multStat.AvgVar, want.rbar, 1e-12 * want.rbar);
  EXPECT_EQ(s.multStat.NumDF, c.n);
  // The tolerance widens from the matrices to F and then DenDF, because each is computed from
  // earlier rounded results.
  EXPECT_NEAR(s.multStat.FValue, want.f, 1e-11 * want.f);
  EXPECT_NEAR(s.multStat.DenDF, want.den_df, 1e-10 * want.den_df);
  // The tail probability has no dense counterpart here, so only its range is checked.
  EXPECT_GT(s.multStat.ProbF, 0);
  EXPECT_LT(s.multStat.ProbF, 1);
  EXPECT_TRUE(testing::recorder().messages.empty());
  EXPECT_EQ(s.stepRc, 0);
}

INSTANTIATE_TEST_SUITE_P(Orders, PoolingAgainstDense,
                         ::testing::Values(PoolingCase{2, 3},    // u = 4: small-u form of DenDF
                                           PoolingCase{2, 4},    // u = 6: large-u form
                                           PoolingCase{1, 5},    // a single parameter
                                           PoolingCase{7, 10}),
                         [](const auto &info) {
                           // Test names must be unique and free of spaces, so this gives names
                           // like order2_m3 instead of the PrintTo text.
                           return "order" + std::to_string(info.param.n) + "_m" + std::to_string(info.param.m);
                         });

TEST(Pooling, IdenticalEstimatesGiveNoBetweenVarianceAndNoDenominatorDf) {
  ProcState s{};
  Problem pr = make_problem(3, 4, 5);
  // The drawn estimates are multiples of 2^-24, so the mean of four equal ones is exact and the
  // deviations are exactly zero. That is why B and AvgVar can be compared without a tolerance.
  for (auto &e : pr.est) e = pr.est[0];
  load(s, pr);
  combine_multivariate(s);

  for (int32_t i = 0; i < s.nPacked; ++i) {
    EXPECT_EQ(s.bcovMatrix[i], 0.0);
    EXPECT_EQ(s.tcovMatrix[i], s.wcovMatrix[i]);
  }
  EXPECT_EQ(s.multStat.AvgVar, 0.0);
  EXPECT_EQ(s.multStat.NumDF, 3);
  // With rbar = 0 the total matrix equals W, which is still invertible, so F exists. The
  // denominator DF would divide by rbar, so it is missing, and the probability with it.
  EXPECT_TRUE(std::isfinite(s.multStat.FValue));
  EXPECT_GT(s.multStat.FValue, 0);
  EXPECT_TRUE(is_missing(s.multStat.DenDF));
  EXPECT_TRUE(is_missing(s.multStat.ProbF));
}

TEST(Pooling, SingularWithinMatrixGivesMessage370AndMissingTotal) {
  ProcState s{};
  Problem pr = make_problem(3, 3, 9);
  // The second parameter has no variance and no covariance in any imputation.
  for (auto &c : pr.cov)
    for (int32_t j = 0; j < 3; ++j) c[combine::packed_index(1, j)] = 0;
  load(s, pr);
  combine_multivariate(s);

  ASSERT_EQ(testing::recorder().messages.size(), 1u);
  EXPECT_EQ(testing::recorder().messages[0].number, 370);
  EXPECT_TRUE(testing::recorder().messages[0].inserts.empty());
  EXPECT_EQ(s.stepRc, KAV_RC_WARNING);
  // Without an inverse of W there is no rbar to scale by, so T and all five statistics are missing
  // together, while W and B keep their values.
  EXPECT_TRUE(all_missing(s.tcovMatrix, s.nPacked));
  const MultStatResult &r = s.multStat;
  EXPECT_TRUE(is_missing(r.AvgVar) && is_missing(r.NumDF) && is_missing(r.DenDF) && is_missing(r.FValue) &&
              is_missing(r.ProbF));
  EXPECT_DOUBLE_EQ(s.wcovMatrix[0], (pr.cov[0][0] + pr.cov[1][0] + pr.cov[2][0]) / 3);
  EXPECT_FALSE(all_missing(s.bcovMatrix, s.nPacked));
}

TEST(Pooling, NaNInOneImputationMatrixGivesMissingResultsWithoutMessage) {
  ProcState s{};
  Problem pr = make_problem(2, 3, 11);
  // Element 1 is the off-diagonal cell (1, 0) of the second imputation. One such cell makes the
  // whole of W missing, including cells whose own inputs are all present.
  pr.cov[1][1] = std::nan("");
  load(s, pr);
  combine_multivariate(s);

  EXPECT_TRUE(testing::recorder().messages.empty());
  EXPECT_EQ(s.stepRc, 0);
  EXPECT_TRUE(all_missing(s.wcovMatrix, s.nPacked));
  EXPECT_TRUE(all_missing(s.tcovMatrix, s.nPacked));
  const MultStatResult &r = s.multStat;
  EXPECT_TRUE(is_missing(r.AvgVar) && is_missing(r.NumDF) && is_missing(r.DenDF) && is_missing(r.FValue) &&
              is_missing(r.ProbF));
  EXPECT_GT(s.bcovMatrix[0], 0);  // the estimates still give B
}

TEST(Pooling, MissingPooledEstimateKeepsEveryImputationOutOfB) {
  ProcState s{};
  const Problem pr = make_problem(2, 3, 13);
  load(s, pr);
  // Must follow load, which fills in the pooled estimates.
  s.varianceResult->Estimate[0] = missing_value();
  combine_multivariate(s);
  // Cell (1, 1) involves only the second parameter, whose estimates are present, yet it is zero
  // too: a deviation vector with one missing entry is left out as a whole.
  for (int32_t i = 0; i < s.nPacked; ++i) EXPECT_EQ(s.bcovMatrix[i], 0.0);
}

// Beyond the incomplete beta's reach (a denominator DF above 2^32) the F tail
// comes from the chi-square approximation; where that fails too (a shape of
// 150000 at its mode stops the gamma series), the probability is missing, never
// the approximation's failure sentinel.
TEST(Pooling, FProbabilityIsMissingWhenBothFormsFail) {
  ProcState s{};
  testing::install(s);
  const double far = f_probability(1.0, 3, 1e10);
  EXPECT_GE(far, 0.0);
  EXPECT_LE(far, 1.0);
  // The shape is half the numerator DF, 300000 / 2 = 150000, and an F of 1 puts the chi-square
  // argument at 300000, right beside the mode.
  EXPECT_TRUE(is_missing(f_probability(1.0, 300000, 1e10)));
}

}  // namespace
}  // namespace kav
