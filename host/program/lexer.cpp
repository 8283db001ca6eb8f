// The step lexer: turns statement text into tokens with program positions.
//
// Names are letters, digits and underscores, not starting with a digit; a
// name directly followed by a dot and another name is one two-level token
// (COMPOUND), by a dot alone a name of format form (FMT).  Quoted strings
// take doubled quotes inside and may carry a suffix right after the closing
// quote: d (date), t (time), dt (datetime) or n (name literal).
#include "host/program/lexer.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kav::program {

// Copies the grammar's written terminals into fixed entries for find_keyword() and
// terminal_text(). False means a missing table, a terminal outside 1..80 or a text that is empty
// or too long; built is then not set here, and count tells how many entries were copied before the
// stop.
bool build_keyword_index(const KavGrammarDescriptor &grammar, KeywordIndex *index) {
  index->count = 0;
  if (!grammar.keywords || !grammar.keyword_offsets || !grammar.keyword_terminals ||
      !grammar.terminal_kinds || !grammar.primary_terminals)
    return false;
  for (int i = 0; i < grammar.n_terminals && i < 80; ++i) {
    // A record is a length byte followed by that many characters, without a terminating zero.
    const uint8_t *record = grammar.keywords + grammar.keyword_offsets[i];
    int16_t terminal = grammar.keyword_terminals[i];
    if (terminal < 1 || terminal > 80) return false;
    uint8_t kind = grammar.terminal_kinds[terminal - 1];
    if (kind == 1 || kind == 6) continue;  // token classes and the end marker are not written
    size_t length = record[0];
    // The text starts at record + 1, so record[length] is its last character. A closing '$' is not
    // part of the written word: a record of length 4 holding "MIN$" is stored as "MIN" with length
    // 3.
    if (length > 0 && record[length] == '$') --length;
    // The limit leaves room for the '\0' that terminal_text() needs when it appends the entry as a
    // C string.
    if (length == 0 || length >= sizeof index->entries[0].text) return false;
    KeywordIndex::Entry &e = index->entries[index->count++];
    std::memcpy(e.text, record + 1, length);
    e.text[length] = '\0';
    e.length = static_cast<uint8_t>(length);
    e.terminal = terminal;
    // Terminal numbers start at 1, hence the - 1 for the tables indexed by terminal. The entry
    // keeps both numbers: find_keyword() answers with primary, terminal_text() looks up terminal.
    e.primary = grammar.primary_terminals[terminal - 1];
    e.kind = kind;
  }
  index->built = 1;
  return true;
}

// Compares exactly, so the caller passes upper case, as lex_name() does. The first entry with the
// text wins, and 0 means that it is no keyword.
int16_t find_keyword(const KeywordIndex &index, std::string_view upper_text) {
  for (int i = 0; i < index.count; ++i) {
    const KeywordIndex::Entry &e = index.entries[i];
    if (upper_text == std::string_view(e.text, e.length)) return e.primary;
  }
  return 0;
}

// Words a terminal for a message. Token classes have no entry in the index, so the common ones are
// named here and whatever remains unmatched, such as numbers and dates, is called "a constant".
std::string terminal_text(const KeywordIndex &index, int16_t terminal) {
  switch (terminal) {
    case TK_ENDJB: return "';'";
    case TK_END: return "end of the step";
    case TK_NAMEX: return "a name";
    case TK_QS: return "a quoted string";
    default: break;
  }
  for (int i = 0; i < index.count; ++i)
    if (index.entries[i].terminal == terminal) return std::string("'") + index.entries[i].text + "'";
  return "a constant";
}

