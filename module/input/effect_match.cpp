/*
** effect_match.cpp -- from a row's parameter text to a parameter index.
**
** Modeling programs write a parameter as an effect text ("a*b", "b(a)",
** "Intercept") plus the CLASS levels of the row.  A text is parsed into the
** same counts and lists as an effect record, so that a*b, b*a and "b a" all
** find the effect built from a*b; the row's levels then pick the parameter
** inside the effect, and find_response the row's response level.
**
** Everything is a linear search: over model variables, effects, levels and
** response levels.  The lists are short (a model has tens of effects and a
** CLASS variable tens of levels), so no index is kept.
*/
#include <cmath>
#include <cstring>

#include "module/input/effect_match.hpp"
#include "module/procedure.hpp"
#include "module/shell/host.hpp"

namespace kav {
namespace {

/* Relative tolerance of numeric level matching (the double 0x3DDE848000000004). */
constexpr double kLevelTolerance = 1.110223024625157e-10;

int32_t find_model_variable(const ProcState &s, const char *text, int32_t length) {
  for (int32_t i = 0; i < s.nModelVars; ++i)
    if (names_equal(s.modelVarNames[i], text, length)) return i;
  return -1;
}

bool same_list(const int32_t *a, const int32_t *b, int32_t n) {
  return n == 0 || std::memcmp(a, b, sizeof(int32_t) * static_cast<size_t>(n)) == 0;
}

bool numeric_match(double g, double o) {
  const double limit = std::fabs(o) > 1.0 ? kLevelTolerance * std::fabs(o) : kLevelTolerance;
  return std::fabs(g - o) <= limit;
}

}  // namespace

ParsedEffect make_parsed_effect(ProcState &s) {
  const size_t n = static_cast<size_t>(s.nModelVars);
  auto *block = static_cast<int32_t *>(pool_block(s.pool2, sizeof(int32_t) * (4 * n + kMaxTextTokens), KAV_POOL_BLOCK_ZERO));
  ParsedEffect e{};
  e.counts = block;
  e.cross = block + 2 * n;
  e.nest = block + 3 * n;
  e.cont = block + 4 * n;
  return e;
}

void release_parsed_effect(ProcState &s, ParsedEffect &effect) {
  if (effect.counts) service::pool_free(s.pool2, effect.counts);
  effect = ParsedEffect{};
}

bool levels_are_numeric(const ProcState &s, int32_t c) { return s.classVarMode == kClassVarFull && s.classIsNumeric[c] != 0; }

bool names_intercept(const char *text, int32_t width) {
  return trimmed_length(text, width) == 9 && service::text_compare(text, "Intercept", 9) == 0;
}

int32_t effect_class_at(const EffectRecord &r, int32_t pos) {
  return pos < r.nNest ? r.nestList[pos] : r.crossList[pos - r.nNest];
}

int32_t effect_level(const ProcState &s, const EffectRecord &r, int32_t j, int32_t pos) {
  int32_t stride = 1;
  for (int32_t k = r.nClassTotal - 1; k > pos; --k) stride *= s.classRecs[effect_class_at(r, k)].nLevels;
  return (j / stride) % s.classRecs[effect_class_at(r, pos)].nLevels;
}

int32_t parse_effect_text(ProcState &s, const char *text, ParsedEffect *out) {
  const int32_t length = trimmed_length(text, 256);
  if (length == 0) return 1;
  const int32_t n = s.nModelVars;
  int32_t *occurrences = out->counts;
  int32_t *nested = out->counts + n;
  std::memset(out->counts, 0, sizeof(int32_t) * 2 * static_cast<size_t>(n));
  bool nestedMode = false, anyToken = false;
  int32_t contTotal = 0;
  for (int32_t at = 0; at < length;) {
    if (is_effect_separator(text[at])) {
      if (text[at] == '(') nestedMode = true;  // ')' does not switch back
      ++at;
      continue;
    }
    int32_t end = at;
    while (end < length && !is_effect_separator(text[end])) ++end;
    const int32_t i = find_model_variable(s, text + at, end - at);
    if (i < 0) return 1;
    anyToken = true;
    if (nestedMode) {
      nested[i] = 1;
    } else {
      ++occurrences[i];
      if (s.modelVarClassIdx[i] < 0) ++contTotal;
    }
    at = end;
  }
  if (!anyToken || contTotal > kMaxTextTokens) return 1;

  out->nCont = out->nCross = out->nNest = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t classIdx = s.modelVarClassIdx[i];
    if (occurrences[i] > 0) {
      if (classIdx >= 0) out->cross[out->nCross++] = classIdx;
      else
        for (int32_t r = 0; r < occurrences[i]; ++r) out->cont[out->nCont++] = s.modelVarContIdx[i];
    }
    if (nested[i]) {
      if (classIdx < 0) return 1;
      out->nest[out->nNest++] = classIdx;
    }
  }
  return 0;
}

