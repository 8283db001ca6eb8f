/*
** group.cpp -- the parameter table of one BY group, before any reader runs.
**
** For a plain model (no CLASS variable, no compound effect, no LINK=) the
** parameters are the model variables, fixed at set-up, and a group only needs
** its THETA0 values and the message flag cleared.  An effect model settles its
** parameters per group from the CLASS levels and response levels of
** imputation 1, so the work space sized by p is rebuilt per group.
**
** Memory: the second-pool blocks of the previous group are released before the
** new ones are made; name slots and output-row vectors are reused and only
** grow when p exceeds every earlier group's, so a run over many groups keeps
** the footprint of its largest group.
*/
#include <cstring>

#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

constexpr int32_t kMsgMatrixTooLarge = 384;

/* Estimates with standard errors (DATA= with STDERR) and PARMS= alone give no
** covariance matrices, so no packed matrix is made for them. */
bool reads_covariances(const ProcState &s) { return !(s.dataKind == kDataStdErr || s.parmsKind == kParmsOnly); }

void release(KavMemPool *pool, void *block) {
  if (block) service::pool_free(pool, block);
}

void ensure_parm_names(ProcState &s, int32_t p) {
  if (p > s.parmNamesCapacity) {
    ParmName *first = allocate_slots(s.pool, p);
    ParmName *alt = allocate_slots(s.pool, p);
    s.parmNames = first;
    s.parmNamesAlt = alt;
    s.parmNamesCapacity = p;
  }
  for (int32_t i = 0; i < p; ++i) {
    std::memset(s.parmNames[i].text, ' ', KAV_NAME_WIDTH);
    s.parmNames[i].length = 0;
  }
}

void ensure_row_vectors(ProcState &s, int32_t p) {
  const int32_t need = p > s.nClassVars ? p : s.nClassVars;
  if (need <= s.rowVectorCapacity) return;
  s.row.ParmVector = static_cast<double *>(pool_block(s.pool, sizeof(double) * static_cast<size_t>(need), KAV_POOL_BLOCK_ZERO));
  s.row.CovRow = static_cast<double *>(pool_block(s.pool, sizeof(double) * static_cast<size_t>(need), KAV_POOL_BLOCK_ZERO));
  s.rowVectorCapacity = need;
}

/* THETA0 of parameter d in every storage slot it has: under LINK= one per
** response level for the intercept of a cumulative logit and for every
** parameter of a generalized logit, so the value given for a model term
** reaches that term's slots and no other parameter's. */
void set_theta0_slots(ProcState &s, int32_t d, double value) {
  const int32_t n = response_slots(s, d);
  for (int32_t r = 0; r < n; ++r) {
    const int32_t slot = response_slot(s, d, r);
    if (slot >= 0 && slot < s.nParms) s.theta0ByParm[slot] = value;
  }
}

/* A cumulative logit takes its response levels from the intercept rows of
** imputation 1.  Without any, the intercept would have no parameter at all
** and the group would go on with a model short of a term, so the step ends as
** for any model term without a row. */
void require_intercept_rows(const ProcState &s) {
  if (s.linkKind != kLinkLogit || s.nResp > 0) return;
  service::fail(311, {service::Insert("Intercept")}, KAV_END_INVALID_INPUT);
}

}  // namespace

