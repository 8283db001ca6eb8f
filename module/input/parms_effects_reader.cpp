/*
** parms_effects_reader.cpp -- the PARMS= reader of an effect model.
**
** Each row of a parameter-estimates table names its parameter by an effect
** text and the row's CLASS levels (in the CLASS columns, or positionally in
** Level/ClassVal columns).  The text is parsed, the effect and level
** combination give the parameter, and a LINK= layout adds the response level.
** Rows that name no parameter of this BY group (an effect outside the model,
** a level not met in imputation 1) are ignored.  Afterwards every parameter
** must have an estimate in every imputation; a standard error may be missing
** (reference levels of a full-rank parameterization have none) but must not
** be negative.
*/
#include <cstring>

#include "module/input/effect_match.hpp"
#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

using service::Insert;

/* The storage slot of the current row's parameter d, or -1 when the layout
** leaves the row without one. */
int32_t row_slot(ProcState &s, int32_t d) {
  int32_t r = 0;
  if (s.linkKind == kLinkGlogit || (s.linkKind == kLinkLogit && names_intercept(s.rowName, 256))) r = find_response(s);
  const int32_t slot = response_slot(s, d, r);
  return slot >= 0 && slot < s.nParms ? slot : -1;
}

/* Calls visit(slot) for every storage slot of parameter q. */
template <typename Visit>
bool each_slot(const ProcState &s, int32_t q, Visit visit) {
  const int32_t n = response_slots(s, q);
  for (int32_t r = 0; r < n; ++r)
    if (!visit(response_slot(s, q, r))) return false;
  return true;
}

/* Missing estimates and negative standard errors; squares the others. */
int32_t check_records(ProcState &s) {
  const bool withStdErr = !s.covbGiven;
  for (const ImputationResult *rec = s.impList; rec; rec = rec->next) {
    for (int32_t e = 0; e < s.nEffectRecs; ++e) {
      const EffectRecord &r = s.effectRecs[e];
      const Insert effect(r.effectText, r.nameLen);
      for (int32_t q = r.firstParm; q < r.firstParm + r.nEffectParms; ++q) {
        const bool ok = each_slot(s, q, [&](int32_t slot) {
          if (slot < 0 || slot >= s.nParms) return true;
          if (is_missing(rec->est[slot])) {
            service::message(354, {Insert("Estimate"), effect, Insert(rec->impNumber), Insert("PARMS=")});
            return false;
          }
          if (!withStdErr || is_missing(rec->var[slot])) return true;
          if (rec->var[slot] < 0) {
            service::message(352, {Insert("StdErr"), effect, Insert(rec->impNumber), Insert("PARMS=")});
            return false;
          }
          const ParmName &name = s.parmNames[slot];
          rec->var[slot] = rec->var[slot] > 0 ? variance_of(s, rec->var[slot], std::string_view(name.text, static_cast<size_t>(name.length)),
                                                            rec->impNumber, "PARMS=")
                                              : 0.0;
          return true;
        });
        if (!ok) {
          raise_rc(s, KAV_RC_GROUP_FAULT);
          return 1;
        }
      }
    }
  }
  return 0;
}

}  // namespace

int32_t read_parms_effects(ProcState &s) {
  reset_imputations(s);
  s.nObs = missing_value();
  std::memset(s.typeValue, ' ', sizeof s.typeValue);
  std::memset(s.rowName, ' ', sizeof s.rowName);
  ParsedEffect parsed = make_parsed_effect(s);
  while (next_row(s, s.inputData, s.inputReader)) {
    if (imputation_missing(s)) continue;
    const int32_t m = row_imputation(s);
    if (m < 1) {
      service::message(347, {Insert("PARMS=")});
      raise_rc(s, KAV_RC_GROUP_FAULT);
      release_parsed_effect(s, parsed);
      return 1;
    }
    ImputationResult *rec = record_for_row(s, m);
    if (parse_effect_text(s, s.rowName, &parsed) != 0) continue;
    const int32_t d = find_parameter(s, parsed, s.classVarMode != kClassVarFull);
    if (d < 0) continue;
    const int32_t slot = row_slot(s, d);
    if (slot < 0) continue;
    rec->est[slot] = s.rowEstimate;
    if (!s.covbGiven) rec->var[slot] = s.rowStdErr;
  }
  release_parsed_effect(s, parsed);
  if (check_sequence(s, "PARMS=") != 0) return 1;
  return check_records(s);
}

}  // namespace kav