// ------------------------------------------------------------ date and time

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long days_from_civil(long y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the end of its year and needs no special
  // case. For 1960-01-01, y becomes 1959, era 4, yoe 359, doy 306 and doe 131427, which gives
  // 584388 + 131427 - 719468 = -3653.
  y -= m <= 2;
  // The - 399 makes the division round down for negative years; January of year 0 reaches this
  // with y = -1 and must land in era -1.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

bool leap(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int kTwoDigitYearCutoff = 40;  // 40..99 -> 19xx, 00..39 -> 20xx

// An empty text is refused, which is how the parsers below reject a missing part such as the
// minutes in "12:". The cast matters because isdigit() is undefined for negative char values.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

// text[at] must be the opening quote. The result's end is one past the closing quote, or the end
// of the text when there is none, and closed tells the two apart. The other kind of quote and line
// breaks inside are ordinary contents.
QuotedString scan_quoted(std::string_view text, size_t at) {
  const char quote = text[at];
  QuotedString q;
  size_t i = at + 1;
  while (i < text.size()) {
    if (text[i] != quote) {
      q.contents += text[i++];
    } else if (i + 1 < text.size() && text[i + 1] == quote) {
      // A doubled quote stands for one: 'a''b' gives the contents a'b, with end 6 when at is 0.
      q.contents += quote;
      i += 2;
    } else {
      q.end = i + 1;
      q.closed = true;
      return q;
    }
  }
  q.end = text.size();
  return q;
}

// Reads a day of one or two digits, a three-letter month in any case and a year of two or four
// digits, with nothing between them. The result counts days from 1 January 1960: "01JAN1960" is 0
// and "31DEC1959" is -1. *days is written only on success.
bool parse_date(std::string_view text, double *days) {
  static const char *const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  size_t i = 0;
  while (i < text.size() && i < 2 && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  // At least three characters must follow the day, so the month can be cut out below. A third
  // digit is not taken into the day: "123JAN2020" leaves "N2020" as its year and is refused there.
  if (i == 0 || text.size() < i + 3) return false;
  int day = std::atoi(std::string(text.substr(0, i)).c_str());
  std::string month = upper(text.substr(i, 3));
  std::string_view year_text = text.substr(i + 3);
  if (!all_digits(year_text) || (year_text.size() != 2 && year_text.size() != 4)) return false;
  long year = std::atol(std::string(year_text).c_str());
  // The century has to be settled before the leap year test: 40 becomes 1940, 39 becomes 2039, and
  // "29FEB00" is accepted because it means 2000.
  if (year_text.size() == 2) year += year >= kTwoDigitYearCutoff ? 1900 : 2000;
  unsigned m = 0;
  for (unsigned k = 0; k < 12; ++k)
    if (month == kMonths[k]) m = k + 1;
  if (m == 0) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int last = kDays[m - 1] + (m == 2 && leap(year) ? 1 : 0);
  if (day < 1 || day > last) return false;
  *days = static_cast<double>(days_from_civil(year, m, static_cast<unsigned>(day)) -
                              days_from_civil(1960, 1, 1));
  return true;
}

// Reads hours:minutes with optional seconds, which may have a fraction, into seconds since
// midnight: "9:30" is 34200 and "12:30:15.5" is 45015.5. *seconds is written only on success.
bool parse_time(std::string_view text, double *seconds) {
  double parts[3] = {0, 0, 0};
  int n = 0;
  size_t start = 0;
  while (n < 3) {
    size_t colon = text.find(':', start);
    std::string_view part = text.substr(start, colon == std::string_view::npos ? text.npos : colon - start);
    bool last = n == 2 || colon == std::string_view::npos;
    std::string_view whole = part.substr(0, part.find('.'));
    if (!all_digits(whole) || whole.size() > 2) return false;
    if (part.size() != whole.size()) {
      // A decimal point is accepted in the last part alone and needs digits after it, so
      // "12:30:15." fails.
      if (!last || !all_digits(part.substr(whole.size() + 1))) return false;
    }
    parts[n++] = std::strtod(std::string(part).c_str(), nullptr);
    if (colon == std::string_view::npos) break;
    // Three parts are read and another colon follows, as in "1:02:03:04".
    if (n == 3) return false;
    start = colon + 1;
  }
  // Without seconds the minutes are the last part and may have got through the loop with a
  // fraction, so "12:30.5" is turned away here. A lone number such as "12" fails on n < 2.
  if (n < 2 || parts[1] >= 60 || parts[2] >= 60 || parts[0] >= 24 || std::floor(parts[1]) != parts[1] ||
      (n == 2 && std::floor(parts[0]) != parts[0]))
    return false;
  *seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
  return true;
}

// The first colon separates date and time, the later ones belong to the time: "02JAN1960:00:01:30"
// is 1 * 86400 + 90 = 86490 seconds.
bool parse_datetime(std::string_view text, double *seconds) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  double days = 0, time = 0;
  if (!parse_date(text.substr(0, colon), &days) || !parse_time(text.substr(colon + 1), &time)) return false;
  *seconds = days * 86400 + time;
  return true;
}

// -------------------------------------------------------------- the lexer

namespace {

using host::is_name_start;
using host::is_name_char;
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)); }

// One pass over the text. run() skips blanks and comments, then next() picks a lex_ method by the
// first character, and that method moves at_ past the token. at_, line_ and line_start_ belong
// together: they give each token its position, so text that may hold line breaks is crossed with
// advance().
class Lexer {
 public:
  // The text and the keyword index are referred to, not copied, and must outlive the lexer.
  Lexer(std::string_view text, int first_line, const KeywordIndex &keywords)
      : text_(text), line_(first_line), keywords_(keywords) {}

