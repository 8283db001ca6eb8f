// TEST statement inference: each kept statement's hypotheses L theta = c
// tested row by row and jointly (the driver writes each statement's tables
// inside an output group of its own).
//
// Every imputation's estimates and covariance matrix are transformed,
// L theta_j and L Sigma_j L', and the transformed quantities are pooled with
// the combining rules of the parameters: a t test per row against c[r], and
// the multivariate F test of all rows together (the pooling of the
// parameters' matrices applied to the k x k problem).
//
// Unlike the parameters' pooling, a row's estimate is not screened for
// missing values (a missing estimate propagates into everything derived from
// it), and the EDF= adjustment of the degrees of freedom is always applied.
#include <cmath>
#include <cstring>

#include "module/combine/kernels.hpp"
#include "module/combine/multivariate.hpp"
#include "module/combine/scalar_rules.hpp"
#include "module/combine/test_results.hpp"
#include "module/probability/beta.hpp"
#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

using combine::packed_count;

constexpr int32_t kMsgRowBetweenZero = 371;
constexpr int32_t kMsgTestSingular = 372;
constexpr int32_t kMsgTestMatricesTooLarge = 386;

double *doubles(ProcState &s, int64_t count) {
  return static_cast<double *>(pool_block(s.pool, static_cast<size_t>(count) * sizeof(double), KAV_POOL_ZERO));
}

void set_vectors(ProcState &s, double **const vectors[], int count, int32_t k) {
  for (int i = 0; i < count; ++i) *vectors[i] = doubles(s, k);
}

// Room for L theta_j and its variances (and, with matrices, L Sigma_j L') of
// every imputation of the group, handed to the records' test fields.
void attach_imputation_room(ProcState &s, TestResults &t, int32_t k, bool matrices) {
  const int64_t per_imp = 2 * static_cast<int64_t>(k) + (matrices ? packed_count(k) : 0);
  if (t.impBlockDoubles < per_imp * s.nImp) {
    if (t.impBlock) service::pool_free(s.pool, t.impBlock);
    t.impBlockDoubles = per_imp * s.nImp;
    t.impBlock = doubles(s, t.impBlockDoubles);
  }
  double *room = t.impBlock;
  for (ImputationResult *imp = s.impList; imp; imp = imp->next, room += per_imp) {
    imp->testEst = room;
    imp->testVar = room + k;
    imp->testCov = matrices ? room + 2 * k : nullptr;
  }
}

std::string_view row_label(const ProcState &s, int32_t r) {
  const ParmName &name = s.testPrmNames[r];
  return {name.text, static_cast<size_t>(name.length)};
}

// Each imputation's L theta_j and the diagonal of L Sigma_j L'; with
// matrices L Sigma_j L' itself.
void transform_imputations(ProcState &s, const TestRecord &test, TestResults &t, bool matrices) {
  const int32_t k = test.nRows, p = s.nModelVars;
  if (matrices && k > kMaxMatrixOrder) {
    service::fail(kMsgTestMatricesTooLarge, {service::Insert(test_label(test)), service::Insert(k), service::Insert(kMaxMatrixOrder)},
                  KAV_END_INVALID_INPUT);
  }
  attach_imputation_room(s, t, k, matrices);
  double *work = matrices ? multivariate_work(s, p > k ? p : k).vector : t.rowWork;
  for (ImputationResult *imp = s.impList; imp; imp = imp->next) {
    combine::mat_vec(imp->testEst, test.coef, k, p, imp->est);
    if (!matrices) {
      combine::sym_quadratic_diagonal(imp->cov, p, test.coef, k, imp->testVar, work);
      continue;
    }
    combine::sym_quadratic_form(imp->cov, p, test.coef, k, imp->testCov, work, 0);
    for (int32_t r = 0; r < k; ++r) imp->testVar[r] = imp->testCov[combine::packed_index(r, r)];
  }
  t.matricesOf = matrices ? &test : nullptr;
}

// W, B and T of order k, grown when a statement needs more.
void ensure_pooled_matrices(ProcState &s, TestResults &t, int32_t k) {
  if (t.matrixRows >= k) return;
  for (double *old : {t.within, t.between, t.total})
    if (old) service::pool_free(s.pool, old);
  t.within = doubles(s, packed_count(k));
  t.between = doubles(s, packed_count(k));
  t.total = doubles(s, packed_count(k));
  t.matrixRows = k;
}

