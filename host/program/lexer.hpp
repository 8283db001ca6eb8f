// The tokens of a step's statements, as the parser reads them.
//
// Keywords are not reserved: every name token carries the keyword it spells
// (0 when none), and the parser decides from the context whether it is a
// keyword there.  The keyword texts come from the module's grammar
// descriptor, so the host and the grammar cannot disagree on a spelling.
// The parser knows the terminal numbers of its keywords by meaning; they are
// checked by text against the descriptor's keyword list before the first
// step is parsed (parser_terminals_match).  Constants are converted here:
// numbers to doubles, date, time and datetime constants to days or seconds
// since 1 January 1960.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/names.hpp"
#include "kavpools/kavpools.h"

namespace kav::program {

// Terminal numbers the host knows by meaning: the token classes, which
// lead the descriptor's keyword list, and its end marker.
enum Tok : int16_t {
  TK_ENDJB = 1, TK_NAMEX = 2, TK_QS = 3, TK_INT = 4, TK_NBR = 5, TK_COMPOUND = 6, TK_FMT = 7,
  TK_DATE = 8, TK_TIME = 9, TK_DATETIME = 10, TK_MISSING = 11, TK_VLITERAL = 12,
  TK_END = 80,           // end of the text
  TK_ERROR = -1,         // a malformed token; text holds the reason
};

// Every keyword and punctuation symbol of the descriptor, by text.
struct KeywordIndex {
  struct Entry {
    char text[16];       // upper case, without the alternate marker; NUL-terminated
    uint8_t length;      // bytes of text
    int16_t terminal;    // the terminal the text is written as
    int16_t primary;     // the keyword it stands for (== terminal unless an alternate)
    uint8_t kind;        // terminal kind from the descriptor
  };
  Entry entries[80];     // one per terminal that is not a token class or the end marker
  int32_t count;         // entries in use
  int32_t built;         // 1 once filled from a descriptor
};

// Fills index from the descriptor's keyword list; false when the list is malformed.
bool build_keyword_index(const KavGrammarDescriptor &grammar, KeywordIndex *index);

// The terminal of a keyword or punctuation text (upper case), 0 when none.
int16_t find_keyword(const KeywordIndex &index, std::string_view upper_text);
// The text of terminal t as the user writes it ("COVB", "(").
std::string terminal_text(const KeywordIndex &index, int16_t terminal);

struct Token {
  int16_t terminal = 0;    // token class, punctuation terminal, TK_ENDJB, TK_END or TK_ERROR
  int16_t keyword = 0;     // names: the primary keyword this name spells, 0 when none
  std::string text;        // as written (names), contents (strings, name literals), reason (errors)
  double value = 0;        // numbers and constants
  int line = 0;            // program line, from 1
  int column = 0;          // column in that line, from 1
  size_t offset = 0;       // byte offset in the step text
  size_t end = 0;          // offset after the token
};

// Splits text into tokens ending with TK_END.  first_line is the program
// line of the text's first line.  Comment statements (* ... ;) and
// comments (/* ... */) are skipped.
std::vector<Token> tokenize(std::string_view text, int first_line, const KeywordIndex &keywords);

// The quoted string whose opening quote (' or ") is text[at]: its contents,
// a doubled quote standing for one, and the offset after its closing quote
// (text.size() when it has none, closed false).
struct QuotedString {
  std::string contents;
  size_t end = 0;
  bool closed = false;
};
QuotedString scan_quoted(std::string_view text, size_t at);

// Days since 1 January 1960 of a date text "01jan2020" (two-digit years
// 40..99 are 1940..1999, 00..39 are 2000..2039); false when malformed.
bool parse_date(std::string_view text, double *days);
// Seconds since midnight of "hh:mm[:ss[.fff]]".
bool parse_time(std::string_view text, double *seconds);
// Seconds since 1 January 1960 00:00 of "01jan2020:10:30:00".
bool parse_datetime(std::string_view text, double *seconds);

using host::upper;  // names compare in upper case

}  // namespace kav::program
