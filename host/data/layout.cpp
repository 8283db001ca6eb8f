// The opening pass over a data-set file: the header's variable names, the
// type and length of every column, and every malformed record.
//
// This pass reads each byte of the file once and keeps no rows: per column
// only "all numbers so far" and the longest value.  It releases the pages
// behind it as it goes, so typing a file far larger than memory is fine.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

#include "host/core/names.hpp"
#include "host/data/dataset.hpp"
#include "host/data/values.hpp"

namespace kav::data {

namespace {

using host::lower;

std::string where(int64_t line, int64_t column) {
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
}

std::string describe_fault(const CsvProblem &problem) {
  std::string text = where(problem.line, problem.column);
  if (problem.fault == CsvFault::UnterminatedQuote)
    return text + "the quoted field that starts here is not closed before the end of the file";
  return text + "a closing quote must be followed by a comma or the end of the line";
}

// The header row: one valid, distinct name per column.
bool read_header(Scanner &scanner, std::vector<Field> &fields, Layout &layout, std::string &error) {
  CsvProblem problem;
  if (!scanner.next(fields, problem)) {
    error = problem.fault == CsvFault::None ? "the file is empty: it has no header row of variable names"
                                            : describe_fault(problem);
    return false;
  }
  std::unordered_map<std::string, size_t> folded;  // lower-cased names, with their columns
  for (size_t c = 0; c < fields.size(); ++c) {
    // where the name stands, found only for a message (a search from the record's start)
    auto at = [&] {
      int64_t line, column;
      scanner.locate(fields[c].begin, line, column);
      return where(line, column);
    };
    std::string name;
    unescape(fields[c], name);
    std::string number = std::to_string(c + 1);
    // An empty name (R's write.csv heads its row names so) makes a column
    // that no statement can name: it is read, never matched.
    if (name.empty()) {
      layout.variables.push_back(Variable{std::move(name), true, 8});
      continue;
    }
    if (!valid_utf8(name)) {
      error = at() + "the name of column " + number + " in the header holds bytes that are not UTF-8";
      return false;
    }
    const auto [first, added] = folded.emplace(lower(name), c);
    if (!added) {
      const size_t k = first->second;
      error = at() + "the name '" + name + "' of column " + number + " repeats '" + layout.variables[k].name +
              "' of column " + std::to_string(k + 1) + " (names are compared without regard to case)";
      return false;
    }
    layout.variables.push_back(Variable{std::move(name), true, 8});
  }
  return true;
}

// What the typing pass knows of a column so far.
struct ColumnTyping {
  size_t longest = 0;       // the longest value's length
  bool numeric = true;      // every value so far a number or missing
  bool saw_number = false;  // a number among them
};

std::string ragged(const Scanner &scanner, const std::vector<Field> &fields, size_t expected) {
  int64_t line, column;
  // The first field too many, or the end of a row that is too short.
  const Field &at = fields.size() > expected ? fields[expected] : fields.back();
  scanner.locate(fields.size() > expected ? at.begin : at.begin + at.length, line, column);
  return where(line, column) + "row " + std::to_string(scanner.position().row) + " has " +
         std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") + " but the header has " +
         std::to_string(expected) + " variables";
}

void note_cell(const Scanner &scanner, const Field &field, size_t column, Layout::CellNote::Kind kind,
               Layout &layout) {
  Layout::CellNote note{kind, column, 0, 0, {}};
  scanner.locate(field.begin, note.line, note.byte);
  unescape(field, note.value);
  layout.cell_notes.push_back(std::move(note));
}

bool ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Notes a character value that is not UTF-8 (the file is read as it is);
// true when it did.
bool note_if_not_utf8(const Scanner &scanner, const Field &field, size_t column, Layout &layout) {
  if (valid_utf8(field.raw())) return false;
  note_cell(scanner, field, column, Layout::CellNote::Kind::NotUtf8, layout);
  return true;
}

// The first line holds a CR that no LF follows: the file's lines end in bare
// CRs, and all of it would read as one header row.
bool bare_carriage_return(const char *begin, const char *end) {
  if (begin == end) return false;  // an empty file is mapped nowhere
  const void *lf = std::memchr(begin, '\n', static_cast<size_t>(end - begin));
  const char *line_end = lf ? static_cast<const char *>(lf) : end;
  const char *cr = static_cast<const char *>(std::memchr(begin, '\r', static_cast<size_t>(line_end - begin)));
  return cr != nullptr && cr + 1 < line_end;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  size_t i = 0, n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra;
    uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, code = c & 0x07u;
    } else {
      return false;
    }
    if (i + extra >= n) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

bool scan_layout(MappedFile &file, Layout &layout, std::string &error, int threads) {
  Scanner scanner(file.begin(), file.end());
  std::vector<Field> fields;
  layout = Layout{};
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // written by some spreadsheets
  if (std::string_view(file.begin(), file.size()).starts_with(kByteOrderMark))
    scanner.seek(Position{kByteOrderMark.size(), 1, 0});
  if (bare_carriage_return(file.begin(), file.end())) {
    error = "line 1 ends in a carriage return (CR) with no line feed after it, as files from classic Mac OS do; "
            "lines must end in LF or CRLF: save the file with one of those line ends";
    return false;
  }
  if (!read_header(scanner, fields, layout, error)) return false;
  layout.data_start = scanner.position();
  layout.data_start.row = 0;
  scanner.seek(layout.data_start);

  if (threads > 1 && type_rows_in_parallel(file, layout, threads)) return true;

  const size_t columns = layout.variables.size();
  std::vector<ColumnTyping> typing(columns);
  bool utf8_noted = false;
  const size_t checkpoint_step = std::max<size_t>(1, (file.size() - layout.data_start.offset) / Layout::kCheckpoints);
  size_t next_checkpoint = layout.data_start.offset + checkpoint_step;
  CsvProblem problem;
  while (scanner.next(fields, problem)) {
    if (scanner.record_start().offset >= next_checkpoint) {
      layout.checkpoints.push_back(scanner.record_start());
      next_checkpoint = scanner.record_start().offset + checkpoint_step;
    }
    if (fields.size() != columns) {
      error = ragged(scanner, fields, columns);
      return false;
    }
    // In locals, and the column state in a type no store of a byte may
    // alias: these would otherwise be reloaded for every field.
    const char *const file_end = file.end();
    const Field *const row = fields.data();
    ColumnTyping *const column = typing.data();
    for (size_t c = 0; c < columns; ++c) {
      const Field &field = row[c];
      ColumnTyping &typed = column[c];
      size_t length = field.escaped ? value_length(field) : field.length;
      if (length > typed.longest) typed.longest = length;
      if (!typed.numeric) {
        if (!utf8_noted && !ascii(field.raw())) utf8_noted = note_if_not_utf8(scanner, field, c, layout);
        continue;
      }
      const FieldKind kind = field.escaped ? FieldKind::Text : classify_field_in(field.raw(), file_end);
      if (kind == FieldKind::Number) typed.saw_number = true;
      if (kind != FieldKind::Text) continue;
      typed.numeric = false;
      if (typed.saw_number) note_cell(scanner, field, c, Layout::CellNote::Kind::MadeCharacter, layout);
      if (!utf8_noted && !ascii(field.raw())) utf8_noted = note_if_not_utf8(scanner, field, c, layout);
    }
    file.release_before(scanner.position().offset);
  }
  if (problem.fault != CsvFault::None) {
    error = describe_fault(problem);
    return false;
  }
  for (size_t c = 0; c < columns; ++c) {
    Variable &v = layout.variables[c];
    v.numeric = typing[c].numeric;
    if (!v.numeric) v.length = static_cast<int32_t>(std::max<size_t>(1, std::min<size_t>(typing[c].longest, INT32_MAX)));
  }
  return true;
}

}  // namespace kav::data
