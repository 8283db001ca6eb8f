/*
** effects.cpp -- the MODELEFFECTS statement: distinct model variables, the
** number of effects, and one effect record per effect.
**
** The token list holds names and the punctuation "(", ")" and "*".  A name
** that follows neither "*" nor an open "(" starts a new effect.  The analysis
** runs before the model variables are fixed (it yields them); the build runs
** after the CLASS/continuous split, so every list it makes is in model-variable
** order and every canonical name lists the continuous variables first, then the
** crossed CLASS variables in CLASS statement order, then the nested ones:
** with CLASS a b, both a*b and b*a are named a*b, and a*x is named x*a.
*/
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

constexpr std::string_view kIntercept = "Intercept";

struct Token {
  const char *text;                 /* the item's characters */
  int32_t length;                   /* its length */
  char punctuation;                 /* '(', ')', '*', or 0 for a name */
};

Token token_at(const ProcState &s, int32_t k) {
  Token t{nullptr, 0, 0};
  service::parse_list_item(&s.procOptions->model_effects, k, &t.text, &t.length);
  if (t.length == 1 && (t.text[0] == '(' || t.text[0] == ')' || t.text[0] == '*')) t.punctuation = t.text[0];
  return t;
}

/* A name literal such as '(Intercept)'n can hold the characters that
** separate the words of an effect text; no row of an input could match it,
** so the step ends naming it instead of pooling without it. */
void require_effect_name(const Token &t) {
  for (int32_t i = 0; i < t.length; ++i)
    if (is_effect_separator(t.text[i])) service::fail(322, {service::Insert(t.text, t.length)}, KAV_END_INVALID_INPUT);
}

int32_t find_slot(const ParmName *slots, int32_t n, const char *text, int32_t length) {
  for (int32_t j = 0; j < n; ++j)
    if (names_equal(slots[j], text, length)) return j;
  return -1;
}

/* CLASS variables first (CLASS statement order), then the other names in
** order of first appearance; CLASS variables absent from the model get
** message 307 and leave the CLASS list.  A CLASS variable named twice is
** one variable: its later mentions leave the list too, so that every model
** name is placed once. */
void order_class_first(ProcState &s, ParmName *slots, int32_t n) {
  ParmName *ordered = allocate_slots(s.pool2, n);
  int32_t placed = 0, kept = 0;
  for (int32_t c = 0; c < s.nClassVars; ++c) {
    const ParmName &name = s.classVarNames[c];
    if (find_slot(s.classVarNames, kept, name.text, name.length) >= 0) continue;
    if (find_slot(slots, n, name.text, name.length) < 0) {
      service::message(307, {service::Insert(name.text, name.length)});
      raise_rc(s, KAV_RC_WARNING);
      continue;
    }
    set_name(ordered[placed++], name.text, name.length);
    set_name(s.classVarNames[kept++], name.text, name.length);
  }
  for (int32_t j = 0; j < n; ++j)
    if (find_slot(s.classVarNames, kept, slots[j].text, slots[j].length) < 0)
      set_name(ordered[placed++], slots[j].text, slots[j].length);
  for (int32_t j = 0; j < n; ++j) set_name(slots[j], ordered[j].text, ordered[j].length);
  s.nClassVars = kept;
}

const ParmName &model_name(const ProcState &s, int32_t model) { return s.modelVarNames[model]; }

/* Entries of the three lists of one effect.  A continuous variable takes one
** entry per repeat, so x*x*x*x needs four even in a one-variable model: the
** lists are sized by these counts, not by the number of model variables. */
struct ListSizes {
  int32_t cont;                     /* continuous entries, repeats counted */
  int32_t cross;                    /* crossed CLASS variables */
  int32_t nest;                     /* nested variables (CLASS or not) */
};

ListSizes list_sizes(const ProcState &s, const int32_t *crossCounts, const int32_t *nestFlags) {
  ListSizes sizes{0, 0, 0};
  for (int32_t l = 0; l < s.nModelVars; ++l) {
    if (crossCounts[l] > 0) {
      if (s.modelVarClassIdx[l] >= 0) ++sizes.cross;
      else sizes.cont += crossCounts[l];
    }
    if (nestFlags[l]) ++sizes.nest;
  }
  return sizes;
}

}  // namespace

