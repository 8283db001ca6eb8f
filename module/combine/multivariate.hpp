// The pooling of covariance matrices and the multivariate F test, shared by
// the test of all parameters and the joint test of a TEST statement.
//
// Both problems have the same shape: m imputations, each with a vector of n
// estimates and a packed n x n covariance matrix.  pool_covariances pools
// them into the within (W), between (B) and proportional total
// (T = (1 + r-bar) W) matrices and tests that the pooled vector equals a null
// vector.  Only the fields of ImputationResult differ (est/cov for the
// parameters, testEst/testCov for a TEST statement), so they are passed as
// member pointers; the caller owns the messages.
#pragma once

#include <cstdint>

#include "module/syntax/proc_state.hpp"

namespace kav {

// A pivot of the sweep is left unswept when it is not above this times its
// own diagonal entry before any sweep; any unswept pivot of W makes the
// problem singular.
inline constexpr double kPivotTolerance = 1.110223024625157E-10;

// Work space of the pooling, sized for the largest order met in the step.
struct MultivariateWork {
  int32_t order;                    /* largest order the blocks below can hold, >= 0 */
  char *flags;                      /* [order] pivot flags of the sweep, '0' while unswept */
  double *tolerance;                /* [order] pivot tolerances of the sweep */
  double *vector;                   /* [order] work vector of the sweep and the quadratic form */
  double *difference;               /* [order] pooled minus imputation, then pooled minus null */
  double *packed;                   /* [order (order + 1) / 2] the total matrix being inverted */
};

// Where the pooling finds each imputation's vector and matrix.
struct ImputationFields {
  double *ImputationResult::*vector;  /* estimates of order n */
  double *ImputationResult::*matrix;  /* packed covariance of order n */
};

// The pooled matrices and statistics of one problem.
struct MultivariateResult {
  double *within;                   /* [n(n+1)/2] W, packed */
  double *between;                  /* [n(n+1)/2] B, packed */
  double *total;                    /* [n(n+1)/2] T, packed */
  MultStatResult *stats;            /* AvgVar, NumDF, DenDF, FValue, ProbF */
};

enum class PoolOutcome {
  kTested,      // every statistic computed (DenDF and ProbF missing when r-bar <= 0)
  kIncomplete,  // an imputation's matrix holds a NaN: W, T and the statistics missing
  kSingular     // W is singular under the sweep tolerance: T and the statistics missing
};

// Work space for order n, grown from the step's pool when needed.
MultivariateWork &multivariate_work(ProcState &s, int32_t n);

// Pools the s.nImp imputations of order n and tests pooled = null.
PoolOutcome pool_covariances(ProcState &s, int32_t n, ImputationFields fields, const double *pooled,
                             const double *null, const MultivariateResult &out);

// Upper tail probability of F with n and den_df degrees of freedom; when the
// incomplete beta function fails, the chi-square approximation n F ~ chi-square(n),
// and the host missing value when that fails too.
double f_probability(double f, int32_t n, double den_df);

}  // namespace kav