  // The list ends with a TK_END token, also for empty text and after an error. It holds at most
  // one TK_ERROR, directly before that end, because lexing stops at the first one.
  std::vector<Token> run() {
    std::vector<Token> tokens;
    bool statement_start = true;
    for (;;) {
      skip_blanks_and_comments(tokens);
      if (at_ >= text_.size()) break;
      // '*' opens a comment only where a statement could begin; elsewhere it goes to next() as an
      // ordinary character. statement_start stays true after the skip, so several comment
      // statements may follow one another.
      if (statement_start && text_[at_] == '*') {  // a comment statement, up to its ';'
        skip_comment_statement(tokens);
        continue;
      }
      Token t = next();
      statement_start = t.terminal == TK_ENDJB;
      tokens.push_back(std::move(t));
      if (tokens.back().terminal == TK_ERROR) break;
    }
    Token end = start_token();
    end.terminal = TK_END;
    tokens.push_back(end);
    return tokens;
  }

 private:
  // Lines count from first_line and columns from 1, in bytes. end equals offset until next() sets
  // it, so TK_END covers no text.
  Token start_token() const {
    Token t;
    t.line = line_;
    t.column = static_cast<int>(at_ - line_start_) + 1;
    t.offset = at_;
    t.end = at_;
    return t;
  }

  // Needs at_ < text_.size(). Jumping at_ over a line break without this would leave the positions
  // of later tokens wrong.
  void advance() {
    if (text_[at_] == '\n') {
      ++line_;
      line_start_ = at_ + 1;
    }
    ++at_;
  }

  // Moving at_ to the end of the text is what stops run(): its next check for remaining text fails
  // and it adds TK_END.
  void error_at(std::vector<Token> &tokens, Token t, std::string reason) {
    t.terminal = TK_ERROR;
    t.text = std::move(reason);
    tokens.push_back(std::move(t));
    at_ = text_.size();
  }