enum class RowDependence { kIndependent, kDependent, kIncomplete };

// W, the mean of the imputations' covariance matrices of the parameters.
double *mean_covariance(ProcState &s, int64_t cells) {
  double *within = doubles(s, cells);
  for (const ImputationResult *imp = s.impList; imp; imp = imp->next)
    for (int64_t i = 0; i < cells; ++i) within[i] += imp->cov[i];
  for (int64_t i = 0; i < cells; ++i) within[i] /= s.nImp;
  return within;
}

// The rows of L kept so far, each reduced to be W-orthogonal to those before
// it, with their pivots; more than p of them only when rounding keeps a row
// that lies in the others' span.
struct KeptRows {
  double *rows;
  double *pivots;
  int32_t count, capacity, p;
};

// Room for p more kept rows.
void grow(ProcState &s, KeptRows &kept) {
  const int32_t grown = kept.capacity + kept.p;
  double *rows = doubles(s, static_cast<int64_t>(grown) * kept.p), *pivots = doubles(s, grown);
  std::memcpy(rows, kept.rows, sizeof(double) * static_cast<size_t>(kept.capacity) * static_cast<size_t>(kept.p));
  std::memcpy(pivots, kept.pivots, sizeof(double) * static_cast<size_t>(kept.capacity));
  service::pool_free(s.pool, kept.rows);
  service::pool_free(s.pool, kept.pivots);
  kept.rows = rows, kept.pivots = pivots, kept.capacity = grown;
}

// Row a, whose W a is wa and whose variance a'W a is variance, reduced against
// the kept rows into the first free one; returns its pivot, what the sweeps
// of the kept rows leave of its variance.
double reduce_row(KeptRows &kept, const double *a, const double *wa, double variance) {
  const int32_t p = kept.p;
  double *u = kept.rows + static_cast<int64_t>(kept.count) * p;
  std::memcpy(u, a, sizeof(double) * static_cast<size_t>(p));
  double pivot = variance;
  for (int32_t i = 0; i < kept.count; ++i) {
    const double *v = kept.rows + static_cast<int64_t>(i) * p;
    double projection = 0;
    for (int32_t c = 0; c < p; ++c) projection += v[c] * wa[c];
    pivot -= projection * projection / kept.pivots[i];
    const double factor = projection / kept.pivots[i];
    for (int32_t c = 0; c < p; ++c) u[c] -= factor * v[c];
  }
  return pivot;
}

// Whether the sweep of the pooled within matrix L W L' would leave a pivot
// unswept, found without the k x k matrix, in the parameters' space: each row
// of L is reduced against the rows kept before it in W's metric, and its
// pivot must be finite and above 1.110223024625157e-10 times the row's own
// variance, as the sweep requires.  Incomplete when an imputation's matrix or
// a row's variance holds a NaN.
RowDependence row_dependence(ProcState &s, const TestRecord &test) {
  const int32_t k = test.nRows, p = s.nModelVars;
  const int64_t cells = packed_count(p);
  for (const ImputationResult *imp = s.impList; imp; imp = imp->next)
    if (combine::any_nan(imp->cov, static_cast<int32_t>(cells)) || combine::any_nan(imp->testVar, k))
      return RowDependence::kIncomplete;
  double *within = mean_covariance(s, cells), *wa = doubles(s, p);
  const int32_t capacity = k < p ? k : p;
  KeptRows kept{doubles(s, static_cast<int64_t>(capacity) * p), doubles(s, capacity), 0, capacity, p};
  RowDependence outcome = RowDependence::kIndependent;
  for (int32_t r = 0; r < k && outcome == RowDependence::kIndependent; ++r) {
    const double *a = test.coef + static_cast<int64_t>(r) * p;
    combine::packed_times_vector(within, p, a, wa);
    double variance = 0;
    for (int32_t c = 0; c < p; ++c) variance += a[c] * wa[c];
    if (kept.count == kept.capacity) grow(s, kept);
    const double pivot = reduce_row(kept, a, wa, variance);
    if (std::isfinite(pivot) && std::fabs(pivot) > std::fabs(kPivotTolerance * variance))
      kept.pivots[kept.count++] = pivot;
    else
      outcome = RowDependence::kDependent;
  }
  for (double *block : {within, wa, kept.rows, kept.pivots}) service::pool_free(s.pool, block);
  return outcome;
}

