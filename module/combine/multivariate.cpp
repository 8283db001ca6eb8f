// Multivariate inference: the pooled within, between and total covariance
// matrices of the estimates and the F test that every parameter equals its
// null value.
//
// With m imputations of a vector of n estimates and its covariance matrix:
//   W = mean of the covariance matrices,
//   B = sum (pooled - est_j)(pooled - est_j)' / (m - 1),
//   r-bar = (1 + 1/m) trace(B W^-1) / n,   T = (1 + r-bar) W,
//   F = d' T^-1 d / n with d = pooled - null, on n and DenDF degrees of
//   freedom, DenDF from u = n (m - 1).
// T is the proportional form of the total variance: it keeps the shape of W,
// so that the test stays usable when B is estimated from few imputations.
//
// Inversion is by the host's sweep, pivot by pivot.  A pivot smaller than
// 1.110223024625157e-10 times its own diagonal entry before any sweep is left
// unswept, and any unswept pivot of W makes the problem singular.
#include "module/combine/multivariate.hpp"

#include <cstring>

#include "module/combine/kernels.hpp"
#include "module/probability/beta.hpp"
#include "module/probability/elementary.hpp"
#include "module/probability/gamma.hpp"
#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

using combine::packed_count;


double *doubles(ProcState &s, int64_t count) {
  return static_cast<double *>(pool_block(s.pool, static_cast<size_t>(count) * sizeof(double), KAV_POOL_ZERO));
}

void fill(double *v, int64_t count, double value) {
  for (int64_t i = 0; i < count; ++i) v[i] = value;
}

void set_stats_missing(MultStatResult &r) {
  const double missing = missing_value();
  r = {missing, missing, missing, missing, missing};
}

// Sweeps every pivot of the packed order-n matrix in order, each with its
// tolerance taken from the diagonal before the first sweep.  Returns false
// when some pivot could not be swept (the remaining ones are still swept).
bool sweep_all(double *packed, int32_t n, MultivariateWork &w) {
  for (int32_t k = 0; k < n; ++k) {
    w.flags[k] = '0';
    w.tolerance[k] = kPivotTolerance * packed[combine::packed_index(k, k)];
  }
  bool regular = true;
  for (int32_t k = 0; k < n; ++k) {
    service::mat_sweep(packed, k, n, w.flags, w.vector, w.tolerance[k]);
    if (w.flags[k] == '0') regular = false;
  }
  return regular;
}

// W = mean of the imputations' matrices; false when one of them holds a NaN
// (W is then all missing).
bool pool_within(ProcState &s, int32_t n, ImputationFields f, double *within) {
  const int64_t cells = packed_count(n);
  bool complete = true;
  for (const ImputationResult *imp = s.impList; imp; imp = imp->next) {
    const double *cov = imp->*f.matrix;
    if (combine::any_nan(cov, static_cast<int32_t>(cells))) {
      complete = false;
      continue;
    }
    for (int64_t i = 0; i < cells; ++i) within[i] += cov[i];
  }
  if (!complete) {
    fill(within, cells, missing_value());
    return false;
  }
  const double scale = 1.0 / s.nImp;
  for (int64_t i = 0; i < cells; ++i) within[i] *= scale;
  return true;
}

// B = sum of (pooled - est_j)(pooled - est_j)' / (m - 1).  An imputation
// whose difference holds a missing value adds nothing.
void pool_between(ProcState &s, int32_t n, ImputationFields f, const double *pooled, double *between,
                  MultivariateWork &w) {
  for (const ImputationResult *imp = s.impList; imp; imp = imp->next) {
    combine::vec_axpy(w.difference, pooled, imp->*f.vector, n, -1.0);
    combine::sym_rank1_update(w.difference, n, 1.0, between);
  }
  const double scale = 1.0 / (s.nImp - 1);
  const int64_t cells = packed_count(n);
  for (int64_t i = 0; i < cells; ++i) between[i] *= scale;
}

