// Splitting a program into host statements and steps.
//
// The scan knows just enough of the language to find statement ends: quoted
// strings (with doubled quotes), /* */ comments and * ... ; comment
// statements.  A step runs from its PROC statement to RUN; or QUIT; (not
// included), to the next PROC, or to the end of the text.  The step's text
// starts at the beginning of the PROC line, with whatever stood before PROC
// on that line blanked, so that columns in messages match the program.
#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <optional>

#include "host/program/lexer.hpp"
#include "host/program/program.hpp"

namespace kav::program {
namespace {

struct Statement {
  size_t start = 0, end = 0;   // the text, end just after its ';' (or the end of the text)
  int line = 0, column = 0;    // of its first character
  std::string first_word;      // upper case
};

class Scanner {
 public:
  explicit Scanner(const std::string &text) : text_(text) {}

  // The next statement, or nothing at the end; sets error_ on bad text.
  std::optional<Statement> next() {
    skip_blanks();
    if (at_ >= text_.size() || !error_.empty()) return std::nullopt;
    Statement s = here();
    bool comment_statement = text_[at_] == '*';
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c == ';') {
        advance();
        break;
      }
      if (!comment_statement && (c == '\'' || c == '"')) {
        const Statement opened = here();
        if (!skip_quoted()) return fail(opened, "quoted string not closed");
      } else if (!comment_statement && c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '*') {
        const Statement opened = here();
        if (!skip_comment()) return fail(opened, "comment not closed by '*/'");
      } else {
        advance();
      }
    }
    s.end = at_;
    if (comment_statement) {
      if (text_[s.end - 1] != ';') return fail(s, "comment statement not ended by ';'");
      s.first_word = "*";
      return s;
    }
    size_t w = s.start;
    while (w < s.end && host::is_name_char(text_[w])) ++w;
    s.first_word = upper(std::string_view(text_).substr(s.start, w - s.start));
    return s;
  }

  const std::string &error() const { return error_; }
  int line() const { return line_; }
  int error_line() const { return error_line_; }

 private:
  // The place the scan stands at, as a statement starting there (a string
  // or comment left open is reported where it opens, not where its
  // statement does).
  Statement here() const { return Statement{at_, at_, line_, static_cast<int>(at_ - line_start_) + 1, ""}; }

  std::optional<Statement> fail(const Statement &s, const std::string &what) {
    error_ = fmt::format("line {} column {}: {}", s.line, s.column, what);
    error_line_ = s.line;
    return std::nullopt;
  }

  void advance() {
    if (text_[at_] == '\n') {
      ++line_;
      line_start_ = at_ + 1;
    }
    ++at_;
  }

  void skip_blanks() {
    for (;;) {
      while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) advance();
      if (at_ + 1 < text_.size() && text_[at_] == '/' && text_[at_ + 1] == '*') {
        const Statement opened = here();
        if (!skip_comment()) {
          fail(opened, "comment not closed by '*/'");
          return;
        }
        continue;
      }
      return;
    }
  }

  bool skip_quoted() {
    const QuotedString quoted = scan_quoted(text_, at_);
    while (at_ < quoted.end) advance();
    return quoted.closed;
  }

  bool skip_comment() {
    size_t close = text_.find("*/", at_ + 2);
    if (close == std::string::npos) return false;
    while (at_ < close + 2) advance();
    return true;
  }

  const std::string &text_;
  size_t at_ = 0;
  int line_ = 1;
  size_t line_start_ = 0;
  std::string error_;
  int error_line_ = 0;
};

// Words of a host statement: names, '=' and quoted strings (unquoted).
std::vector<std::string> words(std::string_view text, std::vector<bool> *quoted) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c)) || c == ';') {
      ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
    } else if (c == '\'' || c == '"') {
      QuotedString q = scan_quoted(text, i);
      out.push_back(std::move(q.contents));
      i = q.end;
      quoted->push_back(true);
    } else if (c == '=') {
      out.emplace_back("=");
      quoted->push_back(false);
      ++i;
    } else {
      size_t start = i;
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '=' &&
             text[i] != ';' && text[i] != '\'' && text[i] != '"')
        ++i;
      out.emplace_back(text.substr(start, i - start));
      quoted->push_back(false);
    }
  }
  return out;
}

ProgramItem error_item(int line, const std::string &message) {
  ProgramItem item{ProgramItem::Kind::Error, line, {}, "", "", message};
  return item;
}

