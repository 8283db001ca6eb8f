// The PARMS= reader of plain models: a modeling program's parameter table,
// one row per parameter and imputation, read for the current BY group into
// one ImputationResult per imputation.
//
// A row belongs to the model variable whose name equals its parameter text;
// other rows (parameters the model does not name) are ignored, and a later
// row for the same parameter overrides an earlier one.  The estimate goes to
// est; unless COVB= supplies the covariances, the standard error goes to var
// and becomes a variance after the checks.  Under LINK= a variable has one
// slot per response level where the response layout gives it several (the
// intercepts of a cumulative logit, every parameter of a generalized logit).
#include <cstring>

#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

constexpr std::string_view kOption = "PARMS=";
constexpr int32_t kMsgImputationBelowOne = 347;
constexpr int32_t kMsgParameterWithoutRow = 311;
constexpr int32_t kMsgMissingValue = 351;
constexpr int32_t kMsgNegativeStdErr = 352;
constexpr int32_t kMsgZeroStdErr = 353;

// The storage slot of model variable i for the current row.
int32_t row_slot(ProcState &s, int32_t i) {
  switch (s.linkKind) {
    case kLinkLogit:
      if (i == s.interceptIdx) return i + find_response(s);
      return i < s.interceptIdx ? i : i + s.nResp - 1;
    case kLinkGlogit:
      return i * s.nResp + find_response(s);
    default:
      return i;
  }
}

service::Insert name_insert(const ProcState &s, int32_t i) {
  return service::Insert(s.modelVarNames[i].text, s.modelVarNames[i].length);
}

// Reads the rows; 1 when an imputation number below 1 stops the group.
int32_t read_rows(ProcState &s) {
  while (next_row(s, s.inputData, s.inputReader)) {
    if (imputation_missing(s)) continue;
    const int32_t m = row_imputation(s);
    if (m < 1) {
      service::message(kMsgImputationBelowOne, {kOption});
      raise_rc(s, KAV_RC_GROUP_FAULT);
      return 1;
    }
    ImputationResult *record = record_for_row(s, m);
    const int32_t length = trimmed_length(s.rowName, sizeof s.rowName);
    for (int32_t i = 0; i < s.nModelVars; ++i) {
      if (!names_equal(s.modelVarNames[i], s.rowName, length)) continue;
      s.effectSeen[i] = 1;
      const int32_t slot = row_slot(s, i);
      record->est[slot] = s.rowEstimate;
      if (!s.covbGiven) record->var[slot] = s.rowStdErr;
    }
  }
  return 0;
}

// Checks one slot of record k; 1 when the group must be skipped.
int32_t check_slot(ProcState &s, ImputationResult &record, int32_t k, int32_t i, int32_t slot) {
  if (is_missing(record.est[slot])) {
    service::message(kMsgMissingValue, {"Estimate", name_insert(s, i), k, kOption});
    raise_rc(s, KAV_RC_GROUP_FAULT);
    return 1;
  }
  if (s.covbGiven) return 0;
  const double se = record.var[slot];
  if (is_missing(se) || se < 0) {
    service::message(is_missing(se) ? kMsgMissingValue : kMsgNegativeStdErr, {"StdErr", name_insert(s, i), k, kOption});
    raise_rc(s, KAV_RC_GROUP_FAULT);
    return 1;
  }
  if (se == 0) {
    service::message(kMsgZeroStdErr, {"StdErr", name_insert(s, i), k, kOption});
    raise_rc(s, KAV_RC_WARNING);
  }
  const ParmName &name = s.modelVarNames[i];
  record.var[slot] = se > 0 ? variance_of(s, se, std::string_view(name.text, static_cast<size_t>(name.length)), k, kOption) : 0.0;
  return 0;
}

}  // namespace

int32_t read_parms_plain(ProcState &s) {
  reset_imputations(s);
  s.nObs = missing_value();
  std::memset(s.typeValue, ' ', sizeof s.typeValue);
  std::memset(s.rowName, ' ', sizeof s.rowName);
  std::memset(s.effectSeen, 0, sizeof(int32_t) * static_cast<size_t>(s.nModelVars));

  if (read_rows(s) != 0) return 1;
  for (int32_t i = 0; i < s.nModelVars; ++i) {
    if (s.effectSeen[i]) continue;
    service::fail(kMsgParameterWithoutRow, {name_insert(s, i)}, KAV_END_INVALID_INPUT);
  }
  if (check_sequence(s, kOption) != 0) return 1;

  int32_t k = 1;
  for (ImputationResult *record = s.impList; record; record = record->next, ++k) {
    for (int32_t i = 0; i < s.nModelVars; ++i) {
      const int32_t first = response_slot(s, i, 0), count = response_slots(s, i);
      for (int32_t n = 0; n < count; ++n)
        if (check_slot(s, *record, k, i, first + n) != 0) return 1;
    }
  }
  return 0;
}

}  // namespace kav
