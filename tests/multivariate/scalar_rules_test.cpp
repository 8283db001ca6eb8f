// The rules for one scalar under the two switches the parameters and the
// TEST rows set differently: a missing between variance and the floor of the
// observed degrees of freedom.
#include <gtest/gtest.h>

#include <cmath>

#include "module/combine/scalar_rules.hpp"
#include "module/procedure.hpp"

namespace kav::combine {
namespace {

constexpr ScalarRules kParameters{.missingBetweenEndsRules = true, .observedDfFloor = true};
constexpr ScalarRules kRows{.missingBetweenEndsRules = false, .observedDfFloor = false};

TEST(ScalarRules, CompleteValuesAgreeUnderBothRules) {
  // W = 2, B = 1, m = 4: T = 3.25, r = 0.625, DF = 3 (1 + 1.6)^2 = 20.28.
  for (const ScalarRules &rules : {kParameters, kRows}) {
    const ScalarPooled p = pool_scalar(2.0, 1.0, 4, missing_value(), rules);
    EXPECT_DOUBLE_EQ(p.total, 3.25);
    EXPECT_DOUBLE_EQ(p.riv, 0.625);
    EXPECT_DOUBLE_EQ(p.df, 20.28);
    EXPECT_DOUBLE_EQ(p.fracMiss, (0.625 + 2.0 / 23.28) / 1.625);
    EXPECT_FALSE(p.observedDfTooSmall);
  }
}

TEST(ScalarRules, MissingBetweenEndsTheRulesOnlyWhenAsked) {
  const ScalarPooled screened = pool_scalar(2.0, missing_value(), 4, missing_value(), kParameters);
  EXPECT_TRUE(is_missing(screened.riv));
  EXPECT_TRUE(is_missing(screened.df));
  const ScalarPooled flowing = pool_scalar(2.0, missing_value(), 4, missing_value(), kRows);
  EXPECT_TRUE(std::isnan(flowing.riv));  // the arithmetic carries it
  EXPECT_TRUE(is_missing(flowing.total));
}

TEST(ScalarRules, ObservedDfNearZeroSkipsTheAdjustmentOnlyUnderTheFloor) {
  // B = 0 would leave r = 0; a B that makes lambda 1 gives v_obs = 0.
  const double within = 1e-300, between = 1.0, edf = 10.0;
  const ScalarPooled floored = pool_scalar(within, between, 4, edf, kParameters);
  EXPECT_TRUE(floored.observedDfTooSmall);
  const double unadjusted = 3.0 * std::pow(1.0 + 1.0 / (1.25e300), 2);
  EXPECT_DOUBLE_EQ(floored.df, unadjusted);
  const ScalarPooled always = pool_scalar(within, between, 4, edf, kRows);
  EXPECT_FALSE(always.observedDfTooSmall);
  EXPECT_LT(always.df, 1e-200);  // 1 / (1/DF + 1/v_obs) with v_obs about 0
}

TEST(ScalarRules, MissingOrNonPositiveWithinLeavesEverythingButTotalMissing) {
  const ScalarPooled none = pool_scalar(missing_value(), 1.0, 4, missing_value(), kRows);
  EXPECT_TRUE(is_missing(none.total));
  EXPECT_TRUE(is_missing(none.df));
  const ScalarPooled zero = pool_scalar(0.0, 1.0, 4, missing_value(), kParameters);
  EXPECT_DOUBLE_EQ(zero.total, 1.25);
  EXPECT_TRUE(is_missing(zero.riv));
  EXPECT_TRUE(is_missing(zero.fracMiss));
}

}  // namespace
}  // namespace kav::combine
