// TEST statement inference: the transformed pooling against the pooling of
// the parameters themselves, the one-row F = t^2 identity, messages 371 and
// 372, and the tables of one statement inside its output group in order.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "module/combine/test_results.hpp"
#include "module/procedure.hpp"
#include "tests/support/fake_host.hpp"
#include "tests/tests_stmt/statements.hpp"

namespace kav {
namespace {

using testing::constant;
using testing::kEnd;
using testing::kEquals;
using testing::StatementList;
using testing::term;
using testing::TestStatement;

// Four imputations of a, b, c with covariance matrices that differ.
void load_group(ProcState &s, const StatementList &list) {
  testing::plain_model(s, {"a", "b", "c"});
  s.covAvailable = 1;
  s.parmsKind = kParmsCovb;
  s.stmtList = list.head();
  compile_tests(s);
  // One row per imputation, in the order a, b, c. The means are 1.05 for a and 2.075 for b, handy
  // for checking a row by hand: 2a - b pools to 0.025.
  const double est[4][3] = {{1.0, 2.0, 0.5}, {1.3, 1.8, 0.7}, {0.8, 2.4, 0.4}, {1.1, 2.1, 0.9}};
  for (int j = 0; j < 4; ++j) {
    const double v = 0.1 + 0.02 * j;
    // The matrix is passed as its lower triangle row by row, so the variances v, 2v and 3v are at
    // indexes 0, 2 and 5. v runs through 0.10, 0.12, 0.14 and 0.16, while the covariances stay
    // fixed.
    testing::add_imputation(s, {est[j][0], est[j][1], est[j][2]}, {v, 0.01, 2 * v, 0.005, -0.01, 3 * v});
  }
}

// The pooling of the parameters themselves, for comparison.
void pool_parameters(ProcState &s) {
  // Fills varianceResult, estimatesResult and multStat of the state. TEST results are kept apart
  // from these, so a test can hold both sets side by side.
  combine_univariate(s);
  combine_multivariate(s);
}

// With the identity as L and zero constants, the transformed estimates are the parameters
// themselves, so two separate computations must agree. The comparison allows for rounding, except
// for Min and Max, which are picked from the estimates and must match exactly.
TEST(TestInference, IdentityRowsReproduceTheParameterResults) {
  const StatementList list({TestStatement{"id", {term("a"), kEnd, term("b"), kEnd, term("c"), kEnd}}});
  ProcState s{};
  load_group(s, list);
  pool_parameters(s);
  test_univariate(s, *s.testsHead);
  test_multivariate(s, *s.testsHead);
  const TestResults &t = test_results(s);

  for (int32_t r = 0; r < 3; ++r) {
    EXPECT_NEAR(t.variance.WinVar[r], s.varianceResult->WinVar[r], 1e-15) << r;
    EXPECT_NEAR(t.variance.BetVar[r], s.varianceResult->BetVar[r], 1e-15) << r;
    EXPECT_NEAR(t.variance.DF[r], s.varianceResult->DF[r], 1e-9) << r;
    EXPECT_NEAR(t.estimates.tValue[r], s.estimatesResult->tValue[r], 1e-12) << r;
    EXPECT_NEAR(t.estimates.Probt[r], s.estimatesResult->Probt[r], 1e-14) << r;
    EXPECT_NEAR(t.estimates.LCLMean[r], s.estimatesResult->LCLMean[r], 1e-12) << r;
    EXPECT_EQ(t.estimates.Min[r], s.estimatesResult->Min[r]) << r;
    EXPECT_EQ(t.estimates.Max[r], s.estimatesResult->Max[r]) << r;
  }
  // The tolerance is scaled by the expected value, because F and its denominator degrees of
  // freedom have no fixed magnitude.
  EXPECT_NEAR(t.stats.FValue, s.multStat.FValue, 1e-12 * s.multStat.FValue);
  EXPECT_NEAR(t.stats.DenDF, s.multStat.DenDF, 1e-9 * s.multStat.DenDF);
  // Three rows give a symmetric 3 by 3 matrix, stored as 3 * 4 / 2 = 6 entries.
  for (int32_t i = 0; i < 6; ++i) EXPECT_NEAR(t.total[i], s.tcovMatrix[i], 1e-15) << i;
}

TEST(TestInference, OneRowJointFEqualsTheSquaredT) {
  // This is 2a = b - 0.5, compiled to 2a - b = -0.5. The pooled row is 0.025, so both statistics
  // measure the distance 0.025 + 0.5 = 0.525.
  const StatementList list({TestStatement{"diff", {term("a", 2), kEquals, term("b"), constant(-0.5), kEnd}}});
  ProcState s{};
  load_group(s, list);
  test_univariate(s, *s.testsHead);
  test_multivariate(s, *s.testsHead);
  const TestResults &t = test_results(s);

  ASSERT_GT(t.stats.AvgVar, 0);
  // With a single row the average relative increase in variance is that row's own increase. The
  // joint total variance then equals the row's total variance, which is why F must be the square
  // of t.
  EXPECT_NEAR(t.stats.AvgVar, t.variance.RIVar[0], 1e-14);
  EXPECT_EQ(t.stats.NumDF, 1);
  const double tv = t.estimates.tValue[0];
  EXPECT_NEAR(t.stats.FValue, tv * tv, 1e-12 * tv * tv);
  EXPECT_EQ(t.estimates.Theta0[0], -0.5);
}

TEST(TestInference, NegligibleBetweenVarianceOfARowGivesMessage371) {
  // b - c is the same in every imputation.
  const StatementList list({TestStatement{"flat", {term("a"), kEnd, term("b"), kEquals, term("c"), kEnd}}});
  ProcState s{};
  load_group(s, list);
  // Changes the estimates after loading and before pooling, making b - c equal to 1.5 throughout.
  // The subtraction can round differently per imputation, so the between variance may be tiny
  // rather than zero before the rule sets it to exactly 0.
  for (ImputationResult *imp = s.impList; imp; imp = imp->next) imp->est[2] = imp->est[1] - 1.5;
  test_univariate(s, *s.testsHead);

  const auto &messages = testing::recorder().messages;
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].number, 371);
  // The message names the row first and the statement second, since one statement can have several
  // such rows.
  EXPECT_EQ(messages[0].inserts, (std::vector<std::string>{"TestPrm2", "flat"}));
  EXPECT_EQ(s.stepRc, KAV_RC_WARNING);
  const TestResults &t = test_results(s);
  EXPECT_EQ(t.variance.BetVar[1], 0.0);
  EXPECT_TRUE(is_missing(t.variance.DF[1]));
  EXPECT_TRUE(is_missing(t.estimates.tValue[1]));
  // The first row, a alone, still varies between imputations; the condition is handled row by row
  // and must not spoil its neighbours.
  EXPECT_FALSE(is_missing(t.variance.DF[0]));
}

