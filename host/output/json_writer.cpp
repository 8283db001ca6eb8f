// Writing the JSON document piece by piece.
//
// Numbers are the shortest text that reads back as the same double; a
// missing value (or any non-finite double) is null.  Texts go through the
// JSON library's escaping, with invalid UTF-8 replaced rather than refused.
#include "host/output/json_writer.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "host/output/numbers.hpp"
#include "host/output/templates.hpp"

namespace kav::output {

namespace {

constexpr const char *kDocumentEnd = "]}\n";

std::string quoted(const std::string &text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string number(double value, bool missing) {
  return missing || !std::isfinite(value) ? "null" : shortest(value);
}

std::string by_object(const Table &t) {
  if (t.by.empty()) return "null";
  std::string out = "{";
  for (size_t i = 0; i < t.by.size(); ++i) {
    const auto &b = t.by[i];
    if (i > 0) out += ", ";
    out += quoted(b.name) + ": " + (b.numeric ? number(b.number, false) : quoted(b.text.substr(0, b.text.find_last_not_of(' ') + 1)));
  }
  return out + "}";
}

const char *severity_name(kav::host::Severity s) {
  switch (s) {
    case kav::host::Severity::Note: return "NOTE";
    case kav::host::Severity::Warning: return "WARNING";
    case kav::host::Severity::Error: return "ERROR";
  }
  return "NOTE";
}

}  // namespace

std::string table_json(const Table &t) {
  const Template &tmpl = template_for(t.template_path);
  std::string out = "{\"name\": " + quoted(t.name) + ", \"label\": " + quoted(t.label);
  out += ", \"group\": " + (t.in_group ? quoted(t.group_label) : std::string("null"));
  out += ", \"by\": " + by_object(t) + ", \"columns\": [";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const TableColumn &c = t.columns[i];
    if (i > 0) out += ", ";
    out += "{\"name\": " + quoted(c.name) + ", \"label\": " + quoted(view_of(tmpl, c).header) +
           ", \"type\": " + (c.numeric ? "\"numeric\"" : "\"character\"") + "}";
  }
  out += "], \"rows\": [";
  for (size_t r = 0; r < t.rows.size(); ++r) {
    out += r > 0 ? ", [" : "[";
    for (size_t i = 0; i < t.columns.size(); ++i) {
      const Cell &cell = t.rows[r][i];
      if (i > 0) out += ", ";
      out += t.columns[i].numeric ? number(cell.number, cell.missing) : quoted(cell.text);
    }
    out += "]";
  }
  return out + "]}";
}

JsonWriter::JsonWriter(const std::filesystem::path &path) {
  if (path == "-") {
    file_ = stdout;
  } else {
    file_ = std::fopen(path.c_str(), "wb");
    seekable_ = true;
    if (!file_) {
      kav::host::log_message(kav::host::Severity::Error, std::nullopt, 0,
                             fmt::format("The JSON output file {} cannot be opened for writing; no JSON is written.",
                                         path.string()));
      return;
    }
  }
  write("{\"steps\": [");
  complete_document();
}

JsonWriter::~JsonWriter() {
  finish();
  if (file_ && file_ != stdout) std::fclose(file_);
}

void JsonWriter::write(const std::string &text) {
  if (file_) std::fwrite(text.data(), 1, text.size(), file_);
}

// Writes the closing brackets after the content and remembers where they
// start, so the next step can overwrite them.
void JsonWriter::complete_document() {
  if (!file_ || !seekable_) return;
  end_of_content_ = std::ftell(file_);
  write(kDocumentEnd);
  std::fflush(file_);
  std::fseek(file_, end_of_content_, SEEK_SET);
}

void JsonWriter::begin_step(const kav::host::Step &step) {
  if (!file_ || finished_) return;
  write(std::string(any_step_ ? ",\n" : "\n") + "{\"procedure\": " + quoted(step.procedure()) + ", \"tables\": [");
  any_step_ = true;
  any_table_ = false;
  in_step_ = true;
}

void JsonWriter::table(const Table &t) {
  if (!file_ || !in_step_) return;
  table_text(table_json(t));
}

void JsonWriter::table_text(const std::string &json) {
  if (!file_ || !in_step_) return;
  write(any_table_ ? ",\n  " : "\n  ");
  write(json);
  any_table_ = true;
}

void JsonWriter::end_step(const kav::host::Step &step) {
  if (!file_ || !in_step_) return;
  std::string out = "], \"returnCode\": " + fmt::to_string(step.return_code) + ", \"messages\": [";
  for (size_t i = 0; i < step.messages.size(); ++i) {
    const auto &m = step.messages[i];
    if (i > 0) out += ", ";
    out += "{\"set\": " + (m.set ? fmt::to_string(*m.set) : std::string("null")) +
           ", \"number\": " + fmt::to_string(m.number) + ", \"severity\": \"" + severity_name(m.severity) +
           "\", \"text\": " + quoted(m.text) + "}";
  }
  write(out + "]}");
  in_step_ = false;
  complete_document();
  if (!seekable_ && file_) std::fflush(file_);
}

void JsonWriter::finish() {
  if (!file_ || finished_) return;
  finished_ = true;
  if (seekable_) {
    std::fflush(file_);
    return;  // the closing brackets are already there
  }
  write(kDocumentEnd);
  std::fflush(file_);
}

}  // namespace kav::output
