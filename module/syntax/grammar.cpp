// The grammar tables of the POOLSTATS statements and the module's side of
// parsing.
//
// The language is written below once, as 188 productions in the order of
// their text, one alternative each, with the semantic action codes (negative)
// between the symbols.  Everything else the descriptor points to is derived
// from that list at compile time: the packed right-hand sides (each record
// its length, then its entries in reverse order of the text), the left-hand
// sides, the first production and the number of productions of each
// nonterminal, FIRST sets, which nonterminals derive the empty text, and the
// shortest sentence of each nonterminal (which also gives the construct
// texts at offset 120).  The keyword list is the 80 terminals in terminal
// order; a trailing "$" marks another spelling of a keyword.
#include "module/syntax/grammar.hpp"

#include <array>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "module/shell/host.hpp"

namespace kav::syntax {
namespace {

// ---------------------------------------------------------------- symbols

enum Nonterminal : int16_t {
  // The values run without gaps from kFirstNonterminal, directly after the terminals, so one
  // int16_t can hold a terminal, a nonterminal or (when negative) an action. The order here is
  // also the order in which kProductions must list its groups, so a nonterminal added or moved
  // here has to be added or moved there as well.
  N_START = kFirstNonterminal, N_STMT_LINE, N_STATEMENT, N_LABEL, N_PROC_STMT, N_PROC_OPTIONS,
  N_PROC_OPTION, N_DATA_OPTION, N_PARMS_OPTION, N_PARMS_PAREN, N_PARMS_OPTS, N_PARMS_OPT,
  N_CLASSVAR_OPTION, N_CLASSVAR_VALUE, N_LINK_OPTION, N_LINK_VALUE, N_COVB_OPTION, N_COVB_KW,
  N_XPXI_OPTION, N_XPXI_KW, N_EFFECTVARS, N_EFFECTVAR, N_EFFECTVAR_VALUE, N_PARMINFO_OPTION,
  N_MULT_KW, N_ALPHA_OPTION, N_EDF_OPTION, N_THETA0_OPTION, N_THETA0_KW, N_NUMBER, N_SIGNED_NUMBER,
  N_NUMBER_LIST, N_NUMBER_ITEMS, N_NUMBER_ITEM, N_RANGE_PART, N_RANGE, N_BY_PART, N_BY_VALUE,
  N_COMMA_OPT, N_DATASET, N_DS_NAME, N_DS_OPTIONS, N_DS_OPTION_ITEMS, N_DS_OPTION, N_DS_VALUE,
  N_DS_PAREN_LIST, N_DS_PAIRS, N_DS_PAIR, N_NAME, N_BY_STMT, N_BY_ITEMS, N_BY_ITEM, N_DESC_OPT,
  N_NOTSORTED_OPT, N_VARIABLE_ITEM, N_VAR_SUFFIX, N_CHAR_KW, N_CLASS_STMT, N_CLASS_KW, N_VAR_STMT,
  N_VAR_KW, N_NAME_LIST, N_NAME_ITEM, N_NAME_RANGE_OPT, N_NAME_RANGE, N_STDERR_STMT, N_VAR_ITEMS,
  N_EFFECTS_STMT, N_EFFECTS_KW, N_EFFECTS, N_EFFECT, N_CROSS_TERMS, N_NEST_OPT, N_NEST, N_NEST_NAMES,
  N_TEST_STMT, N_EQUATIONS, N_EQUATION, N_EQ_TAIL, N_EXPRESSION, N_SIGN_OPT, N_MORE_TERMS, N_TERM,
  N_COEF_OPT, N_COEF_LIST, N_COEFS, N_COEF, N_PLUS_OPT, N_MINUS_OPT, N_TEST_OPTS, N_TEST_OPTIONS,
  N_TEST_OPTION, N_END_OF_NONTERMINALS
};
// N_END_OF_NONTERMINALS is one past the last real nonterminal, so the difference is the count that
// the per-nonterminal loops below run to.
static_assert(N_END_OF_NONTERMINALS - kFirstNonterminal == kNonterminalCount);

// Semantic actions: what the parser records at that point of a production.
enum Action : int16_t {
  // Codes start at -1 and leave no 0, so the sign alone separates an action from a symbol. They
  // are copied unchanged into the packed right-hand sides, so renumbering one changes what the
  // table says to its reader. Two alternatives may share a code: LOGIT has its own, but GLOGIT and
  // MLOGIT both give A_LINK_GLOGIT.
  A_LABEL = -1, A_PROC = -2, A_DATA = -3, A_PARMS = -4, A_CLASSVAR_FULL = -5,
  A_CLASSVAR_LEVEL = -6, A_CLASSVAR_CLASSVAL = -7, A_LINK_NONE = -8, A_LINK_LOGIT = -9,
  A_LINK_GLOGIT = -10, A_COVB = -11, A_XPXI = -12, A_EFFECTVAR_STACKING = -13,
  A_EFFECTVAR_ROWCOL = -14, A_PARMINFO = -15, A_WCOV = -16, A_BCOV = -17, A_TCOV = -18,
  A_MULT = -19, A_ALPHA = -20, A_EDF = -21, A_THETA0 = -22, A_INTEGER = -23, A_DECIMAL = -24,
  A_DATE = -25, A_TIME = -26, A_DATETIME = -27, A_NEGATE = -28, A_NUMBER_ITEM = -29,
  A_RANGE = -30, A_RANGE_STEP = -31, A_RANGE_ALT = -32, A_RANGE_NAME = -33, A_DS_NAME = -34,
  A_DS_TWO_LEVEL = -35, A_DS_PATH = -36, A_DS_FORMAT_FORM = -37, A_DS_OPTION = -38, A_BY = -39,
  A_BY_NOTSORTED = -40, A_BY_DESCENDING = -41, A_ITEM_NUMERIC = -42, A_ITEM_CHARACTER = -43,
  A_ITEM_ALL = -44, A_ITEM_NAME = -45, A_ITEM_RANGE = -46, A_ITEM_POSITIONAL = -47,
  A_ITEM_POSITIONAL_NUMERIC = -48, A_ITEM_POSITIONAL_CHARACTER = -49, A_ITEM_PREFIX = -50,
  A_CLASS = -51, A_VAR = -52, A_LIST_NAME = -53, A_LIST_RANGE = -54, A_STDERR = -55,
  A_EFFECTS = -56, A_EFFECT_NAME = -57, A_EFFECT_STAR = -58, A_EFFECT_OPEN = -59,
  A_EFFECT_CLOSE = -60, A_TEST = -61, A_END_EQUATION = -62, A_EQUALS = -63, A_MINUS = -64,
  A_TERM = -65, A_CONSTANT = -66, A_TERM_COEFFICIENT = -67, A_COEFFICIENT = -68,
  A_COEFFICIENT_MINUS = -69, A_TEST_WCOV = -70, A_TEST_BCOV = -71, A_TEST_TCOV = -72,
  A_TEST_MULT = -73,
};

// ---------------------------------------------------------------- keywords

constexpr std::array<std::string_view, kTerminalCount> kKeywordTexts = {
    "ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT", "DATE", "TIME", "DATETIME",
    "MISSING", "VLITERAL", "CATNAME", "KAVDS", "RESERVED1", "RESERVED2", "RESERVED3",
    "RESERVED4", "RESERVED5",
    "(", ")", "*", "+", ",", "-", "/", ":", "=",
    "ALPHA", "ALT", "BCOV", "BY", "CHAR", "CHARACTER", "CLASS", "CLASSES$", "CLASSVAL",
    "CLASSVAR", "COV$", "COVB", "DATA", "DESCENDING", "EDF", "EFFECTVAR", "FULL", "GLOGIT",
    "INVERSE$", "LEVEL", "LINK", "LOGIT", "MLOGIT$", "MODELEFFECT$", "MODELEFFECTS", "MU0$",
    "MULT", "MULTIVARIATE$", "NONE", "NOTSORTED", "NUMERIC", "PARMINFO", "PARMS", "POOLSTATS",
    "ROWCOL", "STACKING", "STDERR", "TCOV", "TEST", "THETA0", "TO", "VAR", "VARS$", "WCOV",
    "XPXI", "_ALL_", "_CHARACTER_", "_CHAR_", "_NUMERIC_",
    "{", "}", "$$$"};

// The keyword each alternate spelling stands for.
constexpr int16_t primary_of(int16_t t) {
  // These eight cases match the eight keyword texts that end in a single "$"; the two have to be
  // changed together, and a new spelling also needs its own production. CHAR and CHARACTER are not
  // paired here: each is its own primary, and N_CHAR_KW accepts either.
  switch (t) {
    case T_CLASSES: return T_CLASS;
    case T_COV: return T_COVB;
    case T_INVERSE: return T_XPXI;
    case T_MLOGIT: return T_GLOGIT;
    case T_MODELEFFECT: return T_MODELEFFECTS;
    case T_MU0: return T_THETA0;
    case T_MULTIVARIATE: return T_MULT;
    case T_VARS: return T_VAR;
    default: return t;
  }
}

// The tests depend on the terminal order: token classes first, then punctuation up to T_EQUALS,
// then the words, with the braces and T_END at the end. Those last three must be picked out before
// the final line, because primary_of returns them unchanged and they would otherwise count as
// keywords.
constexpr uint8_t kind_of(int16_t t) {
  if (t <= kTokenClassCount) return KIND_TOKEN_CLASS;
  if (t <= T_EQUALS) return KIND_PUNCTUATION;
  if (t == T_LBRACE || t == T_RBRACE) return KIND_BRACE;
  if (t == T_END) return KIND_END;
  return primary_of(t) == t ? KIND_KEYWORD : KIND_ALTERNATE;
}

// The exact size of the packed list: 80 length bytes, 430 characters and 2 closing zeros make 512.
// Changing the length of a keyword text therefore means changing this number too.
constexpr size_t kKeywordListBytes = 512;

// The arrays are indexed by terminal number minus 1, except list, which is indexed by byte. The
// values in terminals and primaries are the 1-based terminal numbers themselves. Where an array is
// longer than the 80 terminals, the rest stays 0.
struct KeywordTables {
  std::array<uint8_t, kKeywordListBytes> list{};
  std::array<int16_t, kTerminalCount> offsets{};
  std::array<int16_t, kTerminalCount> terminals{};
  std::array<uint8_t, 96> kinds{};
  std::array<uint8_t, 192> primaries{};
};

// Packs the texts one after another as a length byte followed by the characters, and notes where
// each length byte lies. ENDJB takes bytes 0 to 5, so NAMEX has offset 6, and QS, after five more
// characters, has offset 12.
constexpr KeywordTables make_keyword_tables() {
  KeywordTables k;
  size_t at = 0;
  for (int i = 0; i < kTerminalCount; ++i) {
    std::string_view text = kKeywordTexts[static_cast<size_t>(i)];
    k.offsets[static_cast<size_t>(i)] = static_cast<int16_t>(at);
    k.terminals[static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
    // The length includes a trailing "$", so the marker of an alternate spelling stays in the
    // list: "COV$" is stored with length 4.
    k.list[at++] = static_cast<uint8_t>(text.size());
    for (char c : text) k.list[at++] = static_cast<uint8_t>(c);
    k.kinds[static_cast<size_t>(i)] = kind_of(static_cast<int16_t>(i + 1));
    k.primaries[static_cast<size_t>(i)] = static_cast<uint8_t>(primary_of(static_cast<int16_t>(i + 1)));
  }
  // A throw reached during constant evaluation is a compile error, so this costs nothing at run
  // time. The test is for equality, so a list that is too short is refused as well as one that is
  // too long.
  if (at + 2 != kKeywordListBytes) throw "the keyword list must fill 512 bytes";  // compile-time check
  return k;  // the two closing zero bytes are already 0
}

constexpr KeywordTables kKeywords = make_keyword_tables();

// -------------------------------------------------------------- productions

constexpr int kMaxRhs = 8;  // the longest right-hand side, symbols and actions together

// One alternative as written in the source, before packing. Entries past length are 0, which is
// neither a symbol nor an action, so loops have to stop at length.
struct Production {
  int16_t lhs;                  // nonterminal 81 .. 172
  int16_t length;               // entries used in rhs
  int16_t rhs[kMaxRhs];         // symbols (positive) and actions (negative), in text order
};

// Copies the list in text order and counts it. More than kMaxRhs entries would write past rhs,
// which is not allowed in a constant expression, so kProductions would fail to compile rather than
// be cut off.
constexpr Production P(int16_t lhs, std::initializer_list<int16_t> rhs) {
  Production p{lhs, 0, {}};
  for (int16_t s : rhs) p.rhs[p.length++] = s;
  return p;
}

// The language, grouped by left-hand side in nonterminal order.
constexpr Production kProductions[] = {
    P(N_START, {N_STMT_LINE, T_END}),
    P(N_STMT_LINE, {N_STATEMENT, T_ENDJB}),
    P(N_STATEMENT, {N_PROC_STMT}),
    P(N_STATEMENT, {N_BY_STMT}),
    P(N_STATEMENT, {N_CLASS_STMT}),
    P(N_STATEMENT, {N_VAR_STMT}),
    P(N_STATEMENT, {N_STDERR_STMT}),
    P(N_STATEMENT, {N_EFFECTS_STMT}),
    P(N_STATEMENT, {N_TEST_STMT}),
    P(N_STATEMENT, {N_LABEL, N_TEST_STMT}),
    P(N_LABEL, {N_NAME, T_COLON, A_LABEL}),
    // PROC POOLSTATS options
    P(N_PROC_STMT, {T_POOLSTATS, A_PROC, N_PROC_OPTIONS}),
    P(N_PROC_OPTIONS, {}),
    P(N_PROC_OPTIONS, {N_PROC_OPTION, N_PROC_OPTIONS}),
    P(N_PROC_OPTION, {N_DATA_OPTION}),
    P(N_PROC_OPTION, {N_PARMS_OPTION}),
    P(N_PROC_OPTION, {N_COVB_OPTION}),
    P(N_PROC_OPTION, {N_XPXI_OPTION}),
    P(N_PROC_OPTION, {N_PARMINFO_OPTION}),
    P(N_PROC_OPTION, {T_WCOV, A_WCOV}),
    P(N_PROC_OPTION, {T_BCOV, A_BCOV}),
    P(N_PROC_OPTION, {T_TCOV, A_TCOV}),
    P(N_PROC_OPTION, {N_MULT_KW, A_MULT}),
    P(N_PROC_OPTION, {N_ALPHA_OPTION}),
    P(N_PROC_OPTION, {N_EDF_OPTION}),
    P(N_PROC_OPTION, {N_THETA0_OPTION}),
    P(N_DATA_OPTION, {T_DATA, T_EQUALS, N_DATASET, A_DATA}),
    P(N_PARMS_OPTION, {T_PARMS, N_PARMS_PAREN, T_EQUALS, N_DATASET, A_PARMS}),
    P(N_PARMS_PAREN, {}),
    P(N_PARMS_PAREN, {T_LPAREN, N_PARMS_OPTS, T_RPAREN}),
    P(N_PARMS_OPTS, {N_PARMS_OPT}),
    P(N_PARMS_OPTS, {N_PARMS_OPT, N_PARMS_OPTS}),
    P(N_PARMS_OPT, {N_CLASSVAR_OPTION}),
    P(N_PARMS_OPT, {N_LINK_OPTION}),
    P(N_CLASSVAR_OPTION, {T_CLASSVAR, T_EQUALS, N_CLASSVAR_VALUE}),
    P(N_CLASSVAR_VALUE, {T_FULL, A_CLASSVAR_FULL}),
    P(N_CLASSVAR_VALUE, {T_LEVEL, A_CLASSVAR_LEVEL}),
    P(N_CLASSVAR_VALUE, {T_CLASSVAL, A_CLASSVAR_CLASSVAL}),
    P(N_LINK_OPTION, {T_LINK, T_EQUALS, N_LINK_VALUE}),
    P(N_LINK_VALUE, {T_NONE, A_LINK_NONE}),
    P(N_LINK_VALUE, {T_LOGIT, A_LINK_LOGIT}),
    P(N_LINK_VALUE, {T_GLOGIT, A_LINK_GLOGIT}),
    P(N_LINK_VALUE, {T_MLOGIT, A_LINK_GLOGIT}),
    P(N_COVB_OPTION, {N_COVB_KW, N_EFFECTVARS, T_EQUALS, N_DATASET, A_COVB}),
    P(N_COVB_KW, {T_COVB}),
    P(N_COVB_KW, {T_COV}),
    P(N_XPXI_OPTION, {N_XPXI_KW, N_EFFECTVARS, T_EQUALS, N_DATASET, A_XPXI}),
    P(N_XPXI_KW, {T_XPXI}),
    P(N_XPXI_KW, {T_INVERSE}),
    P(N_EFFECTVARS, {}),
    P(N_EFFECTVARS, {N_EFFECTVAR, N_EFFECTVARS}),
    P(N_EFFECTVAR, {T_LPAREN, T_EFFECTVAR, T_EQUALS, N_EFFECTVAR_VALUE, T_RPAREN}),
    P(N_EFFECTVAR_VALUE, {T_STACKING, A_EFFECTVAR_STACKING}),
    P(N_EFFECTVAR_VALUE, {T_ROWCOL, A_EFFECTVAR_ROWCOL}),
    P(N_PARMINFO_OPTION, {T_PARMINFO, T_EQUALS, N_DATASET, A_PARMINFO}),
    P(N_MULT_KW, {T_MULT}),
    P(N_MULT_KW, {T_MULTIVARIATE}),
    P(N_ALPHA_OPTION, {T_ALPHA, T_EQUALS, N_SIGNED_NUMBER, A_ALPHA}),
    P(N_EDF_OPTION, {T_EDF, T_EQUALS, N_SIGNED_NUMBER, A_EDF}),
    P(N_THETA0_OPTION, {N_THETA0_KW, T_EQUALS, N_NUMBER_LIST, A_THETA0}),
    P(N_THETA0_KW, {T_THETA0}),
    P(N_THETA0_KW, {T_MU0}),
    // numbers and number lists
    P(N_NUMBER, {T_INT, A_INTEGER}),
    P(N_NUMBER, {T_NBR, A_DECIMAL}),
    P(N_NUMBER, {T_DATE, A_DATE}),
    P(N_NUMBER, {T_TIME, A_TIME}),
    P(N_NUMBER, {T_DATETIME, A_DATETIME}),
    P(N_SIGNED_NUMBER, {N_NUMBER}),
    P(N_SIGNED_NUMBER, {T_MINUS, N_NUMBER, A_NEGATE}),
    P(N_NUMBER_LIST, {T_LPAREN, N_NUMBER_ITEMS, T_RPAREN}),
    P(N_NUMBER_LIST, {N_NUMBER_ITEMS}),
    P(N_NUMBER_ITEMS, {N_NUMBER_ITEM}),
    P(N_NUMBER_ITEMS, {N_NUMBER_ITEM, N_NUMBER_ITEMS}),
    P(N_NUMBER_ITEM, {N_SIGNED_NUMBER, N_RANGE_PART, N_COMMA_OPT, A_NUMBER_ITEM}),
    P(N_RANGE_PART, {}),
    P(N_RANGE_PART, {N_RANGE}),
    P(N_RANGE, {T_TO, N_SIGNED_NUMBER, N_BY_PART, A_RANGE}),
    P(N_BY_PART, {}),
    P(N_BY_PART, {T_BY, N_BY_VALUE}),
    P(N_BY_VALUE, {N_SIGNED_NUMBER, A_RANGE_STEP}),
    P(N_BY_VALUE, {T_ALT, A_RANGE_ALT}),
    P(N_BY_VALUE, {N_NAME, A_RANGE_NAME}),
    P(N_COMMA_OPT, {}),
    P(N_COMMA_OPT, {T_COMMA}),
    // data-set names
    P(N_DATASET, {N_DS_NAME, N_DS_OPTIONS}),
    P(N_DS_NAME, {N_NAME, A_DS_NAME}),
    P(N_DS_NAME, {T_COMPOUND, A_DS_TWO_LEVEL}),
    P(N_DS_NAME, {T_QS, A_DS_PATH}),
    P(N_DS_NAME, {T_FMT, A_DS_FORMAT_FORM}),
    P(N_DS_OPTIONS, {}),
    P(N_DS_OPTIONS, {T_LPAREN, N_DS_OPTION_ITEMS, T_RPAREN}),
    P(N_DS_OPTION_ITEMS, {N_DS_OPTION}),
    P(N_DS_OPTION_ITEMS, {N_DS_OPTION, N_DS_OPTION_ITEMS}),
    P(N_DS_OPTION, {N_NAME, T_EQUALS, N_DS_VALUE, A_DS_OPTION}),
    P(N_DS_VALUE, {N_NAME}),
    P(N_DS_VALUE, {T_QS}),
    P(N_DS_VALUE, {T_INT}),
    P(N_DS_VALUE, {T_NBR}),
    P(N_DS_VALUE, {N_DS_PAREN_LIST}),
    P(N_DS_PAREN_LIST, {T_LPAREN, N_DS_PAIRS, T_RPAREN}),
    P(N_DS_PAIRS, {N_DS_PAIR}),
    P(N_DS_PAIRS, {N_DS_PAIR, N_DS_PAIRS}),
    P(N_DS_PAIR, {N_NAME, T_EQUALS, N_NAME}),
    P(N_NAME, {T_NAMEX}),
    P(N_NAME, {T_VLITERAL}),
    // BY
    P(N_BY_STMT, {T_BY, A_BY, N_NOTSORTED_OPT, N_BY_ITEMS}),
    P(N_BY_ITEMS, {}),
    P(N_BY_ITEMS, {N_BY_ITEM, N_BY_ITEMS}),
    P(N_BY_ITEM, {N_DESC_OPT, N_VARIABLE_ITEM, N_NOTSORTED_OPT}),
    P(N_DESC_OPT, {}),
    P(N_DESC_OPT, {T_DESCENDING, A_BY_DESCENDING}),
    P(N_NOTSORTED_OPT, {}),
    P(N_NOTSORTED_OPT, {T_NOTSORTED, A_BY_NOTSORTED}),
    // variable items
    P(N_VARIABLE_ITEM, {T_NUMERIC_, A_ITEM_NUMERIC}),
    P(N_VARIABLE_ITEM, {T_CHARACTER_, A_ITEM_CHARACTER}),
    P(N_VARIABLE_ITEM, {T_CHAR_, A_ITEM_CHARACTER}),
    P(N_VARIABLE_ITEM, {T_ALL_, A_ITEM_ALL}),
    P(N_VARIABLE_ITEM, {N_NAME, N_VAR_SUFFIX}),
    P(N_VAR_SUFFIX, {A_ITEM_NAME}),
    P(N_VAR_SUFFIX, {T_MINUS, N_NAME, A_ITEM_RANGE}),
    P(N_VAR_SUFFIX, {T_MINUS, T_MINUS, N_NAME, A_ITEM_POSITIONAL}),
    P(N_VAR_SUFFIX, {T_MINUS, T_NUMERIC, T_MINUS, N_NAME, A_ITEM_POSITIONAL_NUMERIC}),
    P(N_VAR_SUFFIX, {T_MINUS, N_CHAR_KW, T_MINUS, N_NAME, A_ITEM_POSITIONAL_CHARACTER}),
    P(N_VAR_SUFFIX, {T_COLON, A_ITEM_PREFIX}),
    P(N_CHAR_KW, {T_CHARACTER}),
    P(N_CHAR_KW, {T_CHAR}),
    // CLASS, VAR, STDERR
    P(N_CLASS_STMT, {N_CLASS_KW, A_CLASS, N_NAME_LIST}),
    P(N_CLASS_KW, {T_CLASS}),
    P(N_CLASS_KW, {T_CLASSES}),
    P(N_VAR_STMT, {N_VAR_KW, A_VAR, N_NAME_LIST}),
    P(N_VAR_KW, {T_VAR}),
    P(N_VAR_KW, {T_VARS}),
    P(N_NAME_LIST, {}),
    P(N_NAME_LIST, {N_NAME_ITEM, N_NAME_LIST}),
    P(N_NAME_ITEM, {N_NAME, A_LIST_NAME, N_NAME_RANGE_OPT}),
    P(N_NAME_RANGE_OPT, {}),
    P(N_NAME_RANGE_OPT, {N_NAME_RANGE}),
    P(N_NAME_RANGE, {T_MINUS, N_NAME, A_LIST_RANGE}),
    P(N_STDERR_STMT, {T_STDERR, A_STDERR, N_VAR_ITEMS}),
    P(N_VAR_ITEMS, {}),
    P(N_VAR_ITEMS, {N_VARIABLE_ITEM, N_VAR_ITEMS}),
    // MODELEFFECTS
    P(N_EFFECTS_STMT, {N_EFFECTS_KW, A_EFFECTS, N_EFFECTS}),
    P(N_EFFECTS_KW, {T_MODELEFFECTS}),
    P(N_EFFECTS_KW, {T_MODELEFFECT}),
    P(N_EFFECTS, {N_EFFECT}),
    P(N_EFFECTS, {N_EFFECT, N_EFFECTS}),
    P(N_EFFECT, {N_NAME, A_EFFECT_NAME, N_CROSS_TERMS, N_NEST_OPT}),
    P(N_CROSS_TERMS, {}),
    P(N_CROSS_TERMS, {T_STAR, A_EFFECT_STAR, N_NAME, A_EFFECT_NAME, N_CROSS_TERMS}),
    P(N_NEST_OPT, {}),
    P(N_NEST_OPT, {N_NEST}),
    P(N_NEST, {T_LPAREN, A_EFFECT_OPEN, N_NEST_NAMES, T_RPAREN, A_EFFECT_CLOSE}),
    P(N_NEST_NAMES, {N_NAME, A_EFFECT_NAME}),
    P(N_NEST_NAMES, {N_NAME, A_EFFECT_NAME, N_NEST_NAMES}),
    // TEST
    P(N_TEST_STMT, {T_TEST, A_TEST, N_EQUATIONS, N_TEST_OPTS}),
    P(N_EQUATIONS, {N_EQUATION, A_END_EQUATION}),
    P(N_EQUATIONS, {N_EQUATION, A_END_EQUATION, T_COMMA, N_EQUATIONS}),
    P(N_EQUATION, {N_EXPRESSION, N_EQ_TAIL}),
    P(N_EQ_TAIL, {}),
    P(N_EQ_TAIL, {T_EQUALS, A_EQUALS, N_EXPRESSION, N_EQ_TAIL}),
    P(N_EXPRESSION, {N_SIGN_OPT, N_TERM, N_MORE_TERMS}),
    P(N_SIGN_OPT, {}),
    P(N_SIGN_OPT, {T_PLUS}),
    P(N_SIGN_OPT, {T_MINUS, A_MINUS}),
    P(N_MORE_TERMS, {}),
    P(N_MORE_TERMS, {T_PLUS, N_TERM, N_MORE_TERMS}),
    P(N_MORE_TERMS, {T_MINUS, A_MINUS, N_TERM, N_MORE_TERMS}),
    P(N_TERM, {N_NAME, A_TERM, N_COEF_OPT}),
    P(N_TERM, {N_NUMBER, A_CONSTANT}),
    P(N_TERM, {N_NUMBER, T_STAR, N_NAME, A_TERM_COEFFICIENT, N_COEF_OPT}),
    P(N_COEF_OPT, {}),
    P(N_COEF_OPT, {N_COEF_LIST}),
    P(N_COEF_LIST, {T_LBRACE, N_COEFS, T_RBRACE}),
    P(N_COEFS, {N_COEF}),
    P(N_COEFS, {N_COEF, N_COEFS}),
    P(N_COEF, {N_PLUS_OPT, N_MINUS_OPT, N_NUMBER, A_COEFFICIENT}),
    P(N_PLUS_OPT, {}),
    P(N_PLUS_OPT, {T_PLUS}),
    P(N_MINUS_OPT, {}),
    P(N_MINUS_OPT, {T_MINUS, A_COEFFICIENT_MINUS}),
    P(N_TEST_OPTS, {}),
    P(N_TEST_OPTS, {T_SLASH, N_TEST_OPTIONS}),
    P(N_TEST_OPTIONS, {}),
    P(N_TEST_OPTIONS, {N_TEST_OPTION, N_TEST_OPTIONS}),
    P(N_TEST_OPTION, {T_WCOV, A_TEST_WCOV}),
    P(N_TEST_OPTION, {T_BCOV, A_TEST_BCOV}),
    P(N_TEST_OPTION, {T_TCOV, A_TEST_TCOV}),
    P(N_TEST_OPTION, {N_MULT_KW, A_TEST_MULT}),
};
// Catches a production added or dropped without updating the count, which also fixes how far the
// loops below run.
static_assert(std::size(kProductions) == kProductionCount);

// Actions fail the first test and nonterminals the second. The value 0 is not a terminal either.
constexpr bool is_terminal(int16_t s) { return s > 0 && s <= kTerminalCount; }
// Valid for nonterminals only. A terminal or an action would give a negative difference, which
// turns into a huge index after the cast.
constexpr size_t nt_index(int16_t s) { return static_cast<size_t>(s - kFirstNonterminal); }

// ----------------------------------------------------------- derived tables

constexpr int kProductionRecords = 198;  // the last 10 are empty
// An upper limit, not an exact size: make_production_tables checks that the length entries, the
// symbols and actions, and the empty records fit.
constexpr int kRhsEntries = 592;         // room for every record

// rhs_start and lhs are indexed by production; first_production and production_counts by
// nonterminal, counted from 0. The alternatives of nonterminal n are the production_counts[n]
// productions starting at first_production[n], and rhs_start leads from each of them to its record
// in rhs.
struct ProductionTables {
  std::array<int16_t, kRhsEntries> rhs{};
  std::array<int16_t, 192> rhs_start{};
  std::array<int16_t, 192> lhs{};
  std::array<int16_t, 96> first_production{};
  std::array<int16_t, 112> production_counts{};
};

// Walks the productions once and packs them with a running position. Production 0, N_START with
// two symbols, fills entries 0 to 2 as 2, T_END, N_STMT_LINE, so production 1 starts at entry 3.
constexpr ProductionTables make_production_tables() {
  ProductionTables t;
  int at = 0;
  int16_t previous_lhs = 0;
  for (int p = 0; p < kProductionCount; ++p) {
    const Production &prod = kProductions[p];
    // A first number and a count can describe the alternatives of a nonterminal only if they are
    // adjacent. A stray production further down would be counted, yet lie outside the range that
    // the two values describe.
    if (prod.lhs < previous_lhs) throw "productions must be grouped by left-hand side in order";
    previous_lhs = prod.lhs;
    // The count is tested before it is raised, so only the first production of a group sets
    // first_production.
    if (t.production_counts[nt_index(prod.lhs)]++ == 0)
      t.first_production[nt_index(prod.lhs)] = static_cast<int16_t>(p);
    t.lhs[static_cast<size_t>(p)] = static_cast<int16_t>(prod.lhs - kFirstNonterminal);
    t.rhs_start[static_cast<size_t>(p)] = static_cast<int16_t>(at);
    // The length counts actions as well as symbols, since both are stored in the record.
    t.rhs[static_cast<size_t>(at++)] = prod.length;
    // Backwards, so that a parser pushing the entries onto a stack in storage order ends with the
    // first symbol of the text on top.
    for (int i = prod.length - 1; i >= 0; --i) t.rhs[static_cast<size_t>(at++)] = prod.rhs[i];
  }
  // Only the position moves, because the array already holds zeros; the step makes the size check
  // below count these records too.
  at += kProductionRecords - kProductionCount;  // the empty records: a length of 0 each
  if (at > kRhsEntries) throw "the right-hand side table is too small";
  // Without this check, a nonterminal missing from kProductions would keep first_production 0 and
  // seem to begin at the production of N_START.
  for (int n = 0; n < kNonterminalCount; ++n)
    if (t.production_counts[static_cast<size_t>(n)] == 0) throw "a nonterminal has no production";
  return t;
}

constexpr ProductionTables kTables = make_production_tables();

// FIRST sets, empty derivations and shortest sentences, by fixed-point
// iteration over the productions.
struct DerivedTables {
  // Five 16-bit words for each nonterminal, one bit for each of the 80 terminals. Terminal t is
  // bit (t - 1) % 16 of word (t - 1) / 16: BY, the 32nd, is bit 15 of word 1.
  std::array<int16_t, 608> first_sets{};
  std::array<int16_t, 96> derives_empty{};
  std::array<int16_t, 112> shortest_production{};
  std::array<int16_t, 112> shortest_lengths{};
};

// Stands for "no sentence found yet". It is the largest int16_t, so a real length compares smaller
// and replaces it.
constexpr int kUnreached = 0x7FFF;

// Returns true only if the bit was new, which is how make_derived_tables notices that another pass
// is needed. Bit 15 makes the stored word negative, but both operands widen with the same sign, so
// the test still works.
constexpr bool add_first(std::array<int16_t, 608> &sets, int16_t nt, int16_t terminal) {
  size_t word = nt_index(nt) * 5 + static_cast<size_t>((terminal - 1) / 16);
  auto bit = static_cast<int16_t>(1 << ((terminal - 1) % 16));
  if (sets[word] & bit) return false;
  sets[word] = static_cast<int16_t>(sets[word] | bit);
  return true;
}

// Repeats passes over the productions until one changes nothing, because a production may use
// nonterminals defined further down whose results are not known yet. It must end: FIRST sets only
// grow, the empty flags only go from 0 to 1, and lengths only shrink.
constexpr DerivedTables make_derived_tables() {
  DerivedTables d;
  for (auto &l : d.shortest_lengths) l = kUnreached;
  for (bool changed = true; changed;) {
    changed = false;
    for (int p = 0; p < kProductionCount; ++p) {
      const Production &prod = kProductions[p];
      // Stays true while everything before the current symbol can be empty, and only then can that
      // symbol begin the text. N_BY_ITEM therefore gets DESCENDING from N_DESC_OPT and, as that
      // may be empty, also the first terminals of N_VARIABLE_ITEM.
      bool all_empty = true;
      int length = 0;
      for (int i = 0; i < prod.length; ++i) {
        int16_t s = prod.rhs[i];
        // Actions take no input, so they neither end the empty prefix nor add to the length. A
        // production holding nothing but an action, such as the first one of N_VAR_SUFFIX,
        // therefore derives the empty text.
        if (s < 0) continue;
        if (is_terminal(s)) {
          if (all_empty) changed |= add_first(d.first_sets, prod.lhs, s);
          all_empty = false;
          length += 1;
          continue;
        }
        if (all_empty) {
          for (int16_t t = 1; t <= kTerminalCount; ++t) {
            size_t word = nt_index(s) * 5 + static_cast<size_t>((t - 1) / 16);
            if (d.first_sets[word] & (1 << ((t - 1) % 16))) changed |= add_first(d.first_sets, prod.lhs, t);
          }
          // The flag may still be 0 in an early pass for a nonterminal that can be empty. Setting
          // it later marks a change, so this production is then looked at again.
          all_empty = d.derives_empty[nt_index(s)] != 0;
        }
        int sub = d.shortest_lengths[nt_index(s)];
        // An unknown part makes the whole length unknown. A terminal after it lifts the value
        // above kUnreached, which does no harm: length is an int, and such a value still fails the
        // comparison below.
        length = (sub == kUnreached || length == kUnreached) ? kUnreached : length + sub;
      }
      if (all_empty && !d.derives_empty[nt_index(prod.lhs)]) {
        d.derives_empty[nt_index(prod.lhs)] = 1;
        changed = true;
      }
      // Being strict, this keeps the production recorded first when lengths tie, and that need not
      // be the first in the text. N_DS_NAME ends with COMPOUND: in the first pass N_NAME, defined
      // further down, has no length yet, and later its length of 1 no longer beats 1.
      if (length < d.shortest_lengths[nt_index(prod.lhs)]) {
        d.shortest_lengths[nt_index(prod.lhs)] = static_cast<int16_t>(length);
        d.shortest_production[nt_index(prod.lhs)] = static_cast<int16_t>(p);
        changed = true;
      }
    }
  }
  // Catches a nonterminal whose alternatives all lead back to themselves without end.
  // append_shortest relies on this, since it follows shortest_production without a check of its
  // own.
  for (int n = 0; n < kNonterminalCount; ++n)
    if (d.shortest_lengths[static_cast<size_t>(n)] == kUnreached) throw "a nonterminal derives no sentence";
  return d;
}

constexpr DerivedTables kDerived = make_derived_tables();

// The constructs whose shortest texts the descriptor lists at offset 120,
// written in terminal names separated by blanks ("CLASSVAR = FULL").
constexpr int16_t kConstructs[] = {
    N_DATA_OPTION, N_PARMS_OPTION, N_CLASSVAR_OPTION, N_LINK_OPTION, N_COVB_OPTION,
    N_XPXI_OPTION, N_EFFECTVAR, N_PARMINFO_OPTION, N_ALPHA_OPTION, N_EDF_OPTION,
    N_THETA0_OPTION, N_NUMBER_LIST, N_RANGE, N_DATASET, N_DS_PAREN_LIST, N_BY_STMT,
    N_BY_ITEM, N_VARIABLE_ITEM, N_CLASS_STMT, N_VAR_STMT, N_NAME_ITEM, N_STDERR_STMT,
    N_EFFECTS_STMT, N_EFFECT, N_TEST_STMT, N_COEF_LIST};
static_assert(std::size(kConstructs) == 26);

constexpr size_t kConstructBytes = 512;

// Records of a length byte followed by the text, in the order of kConstructs. Running past the
// array would stop the compile.
struct ConstructTexts {
  std::array<uint8_t, kConstructBytes> bytes{};
  size_t used = 1;  // the leading 0
};

// Expands a symbol through the shortest productions and appends the terminals it reaches from left
// to right; record is the index of the length byte. The recursion ends because a production is
// recorded only when its nonterminals already have finite lengths.
constexpr void append_shortest(int16_t symbol, ConstructTexts &c, size_t record) {
  if (is_terminal(symbol)) {
    std::string_view text = kKeywordTexts[static_cast<size_t>(symbol - 1)];
    // Removes the mark of an alternate spelling, which is not part of the word a user types.
    if (!text.empty() && text.back() == '$') text.remove_suffix(1);
    // The length byte doubles as the sign that a word was already written, so blanks stand between
    // words but not before the first.
    if (c.bytes[record] != 0) c.bytes[c.used++] = ' ';
    for (char ch : text) c.bytes[c.used++] = static_cast<uint8_t>(ch);
    // Brought up to date after each word, as the next blank depends on it. For N_DATA_OPTION, with
    // its record at byte 1, the length goes 4, 6, 15 while the text grows to "DATA = COMPOUND",
    // and the next record starts at byte 17.
    c.bytes[record] = static_cast<uint8_t>(c.used - record - 1);
    return;
  }
  const Production &prod = kProductions[kDerived.shortest_production[nt_index(symbol)]];
  // The test leaves out actions, which have no text.
  for (int i = 0; i < prod.length; ++i)
    if (prod.rhs[i] > 0) append_shortest(prod.rhs[i], c, record);
}

constexpr ConstructTexts make_construct_texts() {
  ConstructTexts c;
  for (int16_t nt : kConstructs) {
    // Reserves the length byte, still 0, before any text is added; append_shortest fills it in.
    size_t record = c.used++;
    append_shortest(nt, c, record);
  }
  return c;
}

constexpr ConstructTexts kConstructTexts = make_construct_texts();

// The fixed part of every descriptor; the table pointers are filled per copy.
constexpr KavGrammarDescriptor make_template() {
  // Fields not set below start out empty. For the parser objects and parser_default this matters,
  // since parse_step_statements creates whatever is still null.
  KavGrammarDescriptor d{};
  d.one = 1;
  d.first_nonterminal = kFirstNonterminal;
  d.n_terminals = kTerminalCount;
  d.action_length = 600;
  d.constants128[0] = 127;
  d.constants128[1] = 63;
  d.constants128[2] = 64;
  d.token_classes = kTokenClassCount;
  return d;
}

constexpr KavGrammarDescriptor kTemplate = make_template();

// Creates one parser object through the host's protected call.
void make_parser_object(KavParserObjectMaker maker, void **slot, KavTask *task) {
  // Calls the maker through call_protected and takes both a nonzero result and a null object as
  // failure. In either case a message is issued and the step is ended.
  void *object = nullptr;
  if (service::parser().call_protected(maker, &object, task, service::loader_context()) != 0 || !object) {
    service::message(54, {}, KAV_HOST_MESSAGE_SET);
    service::end_step(KAV_END_PARSER_SETUP);
  }
  *slot = object;
}

}  // namespace

// Overwrites the whole descriptor, including any parser objects it held, so it belongs before the
// first parse and not between two. The tables are constants shared by every descriptor filled
// here: the descriptor does not own them, and they must not be freed through it.
void fill_grammar_descriptor(KavGrammarDescriptor *d) {
  std::memcpy(d, &kTemplate, sizeof *d);
  d->rhs = kTables.rhs.data();
  d->rhs_start = kTables.rhs_start.data();
  d->lhs = kTables.lhs.data();
  d->first_sets = kDerived.first_sets.data();
  d->first_production = kTables.first_production.data();
  d->production_counts = kTables.production_counts.data();
  d->shortest_production = kDerived.shortest_production.data();
  d->shortest_lengths = kDerived.shortest_lengths.data();
  d->keywords = kKeywords.list.data();
  d->keyword_offsets = kKeywords.offsets.data();
  d->keyword_terminals = kKeywords.terminals.data();
  d->terminal_kinds = kKeywords.kinds.data();
  d->primary_terminals = kKeywords.primaries.data();
  d->derives_empty = kDerived.derives_empty.data();
  d->construct_texts = kConstructTexts.bytes.data();
}

// Allocates a descriptor from the current task's pool and fills it. Nothing here frees it, so its
// lifetime is that of the pool memory.
KavGrammarDescriptor *build_grammar_descriptor() {
  KavTask *task = service::task_current();
  auto *d = static_cast<KavGrammarDescriptor *>(service::pool_alloc(task->pool, sizeof(KavGrammarDescriptor),
                                                                 KAV_POOL_MAY_FAIL));
  // KAV_POOL_MAY_FAIL means a null result has to be handled here. The next line writes through d,
  // so this relies on end_step not returning.
  if (!d) service::end_step(KAV_END_NO_GRAMMAR_MEMORY);
  fill_grammar_descriptor(d);
  return d;
}

// Needs a filled descriptor and a current task whose proc already has its context. The parser
// objects are made on the first call and kept in the descriptor, so later calls with the same one
// reuse them. The result of parse_statements is passed back unchanged.
int32_t parse_step_statements(KavGrammarDescriptor *d) {
  KavTask *task = service::task_current();
  auto *context = static_cast<KavProcContext *>(task->proc->context);
  const KavParserServices &parser = service::parser();
  if (!d->parser_object_b) make_parser_object(parser.parser_obj_b, &d->parser_object_b, task);
  if (!d->parser_object_a) make_parser_object(parser.parser_obj_a, &d->parser_object_a, task);
  if (!d->parser_default) d->parser_default = service::parser().parser_default();
  // Two independent bits: debug_sem gives 1, debug_syn gives 2, and both together give 3.
  int32_t debug_flags = (context->debug_sem ? 1 : 0) + (context->debug_syn ? 2 : 0);
  return service::parser().parse_statements(d, context, debug_flags, 0, 0, 0);
}

}  // namespace kav::syntax