TEST(TestInference, DependentRowsGiveMessage372AndMissingStatistics) {
  // The second row is twice the first: L Sigma L' is singular.
  const StatementList list({TestStatement{"twice", {term("a"), kEnd, term("a", 2), kEnd}}});
  ProcState s{};
  load_group(s, list);
  test_univariate(s, *s.testsHead);
  test_multivariate(s, *s.testsHead);

  const auto &messages = testing::recorder().messages;
  // One message in total: each row varies on its own, so the univariate step has nothing to report
  // and only the joint test fails.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].number, 372);
  EXPECT_EQ(messages[0].inserts, (std::vector<std::string>{"twice"}));
  EXPECT_EQ(s.stepRc, KAV_RC_WARNING);
  const TestResults &t = test_results(s);
  EXPECT_TRUE(is_missing(t.stats.FValue) && is_missing(t.stats.ProbF) && is_missing(t.stats.AvgVar));
  EXPECT_TRUE(is_missing(t.total[0]));
  // The within matrix needs no inverse and stays available, while the total matrix and the joint
  // statistics are set to missing.
  EXPECT_FALSE(is_missing(t.within[0]));
}

TEST(TestInference, MoreRowsThanParametersStaysWithinItsStorage) {
  // Five rows over three parameters. Storage has to follow the row count: a packed matrix for this
  // statement takes 5 * 6 / 2 = 15 entries, against 6 for the parameters.
  const StatementList list({TestStatement{"rows", {term("a"), kEnd, term("b"), kEnd, term("c"), kEnd, term("a"),
                                                   kEquals, term("b"), kEnd, term("b"), kEquals, term("c"), kEnd}}});
  ProcState s{};
  load_group(s, list);
  test_univariate(s, *s.testsHead);
  test_multivariate(s, *s.testsHead);
  const TestResults &t = test_results(s);
  EXPECT_EQ(t.variance.count, 5);
  EXPECT_EQ(testing::recorder().messages.back().number, 372);  // five rows over three parameters
  // Row 3 is a - b, so its estimate must be the difference of rows 0 and 1: 1.05 - 2.075 = -1.025.
  EXPECT_NEAR(t.variance.Estimate[3], t.variance.Estimate[0] - t.variance.Estimate[1], 1e-15);
}

