/*
** univariate.cpp -- the combining rules of multiple imputation, parameter by
** parameter.
**
** With m imputations, estimates q_j and variances u_j of one parameter:
**   Estimate  qbar = mean q_j              WinVar W = mean u_j
**   BetVar    B = sum (q_j - qbar)^2 / (m - 1)
** and TotVar, RIVar, DF and FracMiss by the rules for one scalar
** (combine/scalar_rules.hpp).
** A B below 1.11e-12 W is rounding noise from identical estimates and is set
** to exactly 0 (with a warning), which leaves r = 0 and DF undefined.
**
** Missing values propagate per parameter only: a missing estimate in any
** imputation makes that parameter's pooled values missing (W, Min and Max are
** still computed), a missing variance makes W, T and what follows missing.
*/
#include <cmath>

#include "module/combine/scalar_rules.hpp"
#include "module/probability/beta.hpp"
#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

using probability::t_log_beta;
using probability::t_tests;
using probability::TTest;

/* Sums, means and the between sum of squares of the Lanes parameters from
** first on.  Every sum is a chain of additions in imputation order, kept in
** a register: Lanes chains run side by side instead of one after another,
** and none is stored and loaded again for every imputation. */
template <int32_t Lanes>
void accumulate_lanes(ProcState &s, int32_t first) {
  VarianceInfoResult &v = *s.varianceResult;
  const int32_t m = s.nImp;
  const double missing = missing_value();
  double estimates[Lanes] = {}, variances[Lanes] = {}, squares[Lanes] = {}, means[Lanes];
  int32_t estMissing[Lanes] = {}, varMissing[Lanes] = {};
  for (const ImputationResult *r = s.impList; r; r = r->next) {
    for (int32_t j = 0; j < Lanes; ++j) {
      if (is_missing(r->est[first + j])) estMissing[j] = 1;
      else estimates[j] += r->est[first + j];
      if (is_missing(r->var[first + j])) varMissing[j] = 1;
      else variances[j] += r->var[first + j];
    }
  }
  for (int32_t j = 0; j < Lanes; ++j) means[j] = estimates[j] / m;
  for (const ImputationResult *r = s.impList; r; r = r->next) {
    for (int32_t j = 0; j < Lanes; ++j) {  // a parameter with a missing estimate: its sum is not kept
      const double d = r->est[first + j] - means[j];
      squares[j] += d * d;
    }
  }
  for (int32_t j = 0; j < Lanes; ++j) {
    const int32_t l = first + j;
    s.estMissing[l] = estMissing[j];
    s.varMissing[l] = varMissing[j];
    v.WinVar[l] = varMissing[j] ? missing : variances[j] / m;
    if (estMissing[j]) {
      v.Estimate[l] = v.BetVar[l] = v.TotVar[l] = missing;
    } else {
      v.Estimate[l] = means[j];
      v.BetVar[l] = squares[j];
      v.TotVar[l] = 0.0;
    }
  }
}

/* Sums, means and the between sum of squares: four parameters at a time. */
void accumulate(ProcState &s) {
  const int32_t p = s.nParms;
  s.varianceResult->count = p;
  int32_t l = 0;
  for (; l + 4 <= p; l += 4) accumulate_lanes<4>(s, l);
  for (; l < p; ++l) accumulate_lanes<1>(s, l);
}

/* B of parameter l from its sum of squares, set to 0 by the zero rule;
** true when the rule applied. */
bool between(ProcState &s, int32_t l) {
  VarianceInfoResult &v = *s.varianceResult;
  v.BetVar[l] = v.BetVar[l] / (s.nImp - 1);
  if (combine::between_is_noise(v.BetVar[l], v.WinVar[l])) {
    v.BetVar[l] = 0.0;
    return true;
  }
  return false;
}

/* The zero-between-variance warning without model effects: one per parameter. */
void between_plain(ProcState &s) {
  for (int32_t l = 0; l < s.nParms; ++l) {
    if (s.estMissing[l] || !between(s, l)) continue;
    const ParmName &name = s.modelVarNames[slot_owner(s, l).parameter];
    service::message(365, {service::Insert(name.text, name.length)});
    raise_rc(s, KAV_RC_WARNING);
  }
}

/* The zero-between-variance warning with model effects: one per effect. */
void between_effects(ProcState &s) {
  int32_t l = 0;
  for (int32_t e = 0; e < s.nEffectRecs; ++e) {
    const EffectRecord &effect = s.effectRecs[e];
    bool fired = false;
    for (int32_t j = 0; j < effect.nEffectParms; ++j) {
      const int32_t covers = response_slots(s, l);  // l is the first slot of the parameter
      for (int32_t c = 0; c < covers && l < s.nParms; ++c, ++l)
        if (!s.estMissing[l] && between(s, l)) fired = true;
    }
    if (fired) {
      service::message(366, {service::Insert(effect.effectText, effect.nameLen)});
      raise_rc(s, KAV_RC_WARNING);
    }
  }
  for (; l < s.nParms; ++l)
    if (!s.estMissing[l]) between(s, l);
}