void warn_dependent_rows(ProcState &s, const TestRecord &test) {
  service::message(kMsgTestSingular, {service::Insert(test_label(test))});
  raise_rc(s, KAV_RC_WARNING);
}

// Estimate, WinVar and BetVar of every row; message 371 for a row whose
// between variance is negligible against its within variance.
void pool_rows(ProcState &s, const TestRecord &test, TestResults &t) {
  const int32_t k = test.nRows, m = s.nImp;
  VarianceInfoResult &v = t.variance;
  for (int32_t r = 0; r < k; ++r) v.Estimate[r] = v.BetVar[r] = v.WinVar[r] = v.TotVar[r] = t.varMissing[r] = 0;
  for (const ImputationResult *imp = s.impList; imp; imp = imp->next) {
    for (int32_t r = 0; r < k; ++r) {
      v.Estimate[r] += imp->testEst[r];
      if (is_missing(imp->testVar[r])) t.varMissing[r] = 1; else v.WinVar[r] += imp->testVar[r];
    }
  }
  for (int32_t r = 0; r < k; ++r) {
    v.Estimate[r] /= m;
    v.WinVar[r] = t.varMissing[r] ? missing_value() : v.WinVar[r] / m;
  }
  for (const ImputationResult *imp = s.impList; imp; imp = imp->next) {
    for (int32_t r = 0; r < k; ++r) {
      const double d = imp->testEst[r] - v.Estimate[r];
      v.BetVar[r] += d * d;
    }
  }
  for (int32_t r = 0; r < k; ++r) {
    v.BetVar[r] /= (m - 1);
    if (combine::between_is_noise(v.BetVar[r], v.WinVar[r])) {
      service::message(kMsgRowBetweenZero, {service::Insert(row_label(s, r)), service::Insert(test_label(test))});
      raise_rc(s, KAV_RC_WARNING);
      v.BetVar[r] = 0;
    }
  }
}

// TotVar, RIVar, DF and FracMiss of every row.
void row_variances(ProcState &s, int32_t k, TestResults &t) {
  constexpr combine::ScalarRules kRowRules{.missingBetweenEndsRules = false, .observedDfFloor = false};
  VarianceInfoResult &v = t.variance;
  for (int32_t r = 0; r < k; ++r) {
    const combine::ScalarPooled pooled = combine::pool_scalar(v.WinVar[r], v.BetVar[r], s.nImp, s.edf, kRowRules);
    v.TotVar[r] = pooled.total;
    v.RIVar[r] = pooled.riv;
    v.DF[r] = pooled.df;
    v.FracMiss[r] = pooled.fracMiss;
  }
}

// Smallest and largest L theta_j of each row; a missing value is passed over.
void row_extremes(ProcState &s, int32_t k, ParameterEstimatesResult &e) {
  for (int32_t r = 0; r < k; ++r) e.Min[r] = e.Max[r] = s.impList->testEst[r];
  for (const ImputationResult *imp = s.impList; imp; imp = imp->next) {
    for (int32_t r = 0; r < k; ++r) {
      const double x = imp->testEst[r];
      if (is_missing(x)) continue;
      if (x < e.Min[r]) e.Min[r] = x;
      if (x > e.Max[r]) e.Max[r] = x;
    }
  }
}

// Row r's estimate, StdErr and t value against c[r], its other results
// missing; true when its t test is to be worked out (a df of at least 1).
bool row_t_value(const TestRecord &test, int32_t r, const VarianceInfoResult &v, ParameterEstimatesResult &e) {
  const double missing = missing_value();
  e.Theta0[r] = test.rhs[r];
  e.Estimate[r] = v.Estimate[r];
  e.DF[r] = v.DF[r];
  e.StdErr[r] = is_missing(v.TotVar[r]) ? missing : std::sqrt(v.TotVar[r]);
  e.LCLMean[r] = e.UCLMean[r] = e.tValue[r] = e.Probt[r] = missing;
  if (!(e.StdErr[r] > 0) || is_missing(e.DF[r])) return false;
  e.tValue[r] = (e.Estimate[r] - e.Theta0[r]) / e.StdErr[r];
  return e.DF[r] >= 1;
}