ProgramItem libname(const std::string &text, const Statement &s) {
  std::vector<bool> quoted;
  std::vector<std::string> w = words(std::string_view(text).substr(s.start, s.end - s.start), &quoted);
  if (w.size() != 3 || quoted[1] || !quoted[2])
    return error_item(s.line, fmt::format("line {} column {}: LIBNAME needs a libref and a quoted directory: "
                                          "LIBNAME ref 'directory';",
                                          s.line, s.column));
  ProgramItem item{ProgramItem::Kind::Libname, s.line, {{upper(w[1]), w[2]}}, "", "", ""};
  return item;
}

ProgramItem options(const std::string &text, const Statement &s) {
  std::vector<bool> quoted;
  std::vector<std::string> w = words(std::string_view(text).substr(s.start, s.end - s.start), &quoted);
  ProgramItem item{ProgramItem::Kind::Options, s.line, {}, "", "", ""};
  for (size_t i = 1; i < w.size(); ++i) {
    if (quoted[i] || w[i] == "=")
      return error_item(s.line, fmt::format("line {} column {}: OPTIONS expects name=value pairs", s.line, s.column));
    if (i + 1 < w.size() && w[i + 1] == "=" && !quoted[i + 1]) {
      if (i + 2 >= w.size())
        return error_item(s.line, fmt::format("line {} column {}: OPTIONS {}= needs a value", s.line, s.column, w[i]));
      item.values.emplace_back(upper(w[i]), w[i + 2]);
      i += 2;
    } else {
      item.values.emplace_back(upper(w[i]), "");
    }
  }
  return item;
}

// The step's text from the start of the PROC line, the part before PROC blanked.
std::string step_text(const std::string &text, const Statement &proc, size_t end) {
  size_t line_start = proc.start - static_cast<size_t>(proc.column - 1);
  std::string out(static_cast<size_t>(proc.column - 1), ' ');
  for (size_t i = line_start; i < proc.start; ++i)
    if (text[i] == '\t') out[i - line_start] = '\t';
  out += text.substr(proc.start, end - proc.start);
  return out;
}

}  // namespace

std::vector<ProgramItem> split_program(const std::string &text) {
  std::vector<ProgramItem> items;
  Scanner scanner(text);
  std::optional<Statement> proc;  // the PROC statement of the open step
  size_t step_end = 0;
  // closing_end: the end of the RUN; or QUIT; that ends the step, 0 when none.
  auto close_step = [&](size_t closing_end = 0) {
    if (!proc) return;
    size_t w = proc->start + 4;
    while (w < proc->end && std::isspace(static_cast<unsigned char>(text[w]))) ++w;
    size_t name_end = w;
    while (name_end < proc->end && host::is_name_char(text[name_end]))
      ++name_end;
    ProgramItem item{ProgramItem::Kind::Step, proc->line, {}, upper(text.substr(w, name_end - w)),
                     step_text(text, *proc, step_end), ""};
    const size_t last = std::max(closing_end, step_end);
    item.last_line = proc->line + static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(proc->start),
                                                              text.begin() + static_cast<std::ptrdiff_t>(last), '\n'));
    items.push_back(std::move(item));
    proc.reset();
  };
  while (std::optional<Statement> s = scanner.next()) {
    const std::string &word = s->first_word;
    if (word == "PROC") {
      close_step();
      proc = s;
      step_end = s->end;
    } else if (word == "RUN" || word == "QUIT") {
      close_step(s->end);
    } else if (proc) {
      step_end = s->end;
    } else if (word == "LIBNAME") {
      items.push_back(libname(text, *s));
    } else if (word == "OPTIONS") {
      items.push_back(options(text, *s));
    } else if (word != "*") {
      items.push_back(error_item(s->line, fmt::format("line {} column {}: statement {} is not valid outside a PROC "
                                                      "step; it is ignored",
                                                      s->line, s->column, word.empty() ? text.substr(s->start, 1) : word)));
    }
  }
  if (!scanner.error().empty()) {
    if (proc) {
      step_end = text.size();  // the step's own parser reports the bad text at its place
      close_step();
    } else {
      items.push_back(error_item(scanner.error_line(), scanner.error()));
    }
    return items;
  }
  close_step();
  return items;
}

}  // namespace kav::program
