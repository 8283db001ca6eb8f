/*
** effect_checks.cpp -- models the statements can spell but no parameter
** table can carry, refused at set-up with a message that says why.
**
** Four such models: a continuous variable inside the nesting parentheses
** (a(x): nesting is by CLASS levels, and a continuous variable has none); a
** LINK= response layout with a VAR statement (the response layout is laid
** over the effects of MODELEFFECTS; a plain VAR list has no effect records to
** carry it); a CLASS statement with a VAR statement (CLASS levels make
** parameters only through effects); and an effect that names one CLASS
** variable twice (a*a, a*b(a), b(a a)), whose level combinations would pair a
** variable with itself.  All end the step with code 1008 before any data are
** read.
*/
#include <string>
#include <vector>

#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

using service::Insert;

/* Message numbers of the two refusals. */
constexpr int32_t kMessageLinkWithVar = 320;      // LINK= needs MODELEFFECTS
constexpr int32_t kMessageContinuousNested = 321; // insertion: the variable's name
constexpr int32_t kMessageClassWithVar = 381;     // CLASS needs MODELEFFECTS
constexpr int32_t kMessageClassRepeated = 382;    // insertions: the variable, the effect as written

struct EffectToken {
  const char *text;
  int32_t length;
};

EffectToken effect_token(const ProcState &s, int32_t k) {
  EffectToken t{nullptr, 0};
  if (service::parse_list_item(&s.procOptions->model_effects, k, &t.text, &t.length) != 0) t.length = 0;
  return t;
}

bool is_punctuation(const EffectToken &t) { return t.text[0] == '(' || t.text[0] == ')' || t.text[0] == '*'; }

int32_t class_index_of(const ProcState &s, const EffectToken &t) {
  for (int32_t c = 0; c < s.nClassVars; ++c)
    if (names_equal(s.classVarNames[c], t.text, t.length)) return c;
  return -1;
}

/* The first continuous model variable written inside parentheses, or -1. */
int32_t continuous_nested_variable(const ProcState &s) {
  bool inParens = false;
  for (int32_t k = 0; k < s.nEffectTerms; ++k) {
    const char *text = nullptr;
    int32_t length = 0;
    if (service::parse_list_item(&s.procOptions->model_effects, k, &text, &length) != 0 || length == 0) continue;
    if (text[0] == '(') { inParens = true; continue; }
    if (text[0] == ')') { inParens = false; continue; }
    if (text[0] == '*' || !inParens) continue;
    for (int32_t i = 0; i < s.nModelVars; ++i)
      if (s.modelVarClassIdx[i] < 0 && names_equal(s.modelVarNames[i], text, length)) return i;
  }
  return -1;
}

/* The effect each MODELEFFECTS token belongs to: a name that follows neither
** '*' nor an open '(' starts the next effect; punctuation stays with the
** effect of the name before it. */
std::vector<int32_t> effect_of_tokens(const ProcState &s) {
  std::vector<int32_t> effectOf(static_cast<size_t>(s.nEffectTerms), 0);
  bool inParens = false, afterStar = false;
  int32_t effect = -1;
  for (int32_t k = 0; k < s.nEffectTerms; ++k) {
    const EffectToken t = effect_token(s, k);
    if (t.length > 0 && t.text[0] == '(') inParens = true;
    else if (t.length > 0 && t.text[0] == ')') inParens = false;
    else if (t.length > 0 && t.text[0] == '*') afterStar = true;
    else if (t.length > 0) {
      if ((!afterStar && !inParens) || effect < 0) ++effect;
      afterStar = false;
    }
    effectOf[static_cast<size_t>(k)] = effect < 0 ? 0 : effect;
  }
  return effectOf;
}

/* Effect e as written: names joined by '*', nested names in parentheses
** separated by blanks. */
std::string effect_as_written(const ProcState &s, const std::vector<int32_t> &effectOf, int32_t e) {
  std::string text;
  bool inParens = false;
  for (int32_t k = 0; k < s.nEffectTerms; ++k) {
    const EffectToken t = effect_token(s, k);
    if (effectOf[static_cast<size_t>(k)] != e || t.length == 0) continue;
    if (!is_punctuation(t) && inParens && text.back() != '(') text += ' ';
    if (t.text[0] == '(') inParens = true;
    if (t.text[0] == ')') inParens = false;
    text.append(t.text, static_cast<size_t>(t.length));
  }
  return text;
}

/* Ends the step when one effect names a CLASS variable twice. */
void refuse_repeated_class_variables(const ProcState &s) {
  if (s.nClassVars == 0) return;
  const std::vector<int32_t> effectOf = effect_of_tokens(s);
  std::vector<int32_t> lastEffect(static_cast<size_t>(s.nClassVars), -1);  // effect that last named each
  for (int32_t k = 0; k < s.nEffectTerms; ++k) {
    const EffectToken t = effect_token(s, k);
    if (t.length == 0 || is_punctuation(t)) continue;
    const int32_t c = class_index_of(s, t);
    if (c < 0) continue;
    const int32_t e = effectOf[static_cast<size_t>(k)];
    if (lastEffect[static_cast<size_t>(c)] == e) {
      service::fail(kMessageClassRepeated, {Insert(t.text, t.length), Insert(effect_as_written(s, effectOf, e))},
                    KAV_END_INVALID_INPUT);
    }
    lastEffect[static_cast<size_t>(c)] = e;
  }
}

}  // namespace

void check_effect_model(ProcState &s) {
  if (s.linkKind != kLinkNone && s.nEffectTerms == 0) {
    service::fail(kMessageLinkWithVar, {}, KAV_END_INVALID_INPUT);
  }
  if (s.nClassVars != 0 && s.nEffectTerms == 0) {
    service::fail(kMessageClassWithVar, {}, KAV_END_INVALID_INPUT);
  }
  refuse_repeated_class_variables(s);
  const int32_t nested = continuous_nested_variable(s);
  if (nested >= 0) {
    service::fail(kMessageContinuousNested, {Insert(s.modelVarNames[nested].text, s.modelVarNames[nested].length)},
                  KAV_END_INVALID_INPUT);
  }
}

}  // namespace kav
