/*
** estimate_reader.cpp -- DATA= data sets of estimates and standard errors.
**
** Each row of a BY group holds one imputed analysis: the estimates in the
** model variables and their standard errors in the STDERR variables, paired by
** position.  The k-th row is imputation k (_Imputation_ is not read).  There is
** no covariance matrix, so every record's matrix stays missing and only the
** univariate tables can be made.
**
** All estimates of an imputation are checked before any of its standard
** errors; messages name the estimate variable even for a standard-error fault.
** A standard error of exactly 0 is only noted: the variance is 0 and pooling
** goes on.
*/
#include <cstring>

#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

using service::Insert;

constexpr std::string_view kOption = "DATA=";

int32_t report(ProcState &s, int32_t number, const char *what, int32_t i, int32_t k, int32_t rc) {
  const ParmName &name = s.modelVarNames[i];
  service::message(number, {Insert(what), Insert(name.text, name.length), Insert(k), Insert(kOption)});
  raise_rc(s, rc);
  return 1;
}

}  // namespace

int32_t read_estimate_rows(ProcState &s) {
  reset_imputations(s);
  s.nObs = missing_value();
  std::memset(s.typeValue, ' ', sizeof s.typeValue);
  std::memset(s.rowName, ' ', sizeof s.rowName);
  int32_t k = 0;
  while (next_row(s, s.inputData, s.inputReader)) {
    ImputationResult *r = new_imputation(s, ++k);
    s.nImp = k;
    for (int32_t i = 0; i < s.nParms; ++i) {  // a handful of values: no call to memcpy
      r->est[i] = s.rowValues[i];
      r->var[i] = s.rowStdErrValues[i];
    }
  }
  k = 1;
  for (ImputationResult *r = s.impList; r; r = r->next, ++k) {
    for (int32_t i = 0; i < s.nParms; ++i)
      if (is_missing(r->est[i])) return report(s, 351, "Estimate", i, k, KAV_RC_GROUP_FAULT);
    for (int32_t i = 0; i < s.nParms; ++i) {
      const double se = r->var[i];
      if (is_missing(se)) return report(s, 351, "StdErr", i, k, KAV_RC_GROUP_FAULT);
      if (se < 0.0) return report(s, 352, "StdErr", i, k, KAV_RC_GROUP_FAULT);
      if (se == 0.0) {
        report(s, 353, "StdErr", i, k, KAV_RC_WARNING);
        r->var[i] = 0.0;
      } else {
        const ParmName &name = s.modelVarNames[i];
        r->var[i] = variance_of(s, se, std::string_view(name.text, static_cast<size_t>(name.length)), k, kOption);
      }
    }
  }
  return 0;
}

}  // namespace kav
