// The syntax pass of the step parser: one function per construct.
//
// Token handling lives in four helpers as in a classic recursive-descent
// parser: testnext (take the token when it is the one given), check (fail
// unless it is), checknext (check, then take) and check_match (a closing
// symbol, naming the opening one and its line when missing).  A construct
// function reads like its rule of the grammar.  Keywords are recognised by
// position: a name is a keyword only where the grammar expects that keyword.
#include "host/program/parser.hpp"

#include <cmath>
#include <fmt/format.h>

#include "host/program/parse_result.hpp"
#include "host/program/step_tree.hpp"

namespace kav::program {
namespace {

// Terminals of punctuation and keywords, by meaning (the numbers of the
// descriptor's keyword list).
enum : int16_t {
  // Within each block the values count up from the explicit one, so P_EQUALS is 28 and the
  // keywords run from K_ALPHA at 29 to K_NUMERIC_ at 77. A name inserted in the middle shifts
  // every later one in its run, and parser_terminals_match then fails until the descriptor agrees.
  P_LPAREN = 20, P_RPAREN, P_STAR, P_PLUS, P_COMMA, P_MINUS, P_SLASH, P_COLON, P_EQUALS,
  K_ALPHA = 29, K_ALT, K_BCOV, K_BY, K_CHAR, K_CHARACTER, K_CLASS, K_CLASSES, K_CLASSVAL, K_CLASSVAR,
  K_COV, K_COVB, K_DATA, K_DESCENDING, K_EDF, K_EFFECTVAR, K_FULL, K_GLOGIT, K_INVERSE, K_LEVEL,
  K_LINK, K_LOGIT, K_MLOGIT, K_MODELEFFECT, K_MODELEFFECTS, K_MU0, K_MULT, K_MULTIVARIATE, K_NONE,
  K_NOTSORTED, K_NUMERIC, K_PARMINFO, K_PARMS, K_POOLSTATS, K_ROWCOL, K_STACKING, K_STDERR, K_TCOV,
  K_TEST, K_THETA0, K_TO, K_VAR, K_VARS, K_WCOV, K_XPXI, K_ALL_, K_CHARACTER_, K_CHAR_, K_NUMERIC_,
  P_LBRACE = 78, P_RBRACE = 79,
};

// The text of each terminal above: the descriptor must number these texts so.
struct KnownTerminal {
  int16_t terminal;
  std::string_view text;
};
// parser_terminals_match walks this table, so a terminal added to the enum is checked against the
// descriptor only when it has a row here too.
constexpr KnownTerminal kKnownTerminals[] = {
    {P_LPAREN, "("}, {P_RPAREN, ")"}, {P_STAR, "*"}, {P_PLUS, "+"}, {P_COMMA, ","}, {P_MINUS, "-"},
    {P_SLASH, "/"}, {P_COLON, ":"}, {P_EQUALS, "="}, {P_LBRACE, "{"}, {P_RBRACE, "}"}, {K_ALPHA, "ALPHA"},
    {K_ALT, "ALT"}, {K_BCOV, "BCOV"}, {K_BY, "BY"}, {K_CHAR, "CHAR"}, {K_CHARACTER, "CHARACTER"},
    {K_CLASS, "CLASS"}, {K_CLASSES, "CLASSES"}, {K_CLASSVAL, "CLASSVAL"}, {K_CLASSVAR, "CLASSVAR"},
    {K_COV, "COV"}, {K_COVB, "COVB"}, {K_DATA, "DATA"}, {K_DESCENDING, "DESCENDING"}, {K_EDF, "EDF"},
    {K_EFFECTVAR, "EFFECTVAR"}, {K_FULL, "FULL"}, {K_GLOGIT, "GLOGIT"}, {K_INVERSE, "INVERSE"},
    {K_LEVEL, "LEVEL"}, {K_LINK, "LINK"}, {K_LOGIT, "LOGIT"}, {K_MLOGIT, "MLOGIT"},
    {K_MODELEFFECT, "MODELEFFECT"}, {K_MODELEFFECTS, "MODELEFFECTS"}, {K_MU0, "MU0"}, {K_MULT, "MULT"},
    {K_MULTIVARIATE, "MULTIVARIATE"}, {K_NONE, "NONE"}, {K_NOTSORTED, "NOTSORTED"}, {K_NUMERIC, "NUMERIC"},
    {K_PARMINFO, "PARMINFO"}, {K_PARMS, "PARMS"}, {K_POOLSTATS, "POOLSTATS"}, {K_ROWCOL, "ROWCOL"},
    {K_STACKING, "STACKING"}, {K_STDERR, "STDERR"}, {K_TCOV, "TCOV"}, {K_TEST, "TEST"}, {K_THETA0, "THETA0"},
    {K_TO, "TO"}, {K_VAR, "VAR"}, {K_VARS, "VARS"}, {K_WCOV, "WCOV"}, {K_XPXI, "XPXI"}, {K_ALL_, "_ALL_"},
    {K_CHARACTER_, "_CHARACTER_"}, {K_CHAR_, "_CHAR_"}, {K_NUMERIC_, "_NUMERIC_"}};

constexpr size_t kMaxNameLength = 32;        // longest variable or data-set name
// The bound applies to one TO range, not to the whole list: a list may hold several ranges that
// each come near it.
constexpr size_t kMaxListValues = 1000000;   // values one range may expand into

// Thrown by the construct functions and caught in step(). It carries an index rather than a
// position, since report_syntax also needs the token itself to say what was found.
struct SyntaxError {
  size_t token;          // index of the offending token
  std::string message;   // what was expected there
};

// Reads one step in a single forward sweep: tokens_ is filled at construction, at_ moves through
// it, and the construct functions add what they read to tree_. Keywords, text and environment are
// held by reference and must outlive the object. Nothing is reset between runs, so one object
// serves one call of run().
class Parser {
 public:
  Parser(const KeywordIndex &keywords, const std::string &text, int first_line, ParseEnv &env,
         int32_t debug_flags, int max_errors)
      : keywords_(keywords), text_(text), first_line_(first_line), env_(env), debug_(debug_flags),
        max_errors_(max_errors), tokens_(tokenize(text, first_line, keywords)) {}

