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
#include "module/probability/normal.hpp"
#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

using probability::normal_cdf;
using probability::normal_quantile;
using probability::t_log_beta;
using probability::t_quantile;
using probability::t_two_sided_prob;

/* Sums, means and the between sum of squares.  Parameter by parameter, each
** sum in imputation order: in a register rather than stored and loaded again
** for every imputation. */
void accumulate(ProcState &s) {
  VarianceInfoResult &v = *s.varianceResult;
  const int32_t p = s.nParms, m = s.nImp;
  const double missing = missing_value();
  v.count = p;
  for (int32_t l = 0; l < p; ++l) {
    double estimates = 0.0, variances = 0.0;
    int32_t estMissing = 0, varMissing = 0;
    for (const ImputationResult *r = s.impList; r; r = r->next) {
      if (is_missing(r->est[l])) estMissing = 1;
      else estimates += r->est[l];
      if (is_missing(r->var[l])) varMissing = 1;
      else variances += r->var[l];
    }
    s.estMissing[l] = estMissing;
    s.varMissing[l] = varMissing;
    v.WinVar[l] = varMissing ? missing : variances / m;
    if (estMissing) {
      v.Estimate[l] = v.BetVar[l] = v.TotVar[l] = missing;
      continue;
    }
    const double mean = estimates / m;
    double squares = 0.0;
    for (const ImputationResult *r = s.impList; r; r = r->next) {
      const double d = r->est[l] - mean;
      squares += d * d;
    }
    v.Estimate[l] = mean;
    v.BetVar[l] = squares;
    v.TotVar[l] = 0.0;
  }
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

/* StdErr, t test and confidence limits of parameter l. */
void tests_and_limits(ProcState &s, int32_t l) {
  ParameterEstimatesResult &e = *s.estimatesResult;
  const double missing = missing_value();
  e.LCLMean[l] = e.UCLMean[l] = e.tValue[l] = e.Probt[l] = missing;
  const double T = s.varianceResult->TotVar[l];
  if (is_missing(T)) return;
  if (T > 0.0) e.StdErr[l] = std::sqrt(T);
  const double df = e.DF[l];
  if (is_missing(df)) return;
  const double t = (e.Estimate[l] - e.Theta0[l]) / e.StdErr[l];
  e.tValue[l] = t;
  if (!(df >= 1.0)) return;
  const double level = 1.0 - s.alpha / 2.0;
  const double log_beta_half = t_log_beta(df);
  double q = 0.0;
  if (t_quantile(level, df, log_beta_half, &q) != 0) q = normal_quantile(level);
  double probt = t_two_sided_prob(t, df, log_beta_half);
  if (probt < 0.0) {
    const double phi = normal_cdf(t);
    probt = 2.0 * (phi < 1.0 - phi ? phi : 1.0 - phi);
  }
  e.Probt[l] = probt;
  e.LCLMean[l] = e.Estimate[l] - q * e.StdErr[l];
  e.UCLMean[l] = e.Estimate[l] + q * e.StdErr[l];
}

}  // namespace

void combine_univariate(ProcState &s) {
  accumulate(s);
  if (s.nEffects != 0) between_effects(s);
  else between_plain(s);
  for (int32_t l = 0; l < s.nParms; ++l) variances_and_df(s, l);
  copies_and_extremes(s);
  for (int32_t l = 0; l < s.nParms; ++l) tests_and_limits(s, l);
}

}  // namespace kav
