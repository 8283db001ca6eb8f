// Writing the JSON document piece by piece.
//
// Numbers are the shortest text that reads back as the same double; a
// missing value (or any non-finite double) is null.  Texts that need
// escaping go through the JSON library's, with invalid UTF-8 replaced
// rather than refused.
#include "host/output/json_writer.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/output/numbers.hpp"
#include "host/output/templates.hpp"

namespace kav::output {

namespace {

std::string quoted(const std::string &text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Printable ASCII without a quote or backslash (nearly every name and
// value) needs no escaping in JSON.
bool plain(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
  });
}

// Tables are most of the document, so they are appended piece by piece to
// one string.  A text that needs escaping takes the library's.
void put_quoted(std::string &out, std::string_view text) {
  if (!plain(text)) {
    out += quoted(std::string(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void put_number(std::string &out, double value, bool missing) {
  if (missing || !std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[kShortestChars];
  out.append(buffer, shortest_chars(buffer, value));
}

// Rows are written through a pointer into room made for the whole row:
// the cells' separators, numbers and quoted texts then cost no call of
// their own.  Room for a number: its separator and the buffer
// shortest_chars writes in (more than the text), counted once for the
// row's last cell; the others' text is at most kNumberChars.
constexpr size_t kNumberChars = 24;  // "-1.2345678901234567e-308"

char *put_bytes(char *p, std::string_view bytes) {
  std::memcpy(p, bytes.data(), bytes.size());
  return p + bytes.size();
}

void put_row(std::string &out, const Table &t, const std::vector<Cell> &row, bool first) {
  const size_t n = t.columns.size();
  size_t room = 4 + kShortestChars;  // ", [", "]" and the last number's buffer
  for (size_t i = 0; i < n; ++i) {
    if (t.columns[i].numeric) {
      room += 2 + kNumberChars;
    } else if (plain(row[i].text)) {
      room += 4 + row[i].text.size();
    } else {  // a text that needs escaping: the row piece by piece
      out += first ? "[" : ", [";
      for (size_t j = 0; j < n; ++j) {
        if (j > 0) out += ", ";
        if (t.columns[j].numeric) put_number(out, row[j].number, row[j].missing);
        else put_quoted(out, row[j].text);
      }
      out += ']';
      return;
    }
  }
  const size_t at = out.size();
  out.resize(at + room);
  char *p = put_bytes(out.data() + at, first ? "[" : ", [");
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) p = put_bytes(p, ", ");
    const Cell &cell = row[i];
    if (!t.columns[i].numeric) {
      *p++ = '"';
      p = put_bytes(p, cell.text);
      *p++ = '"';
    } else if (cell.missing || !std::isfinite(cell.number)) {
      p = put_bytes(p, "null");
    } else {
      p = shortest_chars(p, cell.number);
    }
  }
  *p++ = ']';
  out.resize(static_cast<size_t>(p - out.data()));
}

void put_by_values(std::string &out, const std::vector<kav::data::ByValue> &by) {
  out += '{';
  for (size_t i = 0; i < by.size(); ++i) {
    const auto &b = by[i];
    if (i > 0) out += ", ";
    put_quoted(out, b.name);
    out += ": ";
    if (b.numeric) put_number(out, b.number, false);
    else put_quoted(out, std::string_view(b.text).substr(0, b.text.find_last_not_of(' ') + 1));
  }
  out += '}';
}

bool same_by(const std::vector<kav::data::ByValue> &a, const std::vector<kav::data::ByValue> &b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto &x, const auto &y) {
    return x.numeric == y.numeric && std::bit_cast<uint64_t>(x.number) == std::bit_cast<uint64_t>(y.number) &&
           x.name == y.name && x.text == y.text;
  });
}

void put_by_object(std::string &out, const Table &t) {
  if (t.by.empty()) {
    out += "null";
    return;
  }
  // Every table of a BY group has its values: their text is made once.
  thread_local std::vector<kav::data::ByValue> last;
  thread_local std::string text;
  if (text.empty() || !same_by(t.by, last)) {
    last = t.by;
    text.clear();
    put_by_values(text, t.by);
  }
  out += text;
}

// The program line on which the step ends: as the runner knows it, else
// the last line of its text.
int last_line(const kav::host::Step &step) {
  if (step.last_line > 0) return step.last_line;
  const std::string &text = step.text();
  const auto end = std::find_if(text.rbegin(), text.rend(), [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
  return step.first_line() + static_cast<int>(std::count(text.begin(), end.base(), '\n'));
}

const char *severity_name(kav::host::Severity s) {
  switch (s) {
    case kav::host::Severity::Note: return "NOTE";
    case kav::host::Severity::Warning: return "WARNING";
    case kav::host::Severity::Error: return "ERROR";
  }
  return "NOTE";
}

void put_columns(std::string &out, const Table &t) {
  const std::vector<std::string> labels = full_labels(template_for(t.template_path), t);
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const TableColumn &c = t.columns[i];
    if (i > 0) out += ", ";
    out += "{\"name\": ";
    put_quoted(out, c.name);
    out += ", \"label\": ";
    put_quoted(out, labels[i]);
    out += c.numeric ? ", \"type\": \"numeric\"}" : ", \"type\": \"character\"}";
  }
}

// What comes before a table's BY values: its name, label and group.
void put_head(std::string &out, const Table &t) {
  out += "{\"name\": ";
  put_quoted(out, t.name);
  out += ", \"label\": ";
  put_quoted(out, t.label);
  out += ", \"group\": ";
  if (t.in_group) put_quoted(out, t.group_label);
  else out += "null";
  out += ", \"groupNumber\": ";
  if (t.in_group && t.group_ordinal > 0) out += fmt::to_string(t.group_ordinal);
  else out += "null";
  out += ", \"by\": ";
}

// A step over many BY groups writes the same head and columns for a
// table of a name in every group: the texts last written under the name
// are kept with what they were written from, to compare.
struct WrittenHead {
  std::string label, group_label;
  bool in_group = false;
  int group_ordinal = 0;
  std::string json;
};

struct WrittenColumns {
  std::string template_path;
  std::vector<TableColumn> columns;
  std::map<std::string, std::string> dynamic;  // the texts of spanning headers
  std::string json;     // with what comes between the BY values and the rows
  uint64_t layout = 0;  // the table's layout number, when it had one
};

struct Written {
  WrittenHead head;
  WrittenColumns columns;
};

Written &written_under(const std::string &name) {
  thread_local std::map<std::string, Written, std::less<>> written;
  auto it = written.find(name);
  if (it == written.end()) it = written.emplace(name, Written{}).first;
  return it->second;
}

const std::string &head_json(WrittenHead &h, const Table &t) {
  if (h.json.empty() || h.in_group != t.in_group || h.group_ordinal != t.group_ordinal || h.label != t.label ||
      h.group_label != t.group_label) {
    h.label = t.label;
    h.group_label = t.group_label;
    h.in_group = t.in_group;
    h.group_ordinal = t.group_ordinal;
    h.json.clear();
    put_head(h.json, t);
  }
  return h.json;
}

const std::string &columns_json(WrittenColumns &w, const Table &t) {
  if (t.layout != 0 && t.layout == w.layout) return w.json;  // unchanged since
  if (w.json.empty() || w.template_path != t.template_path || w.columns != t.columns || w.dynamic != t.dynamic) {
    w.template_path = t.template_path;
    w.columns = t.columns;
    w.dynamic = t.dynamic;
    w.json = ", \"columns\": [";
    put_columns(w.json, t);
    w.json += "], \"rows\": [";
  }
  w.layout = t.layout;
  return w.json;
}

}  // namespace

std::string table_json(const Table &t) {
  std::string out;
  out.reserve(256 + 64 * t.columns.size() * (t.rows.size() + 1));
  append_table_json(out, t);
  return out;
}

void append_table_json(std::string &out, const Table &t) {
  Written &w = written_under(t.name);
  out += head_json(w.head, t);
  put_by_object(out, t);
  out += columns_json(w.columns, t);
  for (size_t r = 0; r < t.rows.size(); ++r) put_row(out, t, t.rows[r], r == 0);
  out += "]}";
}

JsonWriter::JsonWriter(OutputFile &out, const std::string &module_release) : out_(out) {
  std::string head = "{\"producer\": \"poolstats\", \"version\": " + quoted(KAV_TOOL_VERSION);
  if (!module_release.empty()) head += ", \"module\": " + quoted(module_release);
  out_.write(head + ", \"steps\": [");
}

void JsonWriter::begin_step(const kav::host::Step &step) {
  if (finished_) return;
  // The lines are those of the program the step came from: with several
  // program files, each counts its own.
  out_.write(std::string(any_step_ ? ",\n" : "\n") + "{\"procedure\": " + quoted(step.procedure()) +
             (step.settings().program.empty() ? std::string() : ", \"program\": " + quoted(step.settings().program)) +
             fmt::format(", \"firstLine\": {}, \"lastLine\": {}", step.first_line(), last_line(step)) +
             ", \"tables\": [");
  any_step_ = true;
  any_table_ = false;
  in_step_ = true;
}

void JsonWriter::table(const Table &t) {
  if (!in_step_) return;
  std::string &out = out_.buffer();
  out += any_table_ ? kJsonTableSeparator : kJsonTableSeparator.substr(1);
  append_table_json(out, t);
  out_.wrote_to_buffer();
  any_table_ = true;
}

void JsonWriter::tables_from(int fd, off_t from, off_t to) {
  if (!in_step_ || from >= to) return;
  if (!any_table_) ++from;
  out_.append_file(fd, from, to);
  any_table_ = true;
}

void JsonWriter::end_step(const kav::host::Step &step) {
  if (!in_step_) return;
  std::string out = "], \"returnCode\": " + fmt::to_string(step.return_code) + ", \"messages\": [";
  for (size_t i = 0; i < step.messages.size(); ++i) {
    const auto &m = step.messages[i];
    if (i > 0) out += ", ";
    out += "{\"set\": " + (m.set ? fmt::to_string(*m.set) : std::string("null")) +
           ", \"number\": " + fmt::to_string(m.number) + ", \"severity\": \"" + severity_name(m.severity) +
           "\", \"text\": " + quoted(m.text) + "}";
  }
  out_.write(out + "]}");
  out_.flush();  // a reader of a pipe sees each step as it ends
  in_step_ = false;
}

void JsonWriter::finish(const std::string &interruption) {
  if (finished_) return;
  finished_ = true;
  std::string end = "]";
  if (!interruption.empty()) end += ", \"interrupted\": " + quoted(interruption);
  out_.write(end + "}\n");
  out_.flush();
}

}  // namespace kav::output
