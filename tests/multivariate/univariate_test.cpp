// The combining rules parameter by parameter, on the branches a complete
// data set never reaches: a missing estimate or variance in one imputation,
// the zero rule for a negligible between variance and the parameter or
// effect its warning names, and the normal and chi-square fallbacks taken
// when the degrees of freedom are too large for the t and F functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "module/procedure.hpp"
#include "tests/support/fake_host.hpp"

namespace kav {
namespace {

using Rows = std::vector<std::vector<double>>;  // one vector per imputation

constexpr double kNormal975 = 1.959963984540054;  // standard normal 0.975 quantile

std::vector<std::string> names(size_t p) {
  std::vector<std::string> v;
  for (size_t i = 0; i < p; ++i) v.push_back("n" + std::to_string(i));
  return v;
}

// One imputation per row of est and var, with diagonal covariance matrices.
void load(ProcState &s, const Rows &est, const Rows &var) {
  const size_t p = est[0].size();
  testing::plain_model(s, names(p));
  for (size_t j = 0; j < est.size(); ++j) {
    std::vector<double> cov(p * (p + 1) / 2, 0.0);
    for (size_t i = 0; i < p; ++i) cov[(i + 1) * (i + 2) / 2 - 1] = var[j][i];
    testing::add_imputation(s, est[j], cov);  // variances: the diagonal
  }
}

// Every pooled value of parameter l, in a fixed order, for comparisons.
std::vector<double> pooled(const ProcState &s, int32_t l) {
  const VarianceInfoResult &v = *s.varianceResult;
  const ParameterEstimatesResult &e = *s.estimatesResult;
  return {v.Estimate[l], v.BetVar[l], v.WinVar[l], v.TotVar[l], v.DF[l],     v.RIVar[l], v.FracMiss[l],
          e.StdErr[l],   e.LCLMean[l], e.UCLMean[l], e.Min[l], e.Max[l], e.tValue[l], e.Probt[l]};
}
enum Field { kEstimate, kBetVar, kWinVar, kTotVar, kDF, kRIVar, kFracMiss, kStdErr, kLCL, kUCL, kMin, kMax, kT, kProbt };
const char *const kFieldNames[] = {"Estimate", "BetVar", "WinVar", "TotVar", "DF",  "RIVar",  "FracMiss",
                                   "StdErr",   "LCLMean", "UCLMean", "Min", "Max", "tValue", "Probt"};

const Rows kEst = {{1.0, 2.0, 3.0}, {1.2, 2.3, 2.9}, {0.9, 1.8, 3.4}};
const Rows kVar = {{0.25, 0.16, 0.36}, {0.26, 0.15, 0.30}, {0.24, 0.17, 0.33}};

std::vector<std::vector<double>> pool_all(const Rows &est, const Rows &var) {
  ProcState s{};
  load(s, est, var);
  combine_univariate(s);
  std::vector<std::vector<double>> all;
  for (int32_t l = 0; l < s.nParms; ++l) all.push_back(pooled(s, l));
  return all;
}

struct MissingCase {
  const char *id;
  bool estimate;                  // the estimate (else the variance) goes missing
  std::vector<int> imputations;   // where, for parameter 1
  std::vector<Field> kept;        // fields of parameter 1 equal to the complete pooling
  double min, max;                // Min and Max of parameter 1 (NaN: missing)
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const MissingCase &c, std::ostream *out) { *out << c.id; }

class MissingValue : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingValue, OnlyThatParameterLosesWhatDependsOnIt) {
  const MissingCase &c = GetParam();
  Rows est = kEst, var = kVar;
  for (int j : c.imputations) (c.estimate ? est : var)[static_cast<size_t>(j)][1] = missing_value();
  const auto complete = pool_all(kEst, kVar);
  const auto got = pool_all(est, var);

  for (int l : {0, 2})
    for (size_t f = 0; f < got[0].size(); ++f)
      EXPECT_EQ(std::memcmp(&got[l][f], &complete[l][f], sizeof(double)), 0) << kFieldNames[f] << " of " << l;
  for (size_t f = 0; f < got[1].size(); ++f) {
    const auto field = static_cast<Field>(f);
    if (field == kMin || field == kMax) continue;
    bool kept = false;
    for (Field k : c.kept) kept = kept || k == field;
    if (kept) EXPECT_EQ(got[1][f], complete[1][f]) << kFieldNames[f];
    else EXPECT_TRUE(is_missing(got[1][f])) << kFieldNames[f] << " = " << got[1][f];
  }
  for (auto [field, want] : {std::pair{kMin, c.min}, std::pair{kMax, c.max}}) {
    if (std::isnan(want)) EXPECT_TRUE(is_missing(got[1][field])) << kFieldNames[field];
    else EXPECT_EQ(got[1][field], want) << kFieldNames[field];
  }
  EXPECT_TRUE(testing::recorder().messages.empty());
}

const double kNone = std::nan("");
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingValue,
    ::testing::Values(MissingCase{"EstimateInSecond", true, {1}, {kWinVar}, 1.8, 2.0},
                      MissingCase{"EstimateInFirst", true, {0}, {kWinVar}, 1.8, 2.3},
                      MissingCase{"EstimateEverywhere", true, {0, 1, 2}, {kWinVar}, kNone, kNone},
                      MissingCase{"VarianceInThird", false, {2}, {kEstimate, kBetVar}, 1.8, 2.3}),
    [](const auto &info) { return std::string(info.param.id); });

