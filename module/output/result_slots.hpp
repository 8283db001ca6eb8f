// The numeric slots of one VarianceInfo or ParameterEstimates row, shared by
// the tables of the parameters and of a TEST statement: the column order of
// both table pairs is the same, and so is the one value computed here, the
// relative efficiency 1 / (1 + FracMiss / m).
#pragma once

#include <cstdint>

#include "module/procedure.hpp"

namespace kav {

// Slot0..7: Estimate, BetVar, WinVar, TotVar, DF, RIVar, FracMiss, RelEff of
// entry i; m is the number of imputations.
inline void put_variance_slots(OutputRow &row, const VarianceInfoResult &v, int32_t i, int32_t m) {
  double *slot = row.Slot;
  slot[0] = v.Estimate[i];
  slot[1] = v.BetVar[i];
  slot[2] = v.WinVar[i];
  slot[3] = v.TotVar[i];
  slot[4] = v.DF[i];
  slot[5] = v.RIVar[i];
  slot[6] = v.FracMiss[i];
  slot[7] = is_missing(v.FracMiss[i]) ? missing_value() : 1.0 / (1.0 + v.FracMiss[i] / m);
}

// Slot0..9: Estimate, StdErr, LCLMean, UCLMean, DF, Theta0, tValue, Probt,
// Min, Max of entry i.
inline void put_estimate_slots(OutputRow &row, const ParameterEstimatesResult &e, int32_t i) {
  double *slot = row.Slot;
  slot[0] = e.Estimate[i];
  slot[1] = e.StdErr[i];
  slot[2] = e.LCLMean[i];
  slot[3] = e.UCLMean[i];
  slot[4] = e.DF[i];
  slot[5] = e.Theta0[i];
  slot[6] = e.tValue[i];
  slot[7] = e.Probt[i];
  slot[8] = e.Min[i];
  slot[9] = e.Max[i];
}

}  // namespace kav