  int16_t run(KavProcContext *context) {
    step();
    // A tree with errors is never resolved. Syntax errors are tested first, so a step with both
    // kinds returns kParseSyntaxError.
    if (syntax_errors_ > 0) return kParseSyntaxError;
    if (statement_errors_ > 0) return kParseStatementError;
    // Gives the resolution pass the same error format, with source line and caret, that the syntax
    // pass uses for its statement errors.
    Reporter report = [this](int line, int column, const std::string &message) {
      statement_error_at(line, column, message);
    };
    return build_parse_result(tree_, env_, context, debug_, report);
  }

 private:
  // ------------------------------------------------------------ helpers

  const Token &tok() const { return tokens_[at_]; }
  // Looking ahead past the end yields the last token, so callers need no bounds check of their
  // own.
  const Token &peek(size_t n) const { return tokens_[std::min(at_ + n, tokens_.size() - 1)]; }
  // TK_END is never stepped over, which keeps at_ a valid index however often a construct asks for
  // more.
  void advance() {
    if (tokens_[at_].terminal != TK_END) ++at_;
  }
  // Both parts are needed: a TK_VLITERAL token is never a keyword here, even when it spells one.
  bool is_kw(const Token &t, int16_t keyword) const { return t.terminal == TK_NAMEX && t.keyword == keyword; }
  bool at_kw(int16_t keyword) const { return is_kw(tok(), keyword); }
  bool at(int16_t terminal) const { return tok().terminal == terminal; }

  bool testnext(int16_t terminal) {
    if (!at(terminal)) return false;
    advance();
    return true;
  }
  bool testnext_kw(int16_t keyword) {
    if (!at_kw(keyword)) return false;
    advance();
    return true;
  }
  // The error is placed at the current token, so a caller must test before it advances past the
  // offending one.
  [[noreturn]] void error_expected(const std::string &what) { throw SyntaxError{at_, what + " expected"}; }
  void check(int16_t terminal) {
    if (!at(terminal)) error_expected(terminal_text(keywords_, terminal));
  }
  void checknext(int16_t terminal) {
    check(terminal);
    advance();
  }
  // open_line has to be saved by the caller before it advances past the opening symbol; by the
  // time the closing one is missed, that token is gone from view.
  void check_match(int16_t close, int16_t open, int open_line) {
    if (testnext(close)) return;
    throw SyntaxError{at_, fmt::format("{} expected (to close {} at line {})", terminal_text(keywords_, close),
                                       terminal_text(keywords_, open), open_line)};
  }
  void check_kw(int16_t keyword) {
    if (!at_kw(keyword)) error_expected(terminal_text(keywords_, keyword));
    advance();
  }

  // ------------------------------------------------------------ reporting

  static constexpr size_t kKeptIndent = 2;  // leading blanks an excerpt keeps