// Two imputations, variances 1: B = d^2 / 2 against the rule's 1.11e-12 W.
struct ZeroRuleCase {
  const char *id;
  double d;          // the second estimate minus the first
  double variance;   // of both imputations
  bool zeroed;       // message 365 and B = 0
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const ZeroRuleCase &c, std::ostream *out) { *out << c.id; }

class ZeroRule : public ::testing::TestWithParam<ZeroRuleCase> {};

TEST_P(ZeroRule, NegligibleBetweenVarianceBecomesZeroWithAWarning) {
  const ZeroRuleCase &c = GetParam();
  ProcState s{};
  load(s, {{1.0}, {1.0 + c.d}}, {{c.variance}, {c.variance}});
  combine_univariate(s);
  const auto got = pooled(s, 0);
  const auto &messages = testing::recorder().messages;

  if (!c.zeroed) {
    EXPECT_TRUE(messages.empty());
    EXPECT_GT(got[kBetVar], 0);
    EXPECT_FALSE(is_missing(got[kProbt]));
    return;
  }
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].number, 365);
  EXPECT_EQ(messages[0].inserts, std::vector<std::string>{"n0"});
  EXPECT_EQ(s.stepRc, KAV_RC_WARNING);
  EXPECT_EQ(got[kBetVar], 0.0);
  EXPECT_EQ(got[kRIVar], 0.0);
  EXPECT_EQ(got[kTotVar], c.variance);
  EXPECT_EQ(got[kStdErr], std::sqrt(c.variance));
  for (Field f : {kDF, kFracMiss, kT, kProbt, kLCL, kUCL}) EXPECT_TRUE(is_missing(got[f])) << kFieldNames[f];
}

INSTANTIATE_TEST_SUITE_P(Cases, ZeroRule,
                         ::testing::Values(ZeroRuleCase{"Identical", 0.0, 1.0, true},
                                           ZeroRuleCase{"BelowTheRule", 1e-6, 1.0, true},
                                           ZeroRuleCase{"AboveTheRule", 2e-6, 1.0, false}),
                         [](const auto &info) { return std::string(info.param.id); });

TEST(ZeroRule, NoWithinVarianceIsNoWarning) {
  ProcState s{};
  load(s, {{1.0}, {1.0}}, {{0.0}, {0.0}});
  combine_univariate(s);
  const auto got = pooled(s, 0);
  EXPECT_TRUE(testing::recorder().messages.empty());
  EXPECT_EQ(got[kStdErr], 0.0);
  EXPECT_TRUE(is_missing(got[kDF]) && is_missing(got[kRIVar]) && is_missing(got[kT]));
}

// Which model name message 365 gives for parameter l under each response layout.
struct NameCase {
  const char *id;
  int32_t linkKind, nResp, interceptIdx;
  int32_t parameter;   // the one whose B is zero, of five
  const char *name;    // model-variable name the message must give
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const NameCase &c, std::ostream *out) { *out << c.id; }

class ZeroRuleName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ZeroRuleName, FollowsTheResponseLayout) {
  const NameCase &c = GetParam();
  Rows est = {{1, 2, 3, 4, 5}, {1.5, 2.5, 3.5, 4.5, 5.5}};
  est[1][static_cast<size_t>(c.parameter)] = est[0][static_cast<size_t>(c.parameter)];
  ProcState s{};
  load(s, est, Rows(2, std::vector<double>(5, 1.0)));
  s.linkKind = static_cast<LinkKind>(c.linkKind);
  s.nResp = c.nResp;
  s.interceptIdx = c.interceptIdx;
  combine_univariate(s);
  ASSERT_EQ(testing::recorder().messages.size(), 1u);
  EXPECT_EQ(testing::recorder().messages[0].inserts, std::vector<std::string>{c.name});
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ZeroRuleName,
    ::testing::Values(NameCase{"NoLink", 0, 1, 0, 3, "n3"},
                      // LOGIT, intercepts at 1..3: n0, n1 n1 n1, n2
                      NameCase{"LogitBefore", 1, 3, 1, 0, "n0"}, NameCase{"LogitIntercept", 1, 3, 1, 3, "n1"},
                      NameCase{"LogitAfter", 1, 3, 1, 4, "n2"},
                      // GLOGIT with two levels: n0 n0, n1 n1, n2
                      NameCase{"GlogitSecondLevel", 2, 2, 0, 3, "n1"}, NameCase{"GlogitFirstLevel", 2, 2, 0, 4, "n2"}),
    [](const auto &info) { return std::string(info.param.id); });

