// The POOLSTATS statement language as the host's parser receives it.
//
// The module owns the grammar: a keyword list of the 80 terminal symbols and
// 188 productions, plus tables derived from them, all static data.  Each step
// gets a fresh copy of the 328-byte descriptor pointing at those tables; the
// host's parser reads the keyword list from it to recognise keywords and
// fills the procedure context record with the parse result.  Name lists of
// that result are read back with kav_name_list_item.
#pragma once

#include <cstdint>

#include "kavpools/kavpools.h"

namespace kav::syntax {

// Terminal numbers: a terminal's position in the keyword list plus 1.
enum Terminal : int16_t {
  T_ENDJB = 1, T_NAMEX, T_QS, T_INT, T_NBR, T_COMPOUND, T_FMT, T_DATE, T_TIME, T_DATETIME,
  T_MISSING, T_VLITERAL, T_CATNAME, T_KAVDS, T_RESERVED1, T_RESERVED2, T_RESERVED3, T_RESERVED4,
  T_RESERVED5,
  T_LPAREN, T_RPAREN, T_STAR, T_PLUS, T_COMMA, T_MINUS, T_SLASH, T_COLON, T_EQUALS,
  T_ALPHA, T_ALT, T_BCOV, T_BY, T_CHAR, T_CHARACTER, T_CLASS, T_CLASSES, T_CLASSVAL, T_CLASSVAR,
  T_COV, T_COVB, T_DATA, T_DESCENDING, T_EDF, T_EFFECTVAR, T_FULL, T_GLOGIT, T_INVERSE, T_LEVEL,
  T_LINK, T_LOGIT, T_MLOGIT, T_MODELEFFECT, T_MODELEFFECTS, T_MU0, T_MULT, T_MULTIVARIATE, T_NONE,
  T_NOTSORTED, T_NUMERIC, T_PARMINFO, T_PARMS, T_POOLSTATS, T_ROWCOL, T_STACKING, T_STDERR, T_TCOV,
  T_TEST, T_THETA0, T_TO, T_VAR, T_VARS, T_WCOV, T_XPXI, T_ALL_, T_CHARACTER_, T_CHAR_, T_NUMERIC_,
  T_LBRACE, T_RBRACE, T_END,
};
constexpr int kTerminalCount = 80;       // terminals 1 .. 80
constexpr int kTokenClassCount = 19;     // terminals 1 .. 19 are token classes
constexpr int kFirstNonterminal = 81;
constexpr int kNonterminalCount = 92;    // nonterminals 81 .. 172
constexpr int kProductionCount = 188;

// Kinds of terminal in the table at descriptor offset 96.
enum TerminalKind : uint8_t {
  KIND_TOKEN_CLASS = 1,   // a class of token (names, numbers, strings, ...)
  KIND_PUNCTUATION = 2,   // one character
  KIND_KEYWORD = 3,       // a keyword in its main form
  KIND_ALTERNATE = 4,     // another spelling of a keyword (see primary_terminals)
  KIND_BRACE = 5,         // "{" and "}"
  KIND_END = 6,           // the end marker
};

// Fills d with the descriptor of the statement language: the template's
// fixed fields and the table pointers.  Writes all 328 bytes.
void fill_grammar_descriptor(KavGrammarDescriptor *d);

// A fresh descriptor from the task pool (flags KAV_POOL_MAY_FAIL); ends the step with
// 1016 when the pool has no memory for it.
KavGrammarDescriptor *build_grammar_descriptor();

// Has the host parse the step's statements into the procedure context
// record, creating the descriptor's parser objects first when they are
// missing (message 54 of set 129 and end 1012 when one cannot be made).
// Returns what the host's parse_statements returned.
int32_t parse_step_statements(KavGrammarDescriptor *d);

}  // namespace kav::syntax
