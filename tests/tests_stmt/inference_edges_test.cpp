// TEST statement inference on the branches complete, well-spread data never
// reaches: a missing entry in one imputation's covariance matrix, and
// degrees of freedom too large for the t and F functions, where the rows and
// the joint test fall back to the normal and chi-square forms.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "module/combine/test_results.hpp"
#include "module/procedure.hpp"
#include "tests/support/fake_host.hpp"
#include "tests/tests_stmt/statements.hpp"

namespace kav {
namespace {

using testing::kEnd;
using testing::StatementList;
using testing::term;
using testing::TestStatement;

constexpr double kNormal975 = 1.959963984540054;  // standard normal 0.975 quantile

// Two parameters a, b; one imputation per entry of est, each with cov.
void load(ProcState &s, const StatementList &list, const std::vector<std::vector<double>> &est,
          const std::vector<std::vector<double>> &cov) {
  testing::plain_model(s, {"a", "b"});
  s.covAvailable = 1;
  s.parmsKind = kParmsCovb;
  s.stmtList = list.head();
  compile_tests(s);
  for (size_t j = 0; j < est.size(); ++j) testing::add_imputation(s, est[j], cov[j]);
}

TEST(TestInferenceEdges, MissingCovarianceEntryLeavesEstimatesAndBetweenVarianceOnly) {
  const StatementList list({TestStatement{"t", {term("a"), kEnd, term("a"), term("b"), kEnd}}});
  ProcState s{};
  load(s, list, {{1.0, 2.0}, {1.4, 2.2}, {0.8, 1.9}},
       {{0.25, 0.01, 0.16}, {0.26, missing_value(), 0.15}, {0.24, 0.02, 0.17}});
  test_univariate(s, *s.testsHead);
  test_multivariate(s, *s.testsHead);
  const TestResults &t = test_results(s);

  EXPECT_TRUE(testing::recorder().messages.empty());
  EXPECT_EQ(s.stepRc, 0);
  EXPECT_NEAR(t.variance.Estimate[1], (3.0 + 3.6 + 2.7) / 3, 1e-15);
  EXPECT_GT(t.variance.BetVar[1], 0);
  // The missing covariance of a and b reaches the variance of the row a + b.
  for (double v : {t.variance.WinVar[1], t.variance.TotVar[1], t.variance.DF[1], t.estimates.StdErr[1],
                   t.estimates.tValue[1], t.estimates.Probt[1], t.estimates.LCLMean[1]})
    EXPECT_TRUE(is_missing(v)) << v;
  EXPECT_EQ(t.estimates.Min[1], 2.7);
  EXPECT_EQ(t.estimates.Max[1], 3.6);
  EXPECT_TRUE(is_missing(t.within[0]) && is_missing(t.total[0]));
  EXPECT_FALSE(is_missing(t.between[0]));
  EXPECT_TRUE(is_missing(t.stats.FValue) && is_missing(t.stats.NumDF) && is_missing(t.stats.ProbF));
}

// A row whose between variance is just above the zero rule has about 1e23
// degrees of freedom: its limits and Probt come from the normal quantile and
// distribution, and the joint test of the one row from the chi-square form.
TEST(TestInferenceEdges, HugeDegreesOfFreedomUseTheNormalAndChiSquareForms) {
  const StatementList list({TestStatement{"t", {term("a"), kEnd}}});
  ProcState s{};
  load(s, list, {{1.0, 2.0}, {1.0 + 2e-6, 2.5}}, {{1.0, 0.0, 1.0}, {1.0, 0.0, 1.0}});
  const double stderr_ = std::sqrt(1.0 + 1.5 * 2e-12);
  // c such that (Estimate - c) / StdErr is the 0.975 normal quantile.
  s.testsHead->rhs[0] = 1.0 + 1e-6 - kNormal975 * stderr_;
  test_univariate(s, *s.testsHead);
  test_multivariate(s, *s.testsHead);
  const TestResults &t = test_results(s);

  ASSERT_GT(t.variance.DF[0], 1e20);
  EXPECT_NEAR(t.estimates.tValue[0], kNormal975, 1e-9);
  EXPECT_NEAR(t.estimates.Probt[0], 0.05, 1e-9);
  EXPECT_NEAR(t.estimates.LCLMean[0], t.estimates.Estimate[0] - kNormal975 * t.estimates.StdErr[0], 1e-12);
  EXPECT_NEAR(t.estimates.UCLMean[0], t.estimates.Estimate[0] + kNormal975 * t.estimates.StdErr[0], 1e-12);
  ASSERT_GT(t.stats.DenDF, 1e20);
  EXPECT_NEAR(t.stats.ProbF, 0.05, 1e-9);
  EXPECT_TRUE(testing::recorder().messages.empty());
}

}  // namespace
}  // namespace kav