  std::string source_excerpt(int line, int column) const {
    // Lines are counted from first_line_ because text_ holds only the step, while token lines are
    // those of the program. If the text has fewer lines than asked for, the last one is shown.
    int l = first_line_;
    size_t start = 0;
    while (l < line) {
      size_t nl = text_.find('\n', start);
      if (nl == std::string::npos) break;
      start = nl + 1;
      ++l;
    }
    size_t end = text_.find('\n', start);
    std::string source = text_.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // With CRLF line ends the carriage return is still on the line; printed, it would send the
    // cursor back to the start of the excerpt.
    if (!source.empty() && source.back() == '\r') source.pop_back();
    // Columns count from 1, so column 5 puts four blanks before the caret.
    std::string caret(static_cast<size_t>(std::max(column - 1, 0)), ' ');
    // Tabs are copied into the caret line, so that both lines widen alike whatever the tab width
    // of the display.
    for (size_t i = 0; i < caret.size() && i < source.size(); ++i)
      if (source[i] == '\t') caret[i] = '\t';
    // A step that starts in the middle of a line has the text before it blanked;
    // a long run of such blanks would push the excerpt off the screen.
    const size_t lead = source.find_first_not_of(' ');
    // The same number of characters goes from both lines, which keeps the caret under its token.
    // With 10 leading blanks and an error in column 15, 8 are cut: the source keeps 2 blanks and
    // the caret moves from 14 blanks to 6. The last condition leaves the lines alone when the
    // caret stands before the first visible character, where the cut could exceed the caret's own
    // padding.
    if (lead != std::string::npos && lead > kKeptIndent && lead <= caret.size()) {
      source.erase(0, lead - kKeptIndent);
      caret.erase(0, lead - kKeptIndent);
    }
    return fmt::format("\n  {}\n  {}^", source, caret);
  }

  std::string describe(const Token &t) const {
    switch (t.terminal) {
      case TK_END: return "the end of the step";
      case TK_ENDJB: return "';'";
      case TK_QS: return fmt::format("the string '{}'", t.text);
      default: return fmt::format("'{}'", t.text);
    }
  }

  void report_syntax(const SyntaxError &e) {
    // Counted before the limit is tested: with a limit of 20, the 21st error is not logged but
    // still counts toward the result of run().
    ++syntax_errors_;
    if (syntax_errors_ > max_errors_) return;
    const Token &t = tokens_[e.token];
    // A TK_ERROR token holds the lexer's message as its text, so that text replaces what the
    // grammar expected at this place.
    std::string message = t.terminal == TK_ERROR
                              ? fmt::format("Syntax error, line {} column {}: {}", t.line, t.column, t.text)
                              : fmt::format("Syntax error, line {} column {}: {}, found {}", t.line, t.column,
                                            e.message, describe(t));
    env_.log(host::Severity::Error, message + source_excerpt(t.line, t.column));
  }

  // Only counts and logs, without throwing, so the construct goes on reading after it. The limit
  // on syntax errors does not apply here.
  void statement_error_at(int line, int column, const std::string &message) {
    ++statement_errors_;
    env_.log(host::Severity::Error,
             fmt::format("line {} column {}: {}", line, column, message) + source_excerpt(line, column));
  }
  void statement_error(const Token &t, const std::string &message) { statement_error_at(t.line, t.column, message); }

  void trace_syn(const std::string &text) {
    if (debug_ & kDebugSyn) env_.log(host::Severity::Note, "SYN: " + text);
  }

  // ------------------------------------------------------------ values

  bool at_name() const { return at(TK_NAMEX) || at(TK_VLITERAL); }

  // Reads a plain name or a TK_VLITERAL and returns its text as written, without folding case. The
  // parameter only words the error message.
  std::string name(const char *what = "a name") {
    if (!at_name()) error_expected(what);
    const Token &t = tok();
    // The length is counted in bytes. The token is a name by kind but still a syntax error when it
    // is empty or longer than 32.
    if (t.text.empty() || t.text.size() > kMaxNameLength)
      throw SyntaxError{at_, fmt::format("a name of 1 to {} characters expected", kMaxNameLength)};
    std::string text = t.text;
    advance();
    return text;
  }

  // Date, time and datetime literals count as numbers, so they can stand wherever the grammar
  // takes one, including both ends of a TO range.
  static bool is_number(const Token &t) {
    return t.terminal == TK_INT || t.terminal == TK_NBR || t.terminal == TK_DATE || t.terminal == TK_TIME ||
           t.terminal == TK_DATETIME;
  }
  // A minus counts only with a number right behind it, so a list stops before a minus that belongs
  // to something else.
  bool at_signed_number() const { return is_number(tok()) || (at(P_MINUS) && is_number(peek(1))); }

  double number() {
    if (!is_number(tok())) error_expected("a number");
    double v = tok().value;
    advance();
    return v;
  }
  // At most one minus is taken and no plus: '--5' and '+5' both fail in number().
  double signed_number() { return testnext(P_MINUS) ? -number() : number(); }

  // number-list: item+, optionally in parentheses.
  std::vector<double> number_list() {
    std::vector<double> values;
    // At least one item is required in either form, so '()' is an error. The parenthesised form
    // must then close.
    if (at(P_LPAREN)) {
      int line = tok().line;
      advance();
      do number_item(values);
      while (!at(P_RPAREN) && at_signed_number());
      check_match(P_RPAREN, P_LPAREN, line);
      return values;
    }
    // Without parentheses the list ends at the first token that cannot start a number: in THETA0=1
    // 2 EDF=9 it stops before EDF.
    do number_item(values);
    while (at_signed_number());
    return values;
  }

