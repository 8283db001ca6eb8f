/*
** effect_checks.cpp -- models the statements can spell but no parameter
** table can carry, refused at set-up with a message that says why.
**
** Two such models: a continuous variable inside the nesting parentheses
** (a(x): nesting is by CLASS levels, and a continuous variable has none), and
** a LINK= response layout with a VAR statement (the response layout is laid
** over the effects of MODELEFFECTS; a plain VAR list has no effect records to
** carry it).  Both end the step with code 1008 before any data are read.
*/
#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

using host::Insert;

/* Message numbers of the two refusals. */
constexpr int32_t kMessageLinkWithVar = 320;      // LINK= needs MODELEFFECTS
constexpr int32_t kMessageContinuousNested = 321; // insertion: the variable's name

/* The first continuous model variable written inside parentheses, or -1. */
int32_t continuous_nested_variable(const ProcState &s) {
  bool inParens = false;
  for (int32_t k = 0; k < s.nEffectTerms; ++k) {
    const char *text = nullptr;
    int32_t length = 0;
    if (host::parse_list_item(&s.procOptions->model_effects, k, &text, &length) != 0 || length == 0) continue;
    if (text[0] == '(') { inParens = true; continue; }
    if (text[0] == ')') { inParens = false; continue; }
    if (text[0] == '*' || !inParens) continue;
    for (int32_t i = 0; i < s.nModelVars; ++i)
      if (s.modelVarClassIdx[i] < 0 && names_equal(s.modelVarNames[i], text, length)) return i;
  }
  return -1;
}

}  // namespace

void CheckEffectModel(ProcState &s) {
  if (s.linkKind != 0 && s.nEffectTerms == 0) {
    host::message(kMessageLinkWithVar);
    host::end_step(KAV_END_INVALID_INPUT);
  }
  const int32_t nested = continuous_nested_variable(s);
  if (nested >= 0) {
    host::message(kMessageContinuousNested, {Insert(s.modelVarNames[nested].text, s.modelVarNames[nested].length)});
    host::end_step(KAV_END_INVALID_INPUT);
  }
}

}  // namespace kav