int32_t analyze_model_effects(ProcState &s, ParmName *slots) {
  s.nEffects = 0;
  bool inParens = false, afterStar = false, compound = false;
  int32_t repeated = -1, distinct = 0;
  /* Names already placed, by their text: a list of thousands of names is
  ** read in one pass, not compared name by name. */
  std::unordered_map<std::string_view, int32_t> placed;
  for (int32_t k = 0; k < s.nEffectTerms; ++k) {
    const Token t = token_at(s, k);
    if (t.punctuation == '(') { inParens = true; continue; }
    if (t.punctuation == ')') { inParens = false; continue; }
    if (t.punctuation == '*') { afterStar = true; continue; }
    require_effect_name(t);
    const int32_t kept = t.length < KAV_NAME_WIDTH ? t.length : KAV_NAME_WIDTH;  // as set_name keeps it
    const auto [at, added] = placed.try_emplace(std::string_view(t.text, static_cast<size_t>(kept)), distinct);
    if (!added) {
      repeated = at->second;
    } else {
      set_name(slots[distinct], t.text, t.length);
      if (s.linkKind == kLinkLogit && t.length == static_cast<int32_t>(kIntercept.size()) &&
          service::text_compare(t.text, kIntercept.data(), t.length) == 0)
        s.hasIntercept = 1;
      ++distinct;
    }
    if (afterStar || inParens) compound = true;
    else ++s.nEffects;
    afterStar = false;
  }
  s.nModelVars = distinct;
  if (s.nClassVars > 0) order_class_first(s, slots, distinct);
  if (s.linkKind == kLinkNone && !compound && s.nClassVars == 0) s.nEffects = 0;
  return repeated;
}

int32_t build_one_effect(ProcState &s, EffectRecord *record, int32_t index, int32_t *crossCounts,
                       int32_t *nestFlags) {
  const int32_t n = s.nModelVars;
  const ListSizes sizes = list_sizes(s, crossCounts, nestFlags);
  const size_t slots = static_cast<size_t>(sizes.cont + sizes.cross + sizes.nest);
  auto *lists = static_cast<int32_t *>(pool_block(s.pool2, sizeof(int32_t) * (slots > 0 ? slots : 1), KAV_POOL_BLOCK_ZERO));
  record->contList = lists;
  record->crossList = lists + sizes.cont;
  record->nestList = lists + sizes.cont + sizes.cross;
  int32_t result = 0, nameChars = 0;
  for (int32_t l = 0; l < n; ++l) {
    const int32_t classIdx = s.modelVarClassIdx[l];
    if (crossCounts[l] > 0) {
      if (classIdx >= 0) {
        record->crossList[record->nCross++] = classIdx;
        nameChars += model_name(s, l).length;
      } else {
        for (int32_t r = 0; r < crossCounts[l]; ++r) {
          record->contList[record->nCont++] = s.modelVarContIdx[l];
          nameChars += model_name(s, l).length;
        }
      }
    }
    if (nestFlags[l]) {
      if (classIdx < 0) { result = 1; continue; }
      record->nestList[record->nNest++] = classIdx;
      nameChars += model_name(s, l).length;
    }
  }
  record->nClassTotal = record->nCross + record->nNest;
  if (record->nClassTotal > s.maxClassPerEffect) s.maxClassPerEffect = record->nClassTotal;

  const int32_t terms = record->nCont + record->nCross;
  int32_t length = nameChars + (terms > 0 ? terms - 1 : 0);
  if (record->nNest > 0) length += 2 + record->nNest - 1;
  char *text = static_cast<char *>(pool_block(s.pool2, static_cast<size_t>(length), KAV_POOL_BLOCK));
  std::memset(text, ' ', static_cast<size_t>(length));
  int32_t at = 0;
  auto put = [&](const ParmName &name) {
    std::memcpy(text + at, name.text, static_cast<size_t>(name.length));
    at += name.length;
  };
  for (int32_t t = 0; t < terms; ++t) {
    if (t > 0) text[at++] = '*';
    put(t < record->nCont ? model_name(s, s.contModelIdx[record->contList[t]])
                          : model_name(s, s.classVarModelIdx[record->crossList[t - record->nCont]]));
  }
  if (record->nNest > 0) {
    text[at++] = '(';
    for (int32_t t = 0; t < record->nNest; ++t) {
      if (t > 0) text[at++] = ' ';
      put(model_name(s, s.classVarModelIdx[record->nestList[t]]));
    }
    text[at++] = ')';
  }
  record->effectText = text;
  record->nameLen = length;
  /* The Effect texts of the inputs are read up to kValueWidth bytes, so a
  ** longer effect name could never be matched. */
  if (length > kValueWidth)
    service::fail(389, {service::Insert(text, length), service::Insert(length)}, KAV_END_INVALID_INPUT);

  uint8_t *slot = s.effectNames + 258 * static_cast<size_t>(index);
  const int32_t kept = length < 256 ? length : 256;
  const int16_t kept16 = static_cast<int16_t>(kept);
  std::memcpy(slot, &kept16, sizeof kept16);
  std::memcpy(slot + 2, text, static_cast<size_t>(kept));
  s.effectNameLen[index] = length;
  std::memset(crossCounts, 0, sizeof(int32_t) * static_cast<size_t>(n));
  std::memset(nestFlags, 0, sizeof(int32_t) * static_cast<size_t>(n));
  return result;
}

