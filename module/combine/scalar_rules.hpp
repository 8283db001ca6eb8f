// The combining rules for one scalar: from the within variance W and the
// between variance B of m imputations, the total variance, the relative
// increase in variance, the degrees of freedom and the fraction of missing
// information.  The parameters' pooling and the TEST rows' pooling both use
// them; what they do differently is named in ScalarRules.
//
//   T = W + (1 + 1/m) B              r = (1 + 1/m) B / W
//   DF = (m - 1)(1 + 1/r)^2          FracMiss = (r + 2/(DF + 3)) / (r + 1)
//   with EDF=: DF = 1 / (1/DF + 1/v_obs), v_obs = (1 - lambda) EDF (EDF+1)/(EDF+3),
//   lambda = (1 + 1/m) B / T; FracMiss always from the unadjusted DF.
#pragma once

#include <cstdint>

#include "module/probability/beta.hpp"

namespace kav::combine {

// A B below this times W is rounding noise of identical estimates: it is
// set to exactly 0.
inline constexpr double kZeroBetweenRatio = 1.110223024625157E-12;

// True when B is rounding noise against a W that is not missing.
bool between_is_noise(double between, double within);

struct ScalarRules {
  // A missing B leaves r, DF and FracMiss missing (the parameters, whose
  // missing estimates are screened); without it a missing B flows through
  // the arithmetic (the TEST rows).
  bool missingBetweenEndsRules;
  // The EDF= adjustment is left out when |v_obs| is within
  // kObservedDfFloor of 0 (the parameters, which warn); without it the
  // adjustment is always made (the TEST rows).
  bool observedDfFloor;
};

inline constexpr double kObservedDfFloor = 1.110223024625157E-10;

struct ScalarPooled {
  double total;             // T; missing when W is
  double riv;               // r; missing when W is missing or not positive
  double df;                // DF, adjusted by EDF= when given; missing when r is not positive
  double fracMiss;          // FracMiss; missing with DF
  bool observedDfTooSmall;  // the EDF= adjustment was left out by the floor
};

// The rules for one scalar of m imputations; edf is missing when EDF= is
// not given.
ScalarPooled pool_scalar(double within, double between, int32_t m, double edf, const ScalarRules &rules);

// Pr > |t| and the confidence limits of an estimate from its t test at
// level (1 - ALPHA/2): the normal quantile stands in when the t quantile
// failed, the normal two-sided probability when the t probability did.
struct TLimits {
  double probt, lower, upper;
};
TLimits t_limits(const probability::TTest &test, double level, double estimate, double std_err);

}  // namespace kav::combine