/* Total variance, relative increase, DF and fraction missing of parameter l. */
void variances_and_df(ProcState &s, int32_t l) {
  VarianceInfoResult &v = *s.varianceResult;
  constexpr combine::ScalarRules kParameterRules{.missingBetweenEndsRules = true, .observedDfFloor = true};
  const combine::ScalarPooled pooled = combine::pool_scalar(v.WinVar[l], v.BetVar[l], s.nImp, s.edf, kParameterRules);
  if (!s.estMissing[l]) v.TotVar[l] = pooled.total;
  v.RIVar[l] = pooled.riv;
  v.DF[l] = pooled.df;
  v.FracMiss[l] = pooled.fracMiss;
  if (pooled.observedDfTooSmall) {
    service::message(412);
    raise_rc(s, KAV_RC_WARNING);
  }
}

/* The per-imputation copies, Min and Max. */
void copies_and_extremes(ProcState &s) {
  const VarianceInfoResult &v = *s.varianceResult;
  ParameterEstimatesResult &e = *s.estimatesResult;
  const int32_t p = s.nParms;
  e.count = s.nModelVars;
  for (int32_t l = 0; l < p; ++l) {
    // Copied in the loop: a call to memcpy apiece costs more for a few values.
    e.Theta0[l] = s.theta0ByParm[l];
    e.Estimate[l] = v.Estimate[l];
    e.DF[l] = v.DF[l];
    e.StdErr[l] = v.TotVar[l];
    double low = s.impList->est[l], high = low;
    for (const ImputationResult *r = s.impList; r; r = r->next) {
      // Selects rather than branches: which estimate is smallest is anyone's guess.
      const double x = r->est[l];
      if (is_missing(low)) low = x;
      if (is_missing(high)) high = x;
      if (!is_missing(x)) {
        low = x < low ? x : low;
        high = x > high ? x : high;
      }
    }
    e.Min[l] = low;
    e.Max[l] = high;
  }
}

/* StdErr and t value of parameter l, its other results missing; true when
** its t test is to be worked out (a df of at least 1). */
bool t_value(ProcState &s, int32_t l) {
  ParameterEstimatesResult &e = *s.estimatesResult;
  const double missing = missing_value();
  e.LCLMean[l] = e.UCLMean[l] = e.tValue[l] = e.Probt[l] = missing;
  const double T = s.varianceResult->TotVar[l];
  if (is_missing(T)) return false;
  if (T > 0.0) e.StdErr[l] = std::sqrt(T);
  const double df = e.DF[l];
  if (is_missing(df)) return false;
  e.tValue[l] = (e.Estimate[l] - e.Theta0[l]) / e.StdErr[l];
  return df >= 1.0;
}

/* Probt and the confidence limits of parameter l from its t test at level. */
void limits(ProcState &s, int32_t l, double level, const TTest &test) {
  ParameterEstimatesResult &e = *s.estimatesResult;
  const combine::TLimits t = combine::t_limits(test, level, e.Estimate[l], e.StdErr[l]);
  e.Probt[l] = t.probt;
  e.LCLMean[l] = t.lower;
  e.UCLMean[l] = t.upper;
}

/* StdErr, t tests and confidence limits: the tests of up to kBatch
** parameters worked out together, two side by side. */
void tests_and_limits(ProcState &s) {
  constexpr int32_t kBatch = 64;
  const ParameterEstimatesResult &e = *s.estimatesResult;
  const double level = 1.0 - s.alpha / 2.0;
  TTest tests[kBatch];
  int32_t parameter[kBatch];
  int32_t n = 0;
  for (int32_t l = 0; l < s.nParms; ++l) {
    if (t_value(s, l)) {
      tests[n] = TTest{e.DF[l], t_log_beta(e.DF[l]), e.tValue[l], 0, 0.0, 0.0};
      parameter[n++] = l;
    }
    if (n == kBatch || (l == s.nParms - 1 && n > 0)) {
      t_tests(level, tests, n);
      for (int32_t i = 0; i < n; ++i) limits(s, parameter[i], level, tests[i]);
      n = 0;
    }
  }
}

}  // namespace

void combine_univariate(ProcState &s) {
  accumulate(s);
  if (s.nEffects != 0) between_effects(s);
  else between_plain(s);
  for (int32_t l = 0; l < s.nParms; ++l) variances_and_df(s, l);
  copies_and_extremes(s);
  tests_and_limits(s);
}

}  // namespace kav