int32_t build_effects(ProcState &s) {
  s.nEffectRecs = s.nEffects;
  if (s.nClassVars > 0) {
    s.classRecs = static_cast<ClassVarRecord *>(
        pool_block(s.pool2, sizeof(ClassVarRecord) * static_cast<size_t>(s.nClassVars), KAV_POOL_BLOCK_ZERO));
  }
  const size_t nEff = static_cast<size_t>(s.nEffects > 0 ? s.nEffects : 1);
  const size_t nVars = static_cast<size_t>(s.nModelVars);
  s.effectNames = static_cast<uint8_t *>(pool_block(s.pool, 258 * nEff, KAV_POOL_BLOCK_ZERO));
  for (size_t e = 0; e < nEff; ++e) std::memset(s.effectNames + 258 * e + 2, ' ', 256);
  s.effectNameLen = static_cast<int32_t *>(pool_block(s.pool2, sizeof(int32_t) * nEff, KAV_POOL_BLOCK_ZERO));
  auto *crossCounts = static_cast<int32_t *>(pool_block(s.pool2, sizeof(int32_t) * nVars, KAV_POOL_BLOCK_ZERO));
  auto *nestFlags = static_cast<int32_t *>(pool_block(s.pool2, sizeof(int32_t) * nVars, KAV_POOL_BLOCK_ZERO));
  s.maxClassPerEffect = 0;
  s.effectRecs = static_cast<EffectRecord *>(pool_block(s.pool2, sizeof(EffectRecord) * nEff, KAV_POOL_BLOCK_ZERO));

  bool inParens = false, afterStar = false, first = true;
  int32_t index = 0;
  for (int32_t k = 0; k < s.nEffectTerms; ++k) {
    const Token t = token_at(s, k);
    if (t.punctuation == '(') { inParens = true; continue; }
    if (t.punctuation == ')') { inParens = false; continue; }
    if (t.punctuation == '*') { afterStar = true; continue; }
    int32_t m = -1;
    for (int32_t j = 0; j < s.nModelVars && m < 0; ++j)
      if (names_equal(s.modelVarNames[j], t.text, t.length)) m = j;
    if (!(afterStar || inParens || first) && index + 1 < s.nEffectRecs) {
      build_one_effect(s, &s.effectRecs[index], index, crossCounts, nestFlags);
      ++index;
    }
    first = false;
    if (m >= 0) {
      if (inParens) nestFlags[m] = 1;
      else ++crossCounts[m];
    }
    afterStar = false;
  }
  if (s.nEffectRecs > 0) build_one_effect(s, &s.effectRecs[index], index, crossCounts, nestFlags);
  service::pool_free(s.pool2, crossCounts);
  service::pool_free(s.pool2, nestFlags);
  return 0;
}

}  // namespace kav
