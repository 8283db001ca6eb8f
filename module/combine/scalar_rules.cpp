/*
 * Turns one scalar's W and B into its total variance, DF and missing fraction, and a finished t
 * test into Pr > |t| and limits. For the TEST rows, pool_rows zeroes a noisy B before
 * row_variances calls pool_scalar.
 */
#include "module/combine/scalar_rules.hpp"

#include <cmath>

#include "module/probability/normal.hpp"
#include "module/procedure.hpp"

namespace kav::combine {

// The comparison is strict, so B = 0 with W = 0 gives false.
bool between_is_noise(double between, double within) {
  return !is_missing(within) && between < kZeroBetweenRatio * within;
}

ScalarPooled pool_scalar(double within, double between, int32_t m, double edf, const ScalarRules &rules) {
  const double missing = missing_value();
  const double inflation = 1.0 + 1.0 / m;
  ScalarPooled out{missing, missing, missing, missing, false};
  if (is_missing(within)) return out;
  out.total = within + between * inflation;
  if (!(within > 0.0) || (rules.missingBetweenEndsRules && is_missing(between))) return out;
  const double r = between * inflation / within;
  out.riv = r;
  // Negated so that a NaN r stops here too; B = 0 leaves riv 0 and DF missing.
  if (!(r > 0.0)) return out;
  const double df = (m - 1.0) * (1.0 + 1.0 / r) * (1.0 + 1.0 / r);
  out.df = df;
  // Taken before the EDF= adjustment: m = 5, r = 0.5 give df = 36 and (0.5 + 2/39) / 1.5, about
  // 0.37.
  out.fracMiss = (r + 2.0 / (df + 3.0)) / (r + 1.0);
  if (is_missing(edf)) return out;
  const double lambda = between * inflation / out.total;
  const double observed = (1.0 - lambda) * edf * (edf + 1.0) / (edf + 3.0);
  if (rules.observedDfFloor && !(std::fabs(observed) > kObservedDfFloor)) {
    out.observedDfTooSmall = true;
    return out;
  }
  // Below either df when both are positive: 36 and 18 give 12.
  out.df = 1.0 / (1.0 / df + 1.0 / observed);
  return out;
}

TLimits t_limits(const probability::TTest &test, double level, double estimate, double std_err) {
  const double q = test.quantile_status != 0 ? probability::normal_quantile(level) : test.quantile;
  double probt = test.prob;
  if (probt < 0.0) {
    const double phi = probability::normal_cdf(test.t);
    // Doubles the smaller tail, so t's sign doesn't matter: phi = 0.975 or 0.025 gives 0.05.
    probt = 2.0 * (phi < 1.0 - phi ? phi : 1.0 - phi);
  }
  return {probt, estimate - q * std_err, estimate + q * std_err};
}

}  // namespace kav::combine