int32_t find_effect(const ProcState &s, const ParsedEffect &p) {
  for (int32_t e = 0; e < s.nEffectRecs; ++e) {
    const EffectRecord &r = s.effectRecs[e];
    if (r.nCross == p.nCross && r.nCont == p.nCont && r.nNest == p.nNest && same_list(r.crossList, p.cross, p.nCross) &&
        same_list(r.contList, p.cont, p.nCont) && same_list(r.nestList, p.nest, p.nNest))
      return e;
  }
  return -1;
}

std::string_view trimmed_value(const char *text, int32_t width) {
  int32_t lead = 0;
  while (lead < width && text[lead] == ' ') ++lead;
  return {text + lead, static_cast<size_t>(trimmed_length(text + lead, width - lead))};
}

int32_t match_level(const ProcState &s, int32_t c, double number, const char *text) {
  const ClassVarRecord &rec = s.classRecs[c];
  if (levels_are_numeric(s, c)) {
    if (is_missing(number)) return -1;
    for (int32_t h = 0; h < rec.nLevels; ++h)
      if (numeric_match(number, rec.levels[h].value)) return h;
    return -1;
  }
  const std::string_view value = trimmed_value(text, kValueWidth);
  for (int32_t h = 0; h < rec.nLevels; ++h) {
    const LevelEntry &level = rec.levels[h];
    if (std::string_view(level.text, static_cast<size_t>(level.length)) == value) return h;
  }
  return -1;
}

int32_t find_parameter(ProcState &s, const ParsedEffect &effect, bool positional) {
  const int32_t e = find_effect(s, effect);
  if (e < 0) return -1;
  const EffectRecord &r = s.effectRecs[e];
  /* Levels are matched even when the effect has one parameter: a row of a
  ** level that imputation 1 did not have belongs to no parameter. */
  if (r.nClassTotal == 0) return r.firstParm;
  int32_t result = r.firstParm, factor = 1;
  /* The crossed variables vary fastest, the last of each list fastest of all. */
  auto visit = [&](const int32_t *list, int32_t n, int32_t columnBase) {
    for (int32_t k = n - 1; k >= 0; --k) {
      const int32_t c = list[k];
      const int32_t column = positional ? columnBase + k : c;
      const int32_t h = match_level(s, c, positional ? missing_value() : s.classNumValues[c], s.classFmtValues[column]);
      if (h < 0) return false;
      result += factor * h;
      factor *= s.classRecs[c].nLevels;
    }
    return true;
  };
  if (!visit(r.crossList, r.nCross, 0)) return -1;
  if (!visit(r.nestList, r.nNest, r.nCross)) return -1;
  return result;
}

int32_t find_response(ProcState &s) {
  /* Whole values: "BC" is not the level "B". */
  const std::string_view value = trimmed_value(s.respValue, kValueWidth);
  const auto length = static_cast<int32_t>(value.size());
  for (int32_t r = 0; r < s.nResp; ++r)
    if (names_equal(s.respNames[r], value.data(), length)) return r;
  service::fail(368, {service::Insert(value)}, KAV_END_INVALID_INPUT);
}

}  // namespace kav