// Denominator degrees of freedom of the F test, for r-bar > 0.
double denominator_df(int32_t n, int32_t m, double rbar) {
  const double u = static_cast<double>(n) * (m - 1);
  if (u <= 4) {
    const double a = 1 + 1 / rbar;
    return 0.5 * u * (1 + 1.0 / n) * a * a;
  }
  const double a = 1 + (1 - 2 / u) / rbar;
  return 4 + (u - 4) * a * a;
}

}  // namespace

double f_probability(double f, int32_t n, double den_df) {
  double prob = probability::f_upper_prob(f, n, den_df);
  if (prob < 0) {
    double lower = 0, upper = 0;
    const int32_t status = probability::chisq_cdf(n * f, n, 0, &lower, &upper);
    // A failed approximation leaves its sentinel in Q; a probability it is not.
    prob = status == 0 && upper >= 0 && upper <= 1 ? upper : probability::host_missing();
  }
  return prob;
}

MultivariateWork &multivariate_work(ProcState &s, int32_t n) {
  if (!s.multWork) s.multWork = static_cast<MultivariateWork *>(pool_block(s.pool, sizeof(MultivariateWork), KAV_POOL_ZERO));
  MultivariateWork &w = *s.multWork;
  if (w.order < n) {
    w.order = n;
    w.flags = static_cast<char *>(pool_block(s.pool, static_cast<size_t>(n), KAV_POOL_ZERO));
    w.tolerance = doubles(s, n);
    w.vector = doubles(s, n);
    w.difference = doubles(s, n);
    w.packed = doubles(s, packed_count(n));
  }
  return w;
}

PoolOutcome pool_covariances(ProcState &s, int32_t n, ImputationFields fields, const double *pooled,
                             const double *null, const MultivariateResult &out) {
  MultivariateWork &w = multivariate_work(s, n);
  const int64_t cells = packed_count(n);
  const int32_t m = s.nImp;
  fill(out.within, cells, 0.0);
  fill(out.between, cells, 0.0);
  fill(out.total, cells, 0.0);

  const bool complete = pool_within(s, n, fields, out.within);
  pool_between(s, n, fields, pooled, out.between, w);
  std::memcpy(out.total, out.within, sizeof(double) * static_cast<size_t>(cells));
  if (!complete) {
    set_stats_missing(*out.stats);
    return PoolOutcome::kIncomplete;
  }

  // out.total holds W^-1 after this sweep.
  if (!sweep_all(out.total, n, w)) {
    fill(out.total, cells, missing_value());
    set_stats_missing(*out.stats);
    return PoolOutcome::kSingular;
  }
  const double rbar = (1 + 1.0 / m) * combine::trace_of_product(out.between, out.total, n) / n;

  for (int64_t i = 0; i < cells; ++i) out.total[i] = (1 + rbar) * out.within[i];
  std::memcpy(w.packed, out.total, sizeof(double) * static_cast<size_t>(cells));
  sweep_all(w.packed, n, w);  // T is a positive multiple of a regular W

  combine::vec_axpy(w.difference, pooled, null, n, -1.0);
  double q = 0;
  combine::sym_quadratic_form(w.packed, n, w.difference, 1, &q, w.vector, 0);

  MultStatResult &r = *out.stats;
  r.AvgVar = rbar;
  r.NumDF = n;
  r.FValue = q / n;
  r.DenDF = missing_value();
  r.ProbF = missing_value();
  if (rbar > 0) {
    r.DenDF = denominator_df(n, m, rbar);
    r.ProbF = f_probability(r.FValue, n, r.DenDF);
  }
  return PoolOutcome::kTested;
}

void combine_multivariate(ProcState &s) {
  const MultivariateResult out{s.wcovMatrix, s.bcovMatrix, s.tcovMatrix, &s.multStat};
  const PoolOutcome outcome = pool_covariances(s, s.nParms, {&ImputationResult::est, &ImputationResult::cov},
                                               s.varianceResult->Estimate, s.theta0ByParm, out);
  if (outcome == PoolOutcome::kSingular) {
    service::message(370);
    raise_rc(s, KAV_RC_WARNING);
  }
}

}  // namespace kav