// With model effects: one message 366 per effect with a zero B, whatever the
// number of its parameters affected.
struct EffectCase {
  const char *id;
  int32_t linkKind, nResp;
  std::vector<int32_t> levels;      // level combinations of each effect
  std::vector<int> zeroed;          // parameters whose B is zero
  std::vector<std::string> named;   // effects named by the messages, in order
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const EffectCase &c, std::ostream *out) { *out << c.id; }

class ZeroRuleEffects : public ::testing::TestWithParam<EffectCase> {};

TEST_P(ZeroRuleEffects, OneWarningPerEffect) {
  const EffectCase &c = GetParam();
  static const char *const kEffectNames[] = {"E0", "E1", "E2"};
  int32_t p = 0;
  for (int32_t n : c.levels) p += n;
  if (c.linkKind == 2) p *= c.nResp;
  if (c.linkKind == 1) p += c.nResp - 1;
  Rows est(2, std::vector<double>(static_cast<size_t>(p)));
  for (int32_t i = 0; i < p; ++i) est[0][i] = i, est[1][i] = i + 0.5;
  for (int i : c.zeroed) est[1][static_cast<size_t>(i)] = est[0][static_cast<size_t>(i)];
  ProcState s{};
  load(s, est, Rows(2, std::vector<double>(static_cast<size_t>(p), 1.0)));
  std::vector<EffectRecord> effects(c.levels.size());
  for (size_t e = 0; e < effects.size(); ++e) {
    effects[e].effectText = kEffectNames[e];
    effects[e].nameLen = 2;
    effects[e].nEffectParms = c.levels[e];
  }
  s.nEffects = s.nEffectRecs = static_cast<int32_t>(effects.size());
  s.effectRecs = effects.data();
  s.linkKind = static_cast<LinkKind>(c.linkKind);
  s.nResp = c.nResp;
  combine_univariate(s);

  std::vector<std::string> named;
  for (const testing::Message &m : testing::recorder().messages) {
    EXPECT_EQ(m.number, 366);
    named.push_back(m.inserts.at(0));
  }
  EXPECT_EQ(named, c.named);
  for (int i : c.zeroed) EXPECT_EQ(s.varianceResult->BetVar[i], 0.0) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZeroRuleEffects,
    ::testing::Values(EffectCase{"TwoLevelsOfOneEffect", 0, 1, {1, 3, 2}, {1, 3}, {"E1"}},
                      EffectCase{"TwoEffects", 0, 1, {1, 3, 2}, {0, 5}, {"E0", "E2"}},
                      // GLOGIT, two levels: E0 covers 0-1, E1 covers 2-5
                      EffectCase{"GlogitLevelCoversBothResponses", 2, 2, {1, 2}, {1, 4}, {"E0", "E1"}},
                      // LOGIT, two intercepts at 0: E0 covers 0-1, E1 covers 2
                      EffectCase{"LogitInterceptCoversBothLevels", 1, 2, {1, 1}, {1}, {"E0"}},
                      EffectCase{"LogitAfterTheIntercepts", 1, 2, {1, 1}, {2}, {"E1"}}),
    [](const auto &info) { return std::string(info.param.id); });

// B just above the zero rule gives degrees of freedom (about 1e23) beyond
// what the t and F functions accept: the limits, Probt and ProbF then come
// from the normal and chi-square approximations, which agree with the t and
// F values at such degrees of freedom.
TEST(Fallbacks, HugeDegreesOfFreedomUseTheNormalAndChiSquareForms) {
  ProcState s{};
  load(s, {{1.0}, {1.0 + 2e-6}}, {{1.0}, {1.0}});
  const double estimate = 1.0 + 1e-6;
  const double stderr_ = std::sqrt(1.0 + 1.5 * 2e-12);
  s.theta0ByParm[0] = estimate - kNormal975 * stderr_;  // t = the 0.975 quantile
  combine_univariate(s);
  combine_multivariate(s);
  const auto got = pooled(s, 0);

  ASSERT_GT(got[kDF], 1e20);
  EXPECT_NEAR(got[kT], kNormal975, 1e-9);
  EXPECT_NEAR(got[kProbt], 0.05, 1e-9);
  EXPECT_NEAR(got[kLCL], got[kEstimate] - kNormal975 * got[kStdErr], 1e-12);
  EXPECT_NEAR(got[kUCL], got[kEstimate] + kNormal975 * got[kStdErr], 1e-12);
  ASSERT_GT(s.multStat.DenDF, 1e20);
  EXPECT_NEAR(s.multStat.FValue, kNormal975 * kNormal975, 1e-8);
  EXPECT_NEAR(s.multStat.ProbF, 0.05, 1e-9);
  EXPECT_TRUE(testing::recorder().messages.empty());
}

}  // namespace
}  // namespace kav