  // item: number [TO number [BY step]] [","]
  void number_item(std::vector<double> &values) {
    const Token &first = tok();
    double start = signed_number();
    if (!testnext_kw(K_TO)) {
      values.push_back(start);
      // The comma is optional after each item, so '1 2' and '1, 2' read alike, and a comma after
      // the last item is accepted.
      testnext(P_COMMA);
      return;
    }
    double end = signed_number();
    // The default step does not turn round for a falling range: 5 TO 1 without BY is reported by
    // expand_range, while 5 TO 1 BY -2 gives 5, 3 and 1.
    double step = 1;
    if (testnext_kw(K_BY)) {
      const Token &by = tok();
      if (at_signed_number()) {
        step = signed_number();
      } else if (at_kw(K_ALT) || at_name()) {
        // Reported as a statement error, not thrown: the word is skipped, the item adds no values,
        // and the rest of the list is still read.
        statement_error(by, fmt::format("BY {} is not supported in a number list; give a numeric step", by.text));
        advance();
        testnext(P_COMMA);
        return;
      } else {
        error_expected("a step after BY");
      }
    }
    expand_range(first, start, end, step, values);
    testnext(P_COMMA);
  }

  void expand_range(const Token &where, double start, double end, double step, std::vector<double> &values) {
    // The product is negative when the step points away from the end: for 5 TO 1 BY 1 it is -4.
    // Equal ends give 0 and pass, yielding one value. A zero step must be stopped here, before it
    // becomes a divisor below.
    if (step == 0 || (end - start) * step < 0) {
      statement_error(where, fmt::format("the range {} TO {} BY {} never reaches its end", start, end, step));
      return;
    }
    // Each value is start + k*step rather than a running sum, so that long
    // ranges do not gather rounding; the small slack admits an end that
    // decimal steps reach only up to rounding (0 to 1 by 0.1).
    double count = std::floor((end - start) / step + 1e-9) + 1;
    // Written as a negated comparison so that a count that is not a number is refused as well. The
    // test comes before the loop, so a refused range leaves values as it was.
    if (!(count <= static_cast<double>(kMaxListValues))) {
      statement_error(where, fmt::format("the range {} TO {} gives more than {} values", start, end, kMaxListValues));
      return;
    }
    for (double k = 0; k < count; ++k) values.push_back(start + k * step);
  }

  // dataset: name | lib.name | 'path' | name. , then an optional option list
  DataSetOption dataset(const char *option) {
    DataSetOption ds;
    ds.option = option;
    const Token &t = tok();
    ds.name.line = t.line;
    ds.name.column = t.column;
    // The lexer has already told the forms apart: a compound token is cut at its first dot, so
    // work.est gives libref work and member est, and a TK_FMT token keeps just the part before its
    // dot. The position is stored above for errors found later.
    if (at(TK_COMPOUND)) {
      size_t dot = t.text.find('.');
      ds.name.libref = t.text.substr(0, dot);
      ds.name.member = t.text.substr(dot + 1);
      advance();
    } else if (at(TK_FMT)) {
      ds.name.member = t.text.substr(0, t.text.find('.'));
      advance();
    } else if (at(TK_QS)) {
      ds.name.path = t.text;
      ds.name.quoted = true;
      advance();
    } else {
      ds.name.member = name("a data-set name");
    }
    if (at(P_LPAREN)) ds_options(ds.name);
    return ds;
  }

  // ( name = value ... ), the value a name, string, number or ( name = name ... )
  void ds_options(data::DataSetName &ds) {
    int line = tok().line;
    advance();
    // At least one option is needed, so an empty pair of parentheses fails in name().
    do {
      std::string option = upper(name("a data-set option"));
      checknext(P_EQUALS);
      // The value is kept as source text, not as tokens: the slice runs from this offset to the
      // end of the last token taken. RENAME=(a=b c=d) is therefore stored with its parentheses and
      // inner spacing.
      size_t value_start = tok().offset;
      if (at(P_LPAREN)) {
        int inner_line = tok().line;
        advance();
        do {
          name();
          checknext(P_EQUALS);
          name();
        } while (at_name());
        check_match(P_RPAREN, P_LPAREN, inner_line);
      } else if (at(TK_QS) || at(TK_INT) || at(TK_NBR)) {
        advance();
      } else {
        name("a value of the data-set option");
      }
      size_t value_end = tokens_[at_ - 1].end;
      ds.options.emplace_back(option, text_.substr(value_start, value_end - value_start));
    } while (!at(P_RPAREN) && at_name());
    check_match(P_RPAREN, P_LPAREN, line);
  }

  // ------------------------------------------------------------ PROC

