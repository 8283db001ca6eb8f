/*
** parminfo.cpp -- which covariance column belongs to which parameter, for
** the two COVB= layouts with generic column names.
**
** With PARMINFO=, COVB= has columns Prm1, Prm2, ... and PARMINFO= says, per
** Prm name, the effect text and the CLASS levels it stands for.  With
** EFFECTVAR=ROWCOL, COVB= has columns Col1, Col2, ... and every row carries
** its Row number, effect text and CLASS levels, row k standing for column k.
** Both mappers fill covColOfParm (the column of each parameter) from the rows
** of imputation 1 and require every parameter to be mapped.  A later row for
** the same parameter overrides an earlier one.
*/
#include <cmath>
#include <cstring>

#include "module/input/effect_match.hpp"
#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

using service::Insert;

/* Rows above this imputation number belong to later imputations. */
constexpr double kFirstImputationLimit = 1.1;

void require_group(const ProcState &s, KavDataSet *other) {
  if (service::by_match(s.inputData, other) == 0) return;
  service::fail(334, {}, KAV_END_INVALID_INPUT);
}

void clear_mapping(ProcState &s) {
  for (int32_t i = 0; i < s.nParms; ++i) s.covColOfParm[i] = -1;
}

/* The parameter a row's text names, or -1: a model variable of a plain model,
** else an effect with the row's CLASS levels. */
int32_t parameter_of_text(ProcState &s, const char *text256, ParsedEffect &parsed) {
  if (s.nEffects == 0) {
    const int32_t length = trimmed_length(text256, 256);
    for (int32_t i = 0; i < s.nModelVars && i < s.nParms; ++i)
      if (names_equal(s.modelVarNames[i], text256, length)) return i;
    return -1;
  }
  if (parse_effect_text(s, text256, &parsed) != 0) return -1;
  return find_parameter(s, parsed, false);
}

/* Every parameter must have a column: message 343 for a model variable or a
** one-parameter effect, 344 for a parameter of a larger effect. */
int32_t check_all_mapped(ProcState &s) {
  for (int32_t i = 0; i < s.nParms; ++i) {
    if (s.covColOfParm[i] >= 0) continue;
    if (s.nEffects == 0) {
      service::message(343, {Insert(s.modelVarNames[i].text, s.modelVarNames[i].length)});
    } else {
      const EffectRecord *r = &s.effectRecs[s.nEffectRecs - 1];
      for (int32_t e = 0; e < s.nEffectRecs; ++e)
        if (i < s.effectRecs[e].firstParm + s.effectRecs[e].nEffectParms) { r = &s.effectRecs[e]; break; }
      service::message(r->nEffectParms == 1 ? 343 : 344, {Insert(r->effectText, r->nameLen)});
    }
    raise_rc(s, KAV_RC_GROUP_FAULT);
    return 1;
  }
  return 0;
}

int32_t prm_column_of(const ProcState &s, const char *text, int32_t length) {
  for (int32_t d = 0; d < s.nCovCols; ++d)
    if (names_equal(s.prmColNames[d], text, length)) return d;
  return -1;
}

}  // namespace

int32_t map_parminfo(ProcState &s) {
  require_group(s, s.parmInfoData);
  ParsedEffect parsed = make_parsed_effect(s);
  clear_mapping(s);
  int32_t result = 0;
  while (next_row(s, s.parmInfoData, s.parmInfoReader)) {
    /* Without _Imputation_ in PARMINFO= impValue is not bound here: every row counts. */
    if (s.parmInfoHasImp && (imputation_missing(s) || s.impValue > kFirstImputationLimit)) continue;
    const int32_t length = trimmed_length(s.rowName, 256);
    const int32_t d = prm_column_of(s, s.rowName, length);
    if (d < 0) {
      service::message(342, {Insert(s.rowName, length)});
      raise_rc(s, KAV_RC_GROUP_FAULT);
      result = 1;
      break;
    }
    const int32_t idx = parameter_of_text(s, s.effectName, parsed);
    if (idx >= 0 && idx < s.nParms) s.covColOfParm[idx] = d;
  }
  release_parsed_effect(s, parsed);
  return result != 0 ? result : check_all_mapped(s);
}

int32_t map_rowcol(ProcState &s) {
  require_group(s, s.covData);
  ParsedEffect parsed = make_parsed_effect(s);
  clear_mapping(s);
  while (next_row(s, s.covData, s.covReader)) {
    if (imputation_missing(s) || s.impValue > kFirstImputationLimit) continue;
    /* A Row outside the Col columns would point past the row's values: ignore it. */
    if (is_missing(s.rowEstimate) || !(s.rowEstimate - 0.5 >= 0.0) || s.rowEstimate - 0.5 >= s.nCovCols) continue;
    const int32_t q = static_cast<int32_t>(std::trunc(s.rowEstimate - 0.5));
    const int32_t idx = parameter_of_text(s, s.rowName, parsed);
    if (idx >= 0 && idx < s.nParms) s.covColOfParm[idx] = q;
  }
  release_parsed_effect(s, parsed);
  const int32_t result = check_all_mapped(s);
  service::by_rewind(s.covData);
  return result;
}

}  // namespace kav