int32_t allocate_parameter_storage(ProcState &s) {
  const int32_t p = s.nParms;
  if (p < 1) return 1;
  const size_t n = static_cast<size_t>(p);
  const bool matrices = reads_covariances(s);
  if (matrices && p > kMaxMatrixOrder) {
    service::fail(kMsgMatrixTooLarge, {service::Insert(p), service::Insert(kMaxMatrixOrder)}, KAV_END_INVALID_INPUT);
  }
  s.nPacked = matrices ? packed_count(p) : 0;
  release(s.pool2, s.intBlock);
  release(s.pool2, s.vectorBlock);
  release(s.pool2, s.packedBlock);
  release(s.pool2, s.resultBlock);

  s.intBlock = static_cast<int32_t *>(pool_block(s.pool2, 3 * sizeof(int32_t) * n, KAV_POOL_BLOCK_ZERO));
  s.estMissing = s.intBlock;
  s.varMissing = s.intBlock + n;
  s.covColOfParm = s.intBlock + 2 * n;

  s.vectorBlock = static_cast<double *>(pool_block(s.pool2, 2 * sizeof(double) * n, KAV_POOL_BLOCK_ZERO));
  s.rowStdErrValues = s.vectorBlock;
  s.theta0ByParm = s.vectorBlock + n;

  s.resultBlock = static_cast<double *>(pool_block(s.pool2, 17 * sizeof(double) * n, KAV_POOL_BLOCK_ZERO));
  double *r = s.resultBlock;
  VarianceInfoResult &vi = *s.varianceResult;
  for (double **f : {&vi.Estimate, &vi.BetVar, &vi.WinVar, &vi.TotVar, &vi.DF, &vi.RIVar, &vi.FracMiss}) {
    *f = r;
    r += n;
  }
  ParameterEstimatesResult &pe = *s.estimatesResult;
  for (double **f : {&pe.Estimate, &pe.StdErr, &pe.LCLMean, &pe.UCLMean, &pe.DF, &pe.Min, &pe.Max, &pe.Theta0,
                     &pe.tValue, &pe.Probt}) {
    *f = r;
    r += n;
  }

  if (matrices) {
    const size_t packed = static_cast<size_t>(s.nPacked);
    s.packedBlock = static_cast<double *>(pool_block(s.pool2, 3 * sizeof(double) * packed, KAV_POOL_BLOCK_ZERO));
    s.wcovMatrix = s.packedBlock;
    s.bcovMatrix = s.packedBlock + packed;
    s.tcovMatrix = s.packedBlock + 2 * packed;
  } else {
    s.packedBlock = s.wcovMatrix = s.bcovMatrix = s.tcovMatrix = nullptr;
  }

  if (s.nEffects != 0 || s.linkKind != kLinkNone) ensure_parm_names(s, p);
  else if (s.parmNamesCapacity < s.nNameSlots) s.parmNamesCapacity = s.nNameSlots;
  ensure_row_vectors(s, p);
  return 0;
}

void assign_theta0(ProcState &s) {
  std::memset(s.theta0ByParm, 0, sizeof(double) * static_cast<size_t>(s.nParms));
  if (s.nEffects == 0) {
    if (s.nTheta0 == 1) {
      for (int32_t i = 0; i < s.nParms; ++i) s.theta0ByParm[i] = s.theta0Values[0];
      return;
    }
    const int32_t n = s.nModelVars < s.nTheta0 ? s.nModelVars : s.nTheta0;
    for (int32_t i = 0; i < n && i < s.nParms; ++i) s.theta0ByParm[i] = s.theta0Values[i];
    return;
  }
  for (int32_t e = 0; e < s.nEffectRecs; ++e) {
    const EffectRecord &effect = s.effectRecs[e];
    if (effect.nClassTotal != 0) continue;
    if (s.nTheta0 == 1) set_theta0_slots(s, effect.firstParm, s.theta0Values[0]);
    else if (e < s.nTheta0) set_theta0_slots(s, effect.firstParm, s.theta0Values[e]);
  }
}

void prepare_group(ProcState &s) {
  s.impMissingNoted = 0;
  const bool effectModel = s.nEffects != 0 || s.linkKind != kLinkNone;
  /* Effect models: class levels, response levels, the intercept and the
  ** parameter count of this group come first. */
  if (s.nClassVars > 0) collect_class_levels(s);
  if (s.linkKind != kLinkNone) {
    collect_response_levels(s);
    require_intercept_rows(s);
  } else {
    s.nResp = 1;
  }
  if (s.parmsKind != kParmsNone && s.linkKind == kLinkLogit && s.hasIntercept) find_intercept(s);
  if (effectModel) count_parameters(s);
  else s.nParms = s.nModelVars;
  if (effectModel) allocate_parameter_storage(s);
  const int32_t *switches[3] = {&s.wcovOn, &s.bcovOn, &s.tcovOn};
  for (int32_t kind = 1; kind <= 3; ++kind)
    if (*switches[kind - 1]) define_effect_cov_table(s, kind);
  /* Effect models: parameter names and the COVB= column binding. */
  if (effectModel) build_parameter_names(s);
  if (effectModel && s.covbGiven && s.covbMode == kCovbStacking) bind_covb_effect_columns(s);
  assign_theta0(s);
}

}  // namespace kav