  void set_flag(int byte, uint8_t bit) { tree_.proc_flags[static_cast<size_t>(byte)] |= bit; }
  // The cast is needed because the complement of a byte is computed as an int.
  void clear_flag(int byte, uint8_t bits) {
    tree_.proc_flags[static_cast<size_t>(byte)] = static_cast<uint8_t>(tree_.proc_flags[static_cast<size_t>(byte)] & ~bits);
  }

  void proc_statement() {
    const Token &proc = tok();
    // PROC has no terminal among those above, so it is matched by its text, in any case.
    if (!(at(TK_NAMEX) && upper(proc.text) == "PROC")) error_expected("PROC");
    advance();
    // The reference stays good after check_kw advances, since tokens_ is not changed once built.
    // The same holds wherever a token is kept across reading.
    const Token &keyword = tok();
    check_kw(K_POOLSTATS);
    // The last field is an index into tree_.tests; -1 marks a statement that is not a TEST.
    tree_.statements.push_back({"POOLSTATS", keyword.line, keyword.column, -1});
    while (!at(TK_ENDJB) && !at(TK_END)) proc_option();
  }

  void proc_option() {
    const Token &t = tok();
    if (t.terminal != TK_NAMEX) error_expected("a POOLSTATS option");
    // The data-set options set their flag after the name has been read, so the flag is never on
    // without a name behind it. An option given twice replaces its earlier value.
    switch (t.keyword) {
      case K_DATA: advance(); checknext(P_EQUALS); tree_.data = dataset("DATA="); set_flag(0, KAV_PROC0_DATA); break;
      case K_PARMS: parms_option(); break;
      // The EFFECTVAR group stands between the keyword and '=', as in COVB(EFFECTVAR=ROWCOL)=est,
      // so it has to be read before the sign is checked.
      case K_COVB: advance(); effectvars(); checknext(P_EQUALS); tree_.covb = dataset("COVB="); set_flag(0, KAV_PROC0_COVB); break;
      case K_XPXI: advance(); effectvars(); checknext(P_EQUALS); tree_.xpxi = dataset("XPXI="); set_flag(0, KAV_PROC0_XPXI); break;
      case K_PARMINFO: advance(); checknext(P_EQUALS); tree_.parminfo = dataset("PARMINFO="); set_flag(0, KAV_PROC0_PARMINFO); break;
      case K_WCOV: advance(); set_flag(0, KAV_PROC0_WCOV); break;
      case K_BCOV: advance(); set_flag(0, KAV_PROC0_BCOV); break;
      case K_TCOV: advance(); set_flag(1, KAV_PROC1_TCOV); break;
      case K_MULT: advance(); set_flag(1, KAV_PROC1_MULT); break;
      // The value is stored without a range check at this point; alpha_given tells the later pass
      // that it came from the program.
      case K_ALPHA: advance(); checknext(P_EQUALS); tree_.alpha = signed_number(); tree_.alpha_given = true; break;
      case K_EDF: advance(); checknext(P_EQUALS); tree_.edf = signed_number(); tree_.edf_given = true; break;
      case K_THETA0: advance(); checknext(P_EQUALS); tree_.theta0 = number_list(); break;
      default:
        error_expected("a POOLSTATS option (DATA=, PARMS=, COVB=, XPXI=, PARMINFO=, WCOV, BCOV, TCOV, MULT, "
                       "ALPHA=, EDF= or THETA0=)");
    }
  }

  // PARMS [( CLASSVAR= ... LINK= ... )] = dataset
  void parms_option() {
    advance();
    if (at(P_LPAREN)) {
      int line = tok().line;
      advance();
      do parms_suboption();
      while (!at(P_RPAREN) && at(TK_NAMEX));
      check_match(P_RPAREN, P_LPAREN, line);
    }
    checknext(P_EQUALS);
    tree_.parms = dataset("PARMS=");
    set_flag(0, KAV_PROC0_PARMS);
  }

  void parms_suboption() {
    if (testnext_kw(K_CLASSVAR)) {
      checknext(P_EQUALS);
      // Both bits are cleared first, so a repeated CLASSVAR= is decided by the last one. FULL is
      // the state with neither bit set.
      clear_flag(2, KAV_PROC2_CLASSVAR_LEVEL | KAV_PROC2_CLASSVAR_CLASSVAL);
      if (testnext_kw(K_LEVEL)) set_flag(2, KAV_PROC2_CLASSVAR_LEVEL);
      else if (testnext_kw(K_CLASSVAL)) set_flag(2, KAV_PROC2_CLASSVAR_CLASSVAL);
      else if (!testnext_kw(K_FULL)) error_expected("FULL, LEVEL or CLASSVAL");
    } else if (testnext_kw(K_LINK)) {
      checknext(P_EQUALS);
      // As with CLASSVAR=, earlier choices are wiped first; NONE leaves both bits clear.
      clear_flag(2, KAV_PROC2_LINK_LOGIT | KAV_PROC2_LINK_GLOGIT);
      if (testnext_kw(K_LOGIT)) set_flag(2, KAV_PROC2_LINK_LOGIT);
      else if (testnext_kw(K_GLOGIT)) set_flag(2, KAV_PROC2_LINK_GLOGIT);
      else if (!testnext_kw(K_NONE)) error_expected("NONE, LOGIT, GLOGIT or MLOGIT");
    } else {
      error_expected("CLASSVAR= or LINK=");
    }
  }