// Row r's Probt and confidence limits from its t test at level.
void row_limits(int32_t r, double level, const probability::TTest &tt, ParameterEstimatesResult &e) {
  const combine::TLimits t = combine::t_limits(tt, level, e.Estimate[r], e.StdErr[r]);
  e.Probt[r] = t.probt;
  e.LCLMean[r] = t.lower;
  e.UCLMean[r] = t.upper;
}

// The t test of each row against c[r], with its confidence limits: the tests
// of up to kBatch rows worked out together, two side by side.
void row_tests(ProcState &s, const TestRecord &test, TestResults &t) {
  constexpr int32_t kBatch = 64;
  const int32_t k = test.nRows;
  const double level = 1 - s.alpha / 2;
  ParameterEstimatesResult &e = t.estimates;
  probability::TTest tests[kBatch];
  int32_t row[kBatch];
  int32_t n = 0;
  for (int32_t r = 0; r < k; ++r) {
    if (row_t_value(test, r, t.variance, e)) {
      tests[n] = probability::TTest{e.DF[r], probability::t_log_beta(e.DF[r]), e.tValue[r], 0, 0.0, 0.0};
      row[n++] = r;
    }
    if (n == kBatch || (r == k - 1 && n > 0)) {
      probability::t_tests(level, tests, n);
      for (int32_t i = 0; i < n; ++i) row_limits(row[i], level, tests[i], e);
      n = 0;
    }
  }
  row_extremes(s, k, e);
}

}  // namespace

TestResults &test_results(ProcState &s) {
  if (s.testResults) return *s.testResults;
  auto *t = static_cast<TestResults *>(pool_block(s.pool, sizeof(TestResults), KAV_POOL_ZERO));
  const int32_t k = s.maxTestRows > 0 ? s.maxTestRows : 1;
  t->rows = k;
  t->varMissing = static_cast<int32_t *>(pool_block(s.pool, sizeof(int32_t) * static_cast<size_t>(k), KAV_POOL_ZERO));
  VarianceInfoResult &v = t->variance;
  double **const variance_vectors[] = {&v.Estimate, &v.BetVar, &v.WinVar, &v.TotVar, &v.DF, &v.RIVar, &v.FracMiss};
  set_vectors(s, variance_vectors, 7, k);
  ParameterEstimatesResult &e = t->estimates;
  double **const estimate_vectors[] = {&e.Estimate, &e.StdErr, &e.LCLMean, &e.UCLMean, &e.DF,
                                       &e.Min,      &e.Max,    &e.Theta0,  &e.tValue,  &e.Probt};
  set_vectors(s, estimate_vectors, 10, k);
  t->rowWork = doubles(s, s.nModelVars > 0 ? s.nModelVars : 1);
  s.testResults = t;
  return *t;
}

void test_univariate(ProcState &s, TestRecord &test) {
  TestResults &t = test_results(s);
  t.current = &test;
  t.variance.count = t.estimates.count = test.nRows;
  transform_imputations(s, test, t, test_needs_matrices(test));
  pool_rows(s, test, t);
  row_variances(s, test.nRows, t);
  row_tests(s, test, t);
}

void test_dependent_rows(ProcState &s, TestRecord &test) {
  if (row_dependence(s, test) == RowDependence::kDependent) warn_dependent_rows(s, test);
}

void test_multivariate(ProcState &s, TestRecord &test) {
  TestResults &t = test_results(s);
  if (t.matricesOf != &test) transform_imputations(s, test, t, true);
  ensure_pooled_matrices(s, t, test.nRows);
  const MultivariateResult out{t.within, t.between, t.total, &t.stats};
  const PoolOutcome outcome = pool_covariances(s, test.nRows, {&ImputationResult::testEst, &ImputationResult::testCov},
                                               t.variance.Estimate, test.rhs, out);
  if (outcome == PoolOutcome::kSingular) warn_dependent_rows(s, test);
}

}  // namespace kav