TEST(TestInference, EdfAdjustsRowDfWithoutWarning) {
  const StatementList list({TestStatement{"e", {term("a"), kEnd}}});
  ProcState s{};
  load_group(s, list);
  test_univariate(s, *s.testsHead);
  // Copied out as a number because the second test_univariate call writes its results into the
  // same state.
  const double unadjusted = test_results(s).variance.DF[0];
  s.edf = 0.5;
  test_univariate(s, *s.testsHead);
  const TestResults &t = test_results(s);
  EXPECT_LT(t.variance.DF[0], 1);
  EXPECT_LT(t.variance.DF[0], unadjusted);
  // The t value needs only the estimate and its standard error, so it survives degrees of freedom
  // below 1, where the probability does not.
  EXPECT_FALSE(is_missing(t.estimates.tValue[0]));
  EXPECT_TRUE(is_missing(t.estimates.Probt[0]));  // DF below 1: only the t value
  EXPECT_TRUE(testing::recorder().messages.empty());
}

TEST(RunTests, EachStatementWritesItsTablesInsideItsGroupInOrder) {
  TestStatement first{"g1", {term("a"), kEquals, term("b"), constant(1), kEnd}};
  // The first statement asks for all four optional outputs and the second for none, so the
  // expected sequence shows both the longest and the shortest group.
  first.flags[0] = KAV_TEST0_WCOV | KAV_TEST0_BCOV;
  first.flags[1] = KAV_TEST1_TCOV | KAV_TEST1_MULT;
  const StatementList list({first, TestStatement{"", {term("c"), kEnd, term("b"), kEnd}}});
  ProcState s{};
  load_group(s, list);
  run_tests(s);

  std::vector<std::string> seen;
  // Reduces the recorded output to one readable list: 300 opens a group, 4 closes it, 388 carries
  // a matrix name and 329 is a row, shown by its label. Eight characters are enough here because
  // no statement reaches TestPrm10.
  for (const testing::Emitted &e : testing::recorder().emitted) {
    if (e.selector == 300) seen.push_back("group " + e.name);
    if (e.selector == 4) seen.push_back("close");
    if (e.selector == 388) seen.push_back(e.name);
    if (e.selector == 329) seen.push_back(std::string(e.row.TestParmText, 8));
  }
  // The second group shows the basic pattern: its two rows appear in three passes. The first group
  // makes the same three passes with its single row, then adds the matrices and one more row
  // before closing. Its neighbour has no label and is named by its ordinal.
  const std::vector<std::string> want = {
      "group g1", "TestPrm1", "TestPrm1", "TestPrm1", "TestWCov", "TestBCov", "TestTCov", "TestPrm1", "close",
      "group 2",  "TestPrm1", "TestPrm2", "TestPrm1", "TestPrm2", "TestPrm1", "TestPrm2", "close"};
  EXPECT_EQ(seen, want);

  // TestSpec row of the first statement (a = b + 1): a - b = 1, 0 under c.
  const testing::Emitted &coefficients = testing::recorder().emitted[1];
  EXPECT_EQ(coefficients.rowVector[0], 1);
  EXPECT_EQ(coefficients.rowVector[1], -1);
  EXPECT_EQ(coefficients.rowVector[2], 0);
  EXPECT_EQ(coefficients.row.Slot[0], 1);
  for (const testing::Emitted &e : testing::recorder().emitted) {
    // These matrices are indexed by the rows of the statement, not by the model's parameters, so a
    // one-row statement has one label.
    if (e.selector == 388) {
      EXPECT_EQ(e.labels, std::vector<std::string>{"TestPrm1"});
    }
  }
}

}  // namespace
}  // namespace kav