  // ( EFFECTVAR = STACKING | ROWCOL ) ...
  void effectvars() {
    while (at(P_LPAREN)) {
      int line = tok().line;
      advance();
      check_kw(K_EFFECTVAR);
      checknext(P_EQUALS);
      // COVB= and XPXI= share this one bit, so the last EFFECTVAR= read settles it.
      if (testnext_kw(K_ROWCOL)) set_flag(3, KAV_PROC3_EFFECTVAR_ROWCOL);
      else if (testnext_kw(K_STACKING)) clear_flag(3, KAV_PROC3_EFFECTVAR_ROWCOL);
      else error_expected("STACKING or ROWCOL");
      check_match(P_RPAREN, P_LPAREN, line);
    }
  }

  // ------------------------------------------------------------ lists

  // name-list: ( name [ - name ] )*
  void name_list(std::vector<std::string> &names) {
    // Runs to the end of the statement, so an empty list is accepted here, and names of a repeated
    // statement are added to those already held.
    while (!at(TK_ENDJB) && !at(TK_END)) {
      const Token &first = tok();
      std::string a = name();
      if (!testnext(P_MINUS)) {
        names.push_back(a);
        continue;
      }
      std::string b = name();
      std::string problem;
      // Numbered ranges are expanded at once, as this needs no data set. A range that cannot be
      // expanded is reported at its first name, and the list goes on behind it.
      if (!expand_numbered_range(a, b, names, &problem)) statement_error(first, problem);
    }
  }

  // Records a variable item unresolved: which variables _ALL_ or a prefix covers is known only
  // once the main input is open. Line and column are kept so that the resolution pass can still
  // point at the item.
  VariableItem variable_item() {
    VariableItem item;
    item.line = tok().line;
    item.column = tok().column;
    if (testnext_kw(K_NUMERIC_)) item.kind = VariableItem::Kind::AllNumeric;
    else if (testnext_kw(K_CHARACTER_) || testnext_kw(K_CHAR_)) item.kind = VariableItem::Kind::AllCharacter;
    else if (testnext_kw(K_ALL_)) item.kind = VariableItem::Kind::All;
    else {
      item.first = name("a variable");
      variable_suffix(item);
    }
    return item;
  }

  // after name: - name | - - name | -NUMERIC- name | -CHARACTER- name | :
  void variable_suffix(VariableItem &item) {
    if (testnext(P_COLON)) {
      item.kind = VariableItem::Kind::Prefix;
      return;
    }
    if (!testnext(P_MINUS)) return;
    // The lexer gives two minus tokens here, so 'a--b' and 'a - - b' are the same positional
    // range.
    if (testnext(P_MINUS)) {
      item.kind = VariableItem::Kind::Positional;
    } else if ((at_kw(K_NUMERIC) || at_kw(K_CHARACTER) || at_kw(K_CHAR)) && peek(1).terminal == P_MINUS) {
      // The keyword counts only with another minus behind it: 'a-numeric-b' is a positional range
      // of numeric variables, whereas 'a-numeric' is a numbered range whose last name is numeric.
      // The two advances pass the keyword and that minus.
      item.kind = at_kw(K_NUMERIC) ? VariableItem::Kind::PositionalNumeric : VariableItem::Kind::PositionalCharacter;
      advance();
      advance();
    } else {
      item.kind = VariableItem::Kind::NumberedRange;
    }
    item.last = name("a variable");
  }

  // ------------------------------------------------------------ statements

  void by_statement() {
    const Token &by = tok();
    advance();
    // The second statement is still read, and its items join those of the first; the error counted
    // here keeps run() from using the tree.
    if (tree_.has_by) statement_error(by, "only one BY statement is allowed in a step");
    tree_.has_by = true;
    tree_.by_line = by.line;
    tree_.by_column = by.column;
    // NOTSORTED may lead the list or follow any item and applies to the whole statement, while
    // DESCENDING marks just the item after it.
    if (testnext_kw(K_NOTSORTED)) tree_.by_notsorted = true;
    while (!at(TK_ENDJB) && !at(TK_END)) {
      bool descending = testnext_kw(K_DESCENDING);
      VariableItem item = variable_item();
      item.descending = descending;
      tree_.by_items.push_back(item);
      if (testnext_kw(K_NOTSORTED)) tree_.by_notsorted = true;
    }
  }

