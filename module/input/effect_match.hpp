/*
** effect_match.hpp -- helpers shared by the readers that identify a row's
** parameter through an effect text and its CLASS levels.
**
** The entry points themselves (parse_effect_text, find_parameter,
** find_response) are declared with every other routine in
** module/procedure.hpp; this header adds the scratch space they need and the
** level look-up that the table writers and the level pre-pass share.
*/
#pragma once

#include <cstdint>
#include <string_view>

#include "module/syntax/proc_state.hpp"

namespace kav {

/* The most continuous occurrences one 256-character text can hold: every
** token takes at least one character and one separator. */
inline constexpr int32_t kMaxTextTokens = 128;

/* Scratch for parse_effect_text from pool2: occurrence counters and the three
** lists (the continuous list has room for kMaxTextTokens repeats, so x*x*x...
** never runs past its end).  Release with release_parsed_effect. */
ParsedEffect make_parsed_effect(ProcState &s);
void release_parsed_effect(ProcState &s, ParsedEffect &effect);

/* True when CLASS variable c keeps numeric levels in this run: a numeric
** variable read in its own column (CLASSVAR=FULL).  Levels collected from
** Level or ClassVal columns are texts whatever the variable's type. */
bool levels_are_numeric(const ProcState &s, int32_t c);

/* A bound value of width bytes without the blanks on either side (formatted
** numbers come right-aligned). */
std::string_view trimmed_value(const char *text, int32_t width);

/* The index of the first level of CLASS variable c that matches a row value:
** numerically within the relative tolerance of the level for numeric levels,
** by its whole trimmed text (kValueWidth bytes bound) for text levels.  -1
** when none matches. */
int32_t match_level(const ProcState &s, int32_t c, double number, const char *text);

/* The index of the effect record whose lists equal the parsed ones, or -1. */
int32_t find_effect(const ProcState &s, const ParsedEffect &effect);

/* True when a blank-padded text is the name "Intercept" (whole: "Intercept2"
** and "Intercept*x" are other names). */
bool names_intercept(const char *text, int32_t width);

/* The level combinations of an effect: its CLASS positions are the nested
** variables, then the crossed ones, and parameter j of the effect takes the
** levels of combination j with the last position varying fastest.
** effect_class_at gives the CLASS index of position pos, effect_level the
** level index of that position in combination j. */
int32_t effect_class_at(const EffectRecord &r, int32_t pos);
int32_t effect_level(const ProcState &s, const EffectRecord &r, int32_t j, int32_t pos);

}  // namespace kav

namespace kav {

/* Sets the CLASS-variable columns of the output row to the levels of
** parameter j of effect r (numeric columns to the level value, character
** columns to the level text); every other CLASS column is reset first
** (numeric to missing, character to blanks). */
void set_level_columns(ProcState &s, const EffectRecord &r, int32_t j);

}  // namespace kav