  void skip_blanks_and_comments(std::vector<Token> &tokens) {
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (std::isspace(static_cast<unsigned char>(c))) {
        advance();
      } else if (c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '*') {
        Token open = start_token();
        size_t close = text_.find("*/", at_ + 2);
        if (close == std::string_view::npos) return error_at(tokens, open, "comment not closed by '*/'");
        while (at_ < close + 2) advance();
      } else {
        return;
      }
    }
  }

  void skip_comment_statement(std::vector<Token> &tokens) {
    Token open = start_token();
    while (at_ < text_.size() && text_[at_] != ';') advance();
    if (at_ >= text_.size()) return error_at(tokens, open, "comment statement not ended by ';'");
    advance();
  }

  // Expects at_ on a character that is neither blank nor the start of a comment. The number test
  // comes before the lone dot, so ".5" is a number while a '.' without a digit after it is
  // TK_MISSING.
  Token next() {
    Token t = start_token();
    char c = text_[at_];
    if (is_name_start(c)) {
      lex_name(t);
    } else if (digit(c) || (c == '.' && at_ + 1 < text_.size() && digit(text_[at_ + 1]))) {
      lex_number(t);
    } else if (c == '\'' || c == '"') {
      lex_quoted(t);
    } else if (c == ';') {
      t.terminal = TK_ENDJB;
      advance();
    } else if (c == '.') {
      t.terminal = TK_MISSING;
      advance();
    } else {
      // Other characters are looked up one at a time, so an operator written with two characters
      // arrives as two tokens.
      int16_t p = find_keyword(keywords_, std::string_view(&text_[at_], 1));
      if (p == 0 || !std::ispunct(static_cast<unsigned char>(c))) {
        t.terminal = TK_ERROR;
        t.text = std::string("unexpected character '") + c + "'";
      } else {
        t.terminal = p;
      }
      advance();
    }
    t.end = at_;
    // Errors, quoted strings and name literals already have their text. The rest get their source
    // spelling, including date constants: '01JAN1960'd keeps its quotes and suffix in text, with 0
    // in value.
    if (t.terminal != TK_ERROR && t.terminal != TK_QS && t.terminal != TK_VLITERAL)
      t.text = std::string(text_.substr(t.offset, t.end - t.offset));
    return t;
  }

  // "work.a" is TK_COMPOUND, while "best12." and "f8.2" are TK_FMT, the digits after the dot
  // included. These two return early and get no keyword lookup.
  void lex_name(Token &t) {
    while (at_ < text_.size() && is_name_char(text_[at_])) advance();
    t.terminal = TK_NAMEX;
    if (at_ < text_.size() && text_[at_] == '.') {
      advance();
      if (at_ < text_.size() && is_name_start(text_[at_])) {
        while (at_ < text_.size() && is_name_char(text_[at_])) advance();
        t.terminal = TK_COMPOUND;
      } else {
        while (at_ < text_.size() && digit(text_[at_])) advance();
        t.terminal = TK_FMT;
      }
      return;
    }
    // A keyword is still a TK_NAMEX; its terminal is only noted beside it, 0 when there is none,
    // so that a word such as a variable name can be read either way.
    t.keyword = find_keyword(keywords_, upper(text_.substr(t.offset, at_ - t.offset)));
  }

  // "5" is TK_INT, while "5.", ".5" and "1e3" are TK_NBR: a dot or a complete exponent makes the
  // difference, not the value.
  void lex_number(Token &t) {
    bool decimal = false;
    while (at_ < text_.size() && digit(text_[at_])) advance();
    if (at_ < text_.size() && text_[at_] == '.') {
      decimal = true;
      advance();
      while (at_ < text_.size() && digit(text_[at_])) advance();
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      // An exponent counts only with a digit after its optional sign, so "2e+" goes back to just
      // before the e. Setting at_ directly is possible here because no line break was crossed.
      size_t save = at_;
      advance();
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) advance();
      if (at_ < text_.size() && digit(text_[at_])) {
        decimal = true;
        while (at_ < text_.size() && digit(text_[at_])) advance();
      } else {
        at_ = save;  // "2e" is the number 2 followed by the name e
      }
    }
    t.terminal = decimal ? TK_NBR : TK_INT;
    t.value = std::strtod(std::string(text_.substr(t.offset, at_ - t.offset)).c_str(), nullptr);
    // strtod() returns infinity on overflow, as for "1e999".
    if (!std::isfinite(t.value)) {
      t.terminal = TK_ERROR;
      t.text = "number too large";
    }
  }

  // Reads the string and the suffix touching it. A blank in between ends the token, so 'a' n is a
  // string followed by a name.
  void lex_quoted(Token &t) {
    // scan_quoted() looks ahead without moving the lexer; advancing over the same range afterwards
    // counts the line breaks inside the string.
    QuotedString quoted = scan_quoted(text_, at_);
    while (at_ < quoted.end) advance();
    if (!quoted.closed) {
      t.terminal = TK_ERROR;
      t.text = "quoted string not closed";
      return;
    }
    std::string &contents = quoted.contents;
    size_t suffix_start = at_;
    while (at_ < text_.size() && is_name_char(text_[at_])) advance();
    std::string written(text_.substr(suffix_start, at_ - suffix_start));
    std::string suffix = upper(written);
    // Strings and name literals keep these contents, without the quotes and with doubled ones
    // merged; for a valid date, time or datetime next() replaces them by the source spelling.
    t.text = contents;
    if (suffix.empty()) {
      t.terminal = TK_QS;
    } else if (suffix == "N") {
      t.terminal = TK_VLITERAL;
    } else if (suffix == "D" || suffix == "T" || suffix == "DT") {
      bool ok = suffix == "D"   ? parse_date(contents, &t.value)
                : suffix == "T" ? parse_time(contents, &t.value)
                                : parse_datetime(contents, &t.value);
      t.terminal = suffix == "D" ? TK_DATE : suffix == "T" ? TK_TIME : TK_DATETIME;
      if (!ok) {
        static const char *const kWhat[] = {"date", "time", "datetime"};
        // The index needs TK_DATE, TK_TIME and TK_DATETIME to be consecutive in this order, and
        // the message must be built before terminal is overwritten with TK_ERROR.
        t.text = std::string("invalid ") + kWhat[t.terminal - TK_DATE] + " constant '" + contents + "'" + written;
        t.terminal = TK_ERROR;
      }
    } else {
      t.terminal = TK_ERROR;
      t.text = "unknown suffix '" + written + "' after a quoted string";
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  int line_;
  // Offset of the first character of the current line; start_token() subtracts it to get the
  // column.
  size_t line_start_ = 0;
  const KeywordIndex &keywords_;
};

}  // namespace

// first_line is the line of the program on which text begins, so that tokens carry program lines.
// text and keywords are needed only during the call by the lexer itself.
std::vector<Token> tokenize(std::string_view text, int first_line, const KeywordIndex &keywords) {
  return Lexer(text, first_line, keywords).run();
}

}  // namespace kav::program