  void stderr_statement() {
    advance();
    while (!at(TK_ENDJB) && !at(TK_END)) tree_.stderr_items.push_back(variable_item());
  }

  // effect: name ( * name )* [ ( name+ ) ]
  void effects_statement() {
    advance();
    do effect();
    while (at_name());
  }

  void effect() {
    // Effects go into one flat list: a*b(c) d becomes a, *, b, (, c, ), d. No mark separates two
    // effects; a new one begins where a name follows a name or a closing parenthesis outside the
    // nesting list.
    tree_.effect_tokens.push_back(name("an effect"));
    while (testnext(P_STAR)) {
      tree_.effect_tokens.push_back("*");
      tree_.effect_tokens.push_back(name("a variable after '*'"));
    }
    if (!at(P_LPAREN)) return;
    int line = tok().line;
    advance();
    tree_.effect_tokens.push_back("(");
    do tree_.effect_tokens.push_back(name("a nesting variable"));
    while (at_name());
    check_match(P_RPAREN, P_LPAREN, line);
    tree_.effect_tokens.push_back(")");
  }

  // Writes a TEST as parallel streams. A term code goes with one name and one number, a constant
  // or end-of-equation code with one number, a coefficient code with one entry of coefficients,
  // and minus and equals with nothing. So '2*a - b = 3' gives the codes term, minus, term, equals,
  // constant, end; the names a, b; and the numbers 2, 1, 3, 0. A change to what one code pushes
  // puts the reader out of step.
  void test_statement(const std::string &label) {
    // The reference stays valid because no other test is added while this one is read.
    TestStatement &test = tree_.tests.emplace_back();
    test.label = label;
    advance();
    do {
      equation(test);
      test.codes.push_back(KAV_TEST_END_EQUATION);
      test.numbers.push_back(0);  // the double that ends an equation; its value is not read
    } while (testnext(P_COMMA));
    if (testnext(P_SLASH)) {
      while (!at(TK_ENDJB) && !at(TK_END)) test_option(test);
    }
  }

  void test_option(TestStatement &test) {
    if (testnext_kw(K_WCOV)) test.flags[0] |= KAV_TEST0_WCOV;
    else if (testnext_kw(K_BCOV)) test.flags[0] |= KAV_TEST0_BCOV;
    else if (testnext_kw(K_TCOV)) test.flags[1] |= KAV_TEST1_TCOV;
    else if (testnext_kw(K_MULT)) test.flags[1] |= KAV_TEST1_MULT;
    else error_expected("a TEST option (WCOV, BCOV, TCOV or MULT)");
  }

  // equation: expression ( = expression )*
  void equation(TestStatement &test) {
    expression(test);
    // The equals sign is optional, and several may be chained, each adding its code between two
    // expressions.
    while (testnext(P_EQUALS)) {
      test.codes.push_back(KAV_TEST_EQUALS);
      expression(test);
    }
  }

  // expression: [+|-] term ( (+|-) term )*
  void expression(TestStatement &test) {
    // A leading plus leaves no trace, and a leading minus is recorded ahead of its term. After a
    // plus the minus is not tried, so '+-a' is an error in term().
    if (!testnext(P_PLUS) && testnext(P_MINUS)) test.codes.push_back(KAV_TEST_MINUS);
    term(test);
    for (;;) {
      if (testnext(P_PLUS)) {
        term(test);
      } else if (testnext(P_MINUS)) {
        test.codes.push_back(KAV_TEST_MINUS);
        term(test);
      } else {
        return;
      }
    }
  }

  // term: name [coefficients] | number [ * name [coefficients] ]
  void term(TestStatement &test) {
    if (at_name()) {
      parameter_term(test, 1.0);
    } else if (is_number(tok())) {
      double v = number();
      // A number before '*' must be followed by a parameter: '2*a' is a term with number 2, while
      // '2*3' fails in parameter_term. A bare name has the number 1.
      if (testnext(P_STAR)) {
        parameter_term(test, v);
      } else {
        test.codes.push_back(KAV_TEST_CONSTANT);
        test.numbers.push_back(v);
      }
    } else {
      error_expected("a parameter name or a number");
    }
  }

  void parameter_term(TestStatement &test, double coefficient) {
    test.names.push_back(name("a parameter name"));
    test.codes.push_back(KAV_TEST_TERM);
    test.numbers.push_back(coefficient);
    if (at(P_LBRACE)) coefficient_list(test);
  }

  // { ( [+] [-] number )+ }
  void coefficient_list(TestStatement &test) {
    int line = tok().line;
    advance();
    do {
      // Here the sign is folded into the value instead of getting a code of its own: {1 -1} stores
      // 1 and -1 under two coefficient codes. Both signs may stand together, so '+-1' is -1.
      testnext(P_PLUS);
      bool negative = testnext(P_MINUS);
      double v = number();
      test.codes.push_back(KAV_TEST_COEFFICIENT);
      test.coefficients.push_back(negative ? -v : v);
    } while (!at(P_RBRACE) && (is_number(tok()) || at(P_PLUS) || at(P_MINUS)));
    check_match(P_RBRACE, P_LBRACE, line);
  }

  void statement() {
    if (testnext(TK_ENDJB)) return;  // an empty statement
    std::string label;
    // Needs two tokens to decide, since a label looks like any name until its colon is seen. Even
    // a keyword can serve as a label.
    if (at_name() && peek(1).terminal == P_COLON) {
      label = name();
      advance();
      if (!at_kw(K_TEST)) error_expected("TEST after the statement label");
    }
    const Token &t = tok();
    if (t.terminal != TK_NAMEX) error_expected("a statement");
    const char *keyword = nullptr;
    switch (t.keyword) {
      case K_BY: keyword = "BY"; by_statement(); break;
      case K_CLASS: keyword = "CLASS"; advance(); name_list(tree_.class_names); break;
      case K_VAR: keyword = "VAR"; advance(); name_list(tree_.var_names); break;
      case K_STDERR: keyword = "STDERR"; stderr_statement(); break;
      case K_MODELEFFECTS: keyword = "MODELEFF"; effects_statement(); break;
      case K_TEST:
        keyword = "TEST";
        test_statement(label);
        break;
      default:
        throw SyntaxError{at_, fmt::format("a POOLSTATS statement (BY, CLASS, MODELEFFECTS, STDERR, TEST or VAR) "
                                           "expected; '{}' is not one",
                                           t.text)};
    }
    // The record is added once the body has been read, so the test of this statement is the last
    // in tree_.tests: the first TEST gets index 0.
    tree_.statements.push_back({keyword, t.line, t.column, t.keyword == K_TEST ? static_cast<int>(tree_.tests.size()) - 1 : -1});
    end_of_statement(keyword);
  }

  void end_of_statement(const std::string &keyword) {
    if (!at(TK_ENDJB)) error_expected(at(TK_END) ? "';' at the end of the statement" : "';' or a further item");
    trace_syn(fmt::format("line {}: {} statement read", tok().line, keyword));
    advance();
  }

  // Skips the rest of a statement that had a syntax error.
  void recover() {
    while (!at(TK_ENDJB) && !at(TK_END) && !at(TK_ERROR)) advance();
    // Takes just the semicolon. TK_END and TK_ERROR are left in place, because step() ends its
    // loop on them.
    testnext(TK_ENDJB);
  }

  void step() {
    try {
      // An error in the PROC statement does not stop the step: its remaining statements are read
      // too, so that their errors show in the same run.
      proc_statement();
      end_of_statement("PROC POOLSTATS");
    } catch (const SyntaxError &e) {
      report_syntax(e);
      recover();
    }
    while (!at(TK_END) && !at(TK_ERROR)) {
      size_t tests_before = tree_.tests.size();
      try {
        statement();
      } catch (const SyntaxError &e) {
        report_syntax(e);
        // Drops a TEST that was only partly read. Other lists may keep partial items, which does
        // no harm because run() stops once a syntax error is counted.
        tree_.tests.resize(tests_before);
        recover();
      }
    }
    // The lexer error ends the reading. The message can be empty, as report_syntax uses the
    // token's own text.
    if (at(TK_ERROR)) report_syntax({at_, ""});
  }

  const KeywordIndex &keywords_;
  const std::string &text_;
  int first_line_;
  ParseEnv &env_;
  int32_t debug_;
  int max_errors_;
  std::vector<Token> tokens_;
  // Index of the current token; it only grows, and stops at TK_END.
  size_t at_ = 0;
  StepTree tree_;
  int syntax_errors_ = 0;
  int statement_errors_ = 0;
};

}  // namespace

int16_t parse_step(const KeywordIndex &keywords, const std::string &text, int first_line, ParseEnv &env,
                   KavProcContext *context, int32_t debug_flags, int max_errors) {
  // Cleared first, since a step with errors returns before anything is built, and the context
  // would otherwise keep the pointer of an earlier parse.
  context->statements = nullptr;
  int16_t code = Parser(keywords, text, first_line, env, debug_flags, max_errors).run(context);
  context->parse_error = code;
  return code;
}

// Compares text and number of each row with the descriptor's entries. One missing or differently
// numbered row fails the whole check; further keywords in the descriptor are ignored. The text is
// compared with its case and by its stored length, so it needs no terminating null.
bool parser_terminals_match(const KeywordIndex &keywords) {
  for (const KnownTerminal &known : kKnownTerminals) {
    bool found = false;
    for (int i = 0; i < keywords.count && !found; ++i) {
      const KeywordIndex::Entry &e = keywords.entries[i];
      found = std::string_view(e.text, e.length) == known.text && e.terminal == known.terminal;
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace kav::program
