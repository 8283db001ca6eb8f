// Appending tables to their CSV files.
//
// Table names become file names, so a name must be a plain name (letters,
// digits, underscores, a letter or underscore first); anything else is
// refused with an ERROR rather than let it reach outside the directory.
// The record file is outside input as well: only plain table file names in
// it are ever acted on.
#include "host/output/csv_writer.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <span>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "host/core/names.hpp"
#include "host/core/step.hpp"
#include "host/output/numbers.hpp"
#include "host/output/templates.hpp"

namespace kav::output {

namespace {

constexpr size_t kMaxNameLength = 64;

void log_error(const std::string &text) {
  kav::host::log_message(kav::host::Severity::Error, std::nullopt, 0, text);
}

bool plain_name(const std::string &name) {
  return kav::host::valid_name(name, kMaxNameLength);
}

std::string record(const std::vector<std::string> &fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += csv_field(fields[i]);
  }
  return line + "\r\n";
}

std::string number(double value, bool missing) { return missing || !std::isfinite(value) ? "" : shortest(value); }

constexpr const char *kStepColumn = "Step";

std::string by_text(const kav::data::ByValue &b) {
  return b.numeric ? number(b.number, false) : b.text.substr(0, b.text.find_last_not_of(' ') + 1);
}

}  // namespace

void CsvWriter::Wanted::add(std::string_view name, Lead kind, std::string_view value) {
  if (size == names.size()) {
    names.emplace_back();
    kinds.emplace_back();
    fixed.emplace_back();
  }
  names[size].assign(name);
  kinds[size] = kind;
  fixed[size].assign(value);
  ++size;
}

bool CsvWriter::Wanted::same_names(const std::vector<std::string> &other) const {
  return other.size() == size && std::equal(other.begin(), other.end(), names.begin());
}

void CsvWriter::Wanted::fill(const Table &t, bool step_column) {
  size = 0;
  layout = t.layout;
  with_step = step_column;
  if (with_step) add(kStepColumn, Lead::Step, fmt::to_string(t.step));
  for (const auto &b : t.by) add(b.name, Lead::By, by_text(b));
  if (t.in_group) {
    add(t.group_variable, Lead::Group, t.group_label);
    if (t.group_ordinal > 0) add(t.group_variable + "Number", Lead::Group, fmt::to_string(t.group_ordinal));
  }
  for (const auto &c : t.columns) add(c.name, Lead::Own);
  for (const CarriedNumber &n : carried_numbers(template_for(t.template_path), t)) {
    add(n.column, Lead::Carried, shortest(n.value));
  }
}

bool CsvWriter::Wanted::refresh(const Table &t, bool step_column) {
  if (t.layout == 0 || t.layout != layout || step_column != with_step) return false;
  // The lead columns in order: Step, the BY variables, the group's.
  size_t k = with_step ? 1 : 0;
  const auto next_is = [&](Lead kind, std::string_view name) {
    return k < size && kinds[k] == kind && names[k] == name;
  };
  for (const auto &b : t.by) {
    if (!next_is(Lead::By, b.name)) return false;
    ++k;
  }
  if (t.in_group) {
    if (!next_is(Lead::Group, t.group_variable)) return false;
    ++k;
    if (t.group_ordinal > 0 && !(k < size && kinds[k] == Lead::Group)) return false;
    k += t.group_ordinal > 0 ? 1 : 0;
  }
  if (k < size && kinds[k] < Lead::Own) return false;  // the last table had more lead columns
  k = 0;
  if (with_step) fixed[k++] = fmt::to_string(t.step);
  for (const auto &b : t.by) fixed[k++] = by_text(b);
  if (t.in_group) {
    fixed[k++] = t.group_label;
    if (t.group_ordinal > 0) fixed[k++] = fmt::to_string(t.group_ordinal);
  }
  return true;
}

namespace {

// For each entry of wanted, its position in header (the k-th repeat of a
// name matching the k-th repeat); header.size() when absent.
std::vector<size_t> positions(const std::vector<std::string> &header, std::span<const std::string> wanted) {
  std::vector<size_t> at;
  std::map<std::string, size_t> seen;
  for (const std::string &name : wanted) {
    size_t repeat = seen[name]++;
    size_t found = header.size();
    for (size_t j = 0; j < header.size(); ++j) {
      if (header[j] == name && repeat-- == 0) {
        found = j;
        break;
      }
    }
    at.push_back(found);
  }
  return at;
}

// Reads one CSV record (quoted fields may span lines) of a file we wrote;
// false at the end of the file.  The record keeps its text, without the
// line end.
bool read_record(std::FILE *in, std::string &text) {
  text.clear();
  bool quoted = false;
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '\n') {
      if (!text.empty() && text.back() == '\r') text.pop_back();
      return true;
    }
    text += static_cast<char>(c);
  }
  return !text.empty();
}

// The fields of a record we wrote, each as it stands in the file (quoted
// fields keep their quotes).
std::vector<std::string> raw_fields(const std::string &text) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// A record with its fields moved to the places at gives them in a record
// whose other fields are those of out (already quoted).
std::string moved(const std::string &text, const std::vector<size_t> &at, std::vector<std::string> out) {
  std::vector<std::string> in = raw_fields(text);
  for (size_t j = 0; j < in.size() && j < at.size(); ++j) out[at[j]] = std::move(in[j]);
  std::string line;
  for (size_t j = 0; j < out.size(); ++j) line += (j > 0 ? "," : "") + out[j];
  return line + "\r\n";
}

}  // namespace

std::string csv_field(const std::string &text) {
  std::string out;
  append_csv_field(out, text);
  return out;
}

namespace {

bool needs_quotes(std::string_view text) {
  return text.find_first_of(",\"\r\n") != std::string_view::npos ||
         (!text.empty() && (text.front() == ' ' || text.back() == ' '));
}

// The field as append_csv_field writes it, at p, which has room for two
// more bytes than twice the text.
char *put_csv_field(char *p, std::string_view text) {
  if (!needs_quotes(text)) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
  }
  *p++ = '"';
  for (char c : text) {
    if (c == '"') *p++ = '"';
    *p++ = c;
  }
  *p++ = '"';
  return p;
}

}  // namespace

void append_csv_field(std::string &out, std::string_view text) {
  if (!needs_quotes(text)) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

CsvWriter::CsvWriter(std::filesystem::path directory, std::function<bool(const host::FileIdentity &)> taken)
    : directory_(std::move(directory)), taken_(std::move(taken)) {}

bool CsvWriter::ready() {
  if (directory_ready_) return true;
  if (directory_failed_) return false;
  std::error_code ec;
  std::filesystem::create_directories(directory_, ec);
  if (ec || !std::filesystem::is_directory(directory_)) {
    log_error(fmt::format("The CSV output directory {} cannot be created: {}; no CSV files are written.",
                          directory_.string(), ec ? ec.message() : "it is not a directory"));
    directory_failed_ = true;
    return false;
  }
  directory_ready_ = true;
  return true;
}

CsvWriter::File *CsvWriter::file_for(const std::string &name) {
  auto it = files_.find(name);
  if (it != files_.end()) return it->second.out ? &it->second : nullptr;
  File &f = files_[name];
  if (!plain_name(name)) {
    log_error(fmt::format("The table name \"{}\" cannot name a CSV file; the table is not written as CSV.", name));
    return nullptr;
  }
  f.path = directory_ / (name + ".csv");
  const host::FileIdentity target = host::identify(f.path);
  if (const std::string *input = host::recorded_input(target)) {
    log_error(fmt::format("The CSV file {} is {}, which this run reads; table {} is not written as CSV.",
                          f.path.string(), *input, name));
    return nullptr;
  }
  if (taken_ && taken_(target)) {
    log_error(fmt::format("The CSV file {} is another destination of this run; table {} is not written as CSV.",
                          f.path.string(), name));
    return nullptr;
  }
  f.out = OutputFile::open(f.path, "CSV file");
  return f.out ? &f : nullptr;
}

void CsvWriter::refuse(const host::FileIdentity &input, const std::string &description) {
  for (auto &[name, f] : files_) {
    if (!f.out || !host::same_file(f.out->identity(), input)) continue;
    log_error(fmt::format("The CSV file {} is {}, which this run reads; table {} is not written as CSV.",
                          f.path.string(), description, name));
    f.out->discard();
    f.out.reset();
  }
}

// Rewrites the file with a header that adds columns to it, giving the
// records already written the fields of earlier there (one per column of
// header, empty for most).  False (with an ERROR) when that fails.
bool CsvWriter::widen(File &f, const std::vector<std::string> &header, const std::vector<std::string> &earlier) {
  std::unique_ptr<OutputFile> wider;
  if (f.out->flush()) wider = OutputFile::open(f.path, "CSV file");
  std::FILE *in = wider ? std::fopen(f.out->written().c_str(), "rb") : nullptr;
  bool ok = in != nullptr;
  if (ok) {
    const std::vector<size_t> at = positions(header, f.header);
    std::string text;
    read_record(in, text);  // the old header
    ok = wider->write(record(header));
    std::vector<std::string> fill;
    for (const std::string &field : earlier) fill.push_back(csv_field(field));
    while (ok && read_record(in, text)) ok = wider->write(moved(text, at, fill));
    ok = ok && !std::ferror(in);
  }
  if (in) std::fclose(in);
  f.out->discard();
  f.out.reset();
  if (!ok) {
    if (wider && !wider->failed())
      log_error(fmt::format("The CSV file {} could not be rewritten with the new columns; table {} is not written as CSV.",
                            f.path.string(), f.path.stem().string()));
    return false;
  }
  f.header = header;
  f.out = std::move(wider);
  return true;
}

void CsvWriter::table(const Table &t) {
  if (!ready()) return;
  File *f = file_for(t.name);
  if (!f) return;
  Wanted &w = f->wanted;
  if (f->header.empty()) {
    w.fill(t, false);
    f->header.assign(w.names.begin(), w.names.begin() + static_cast<std::ptrdiff_t>(w.size));
    f->first_step = t.step;
    for (size_t k = 0; k < w.size; ++k) {
      if (w.kinds[k] < Lead::Own) ++f->lead[static_cast<size_t>(w.kinds[k])];
    }
    f->out->write(record(f->header));
    w.layout = 0;  // filled, not placed
  }
  // Tables of one name mostly bring the columns of the one before: their
  // names need not be made again, nor their places in the file looked up.
  const bool with_step = f->lead[0] > 0 || t.step != f->first_step;
  if (!w.refresh(t, with_step)) {
    w.fill(t, with_step);
    if (!w.same_names(f->last_names) && !place(*f, w)) return;
  }
  write_rows(*f, t, w);
}

// Finds the places of the columns w names in the file, widening it for
// those it lacks; false when the file could not be widened.
bool CsvWriter::place(File &f, const Wanted &w) {
  const std::span<const std::string> names(w.names.data(), w.size);
  const std::vector<size_t> found = positions(f.header, names);
  std::vector<std::string> header = f.header, earlier(f.header.size());
  size_t lead[3] = {f.lead[0], f.lead[1], f.lead[2]};
  for (size_t k = 0; k < found.size(); ++k) {
    if (found[k] != f.header.size()) continue;
    size_t at = header.size();
    if (w.kinds[k] < Lead::Own) {
      const size_t kind = static_cast<size_t>(w.kinds[k]);
      at = 0;
      for (size_t j = 0; j <= kind; ++j) at += lead[j];
      ++lead[kind];
    }
    header.insert(header.begin() + static_cast<std::ptrdiff_t>(at), w.names[k]);
    earlier.insert(earlier.begin() + static_cast<std::ptrdiff_t>(at),
                   w.kinds[k] == Lead::Step ? fmt::to_string(f.first_step) : std::string());
  }
  if (header.size() != f.header.size()) {
    if (!widen(f, header, earlier)) return false;
    std::copy(std::begin(lead), std::end(lead), std::begin(f.lead));
  }
  f.last_names.assign(names.begin(), names.end());
  f.last_at = positions(f.header, names);
  return true;
}

// The rows of t, each field of the file's header in turn: a column of the
// table, a value the table carries in every row, or empty.
void CsvWriter::write_rows(File &f, const Table &t, const Wanted &w) {
  constexpr size_t kNone = SIZE_MAX;
  std::vector<size_t> &source = source_;  // per field: the entry of w, or kNone
  std::vector<size_t> &own = own_;        // per entry of w: its column of t
  std::vector<std::string> &fixed = fixed_;  // per entry of w: its field as written, for a lead or carried column
  source.assign(f.header.size(), kNone);
  own.resize(w.size);
  fixed.resize(w.size);
  for (size_t k = 0, i = 0; k < w.size; ++k) {
    source[f.last_at[k]] = k;
    if (w.kinds[k] == Lead::Own) {
      own[k] = i++;
    } else {
      fixed[k].clear();
      append_csv_field(fixed[k], w.fixed[k]);
    }
  }
  // Rows are written through a pointer into room made for the whole row:
  // the fields' commas, the line end, the fixed fields, the buffer
  // shortest_chars writes a number in, and texts quoted at worst.
  std::vector<size_t> &texts = text_columns_;
  texts.clear();
  size_t room = source.size() + 2;
  for (size_t k = 0; k < w.size; ++k) {
    if (w.kinds[k] != Lead::Own) room += fixed[k].size();
    else if (t.columns[own[k]].numeric) room += kShortestChars;
    else texts.push_back(own[k]);
  }
  for (const auto &row : t.rows) {
    size_t row_room = room;
    for (size_t i : texts) row_room += 2 + 2 * row[i].text.size();
    std::string &out = f.out->buffer();
    const size_t at = out.size();
    out.resize(at + row_room);
    char *p = out.data() + at;
    for (size_t j = 0; j < source.size(); ++j) {
      if (j > 0) *p++ = ',';
      const size_t k = source[j];
      if (k == kNone) continue;
      if (w.kinds[k] != Lead::Own) {
        std::memcpy(p, fixed[k].data(), fixed[k].size());
        p += fixed[k].size();
        continue;
      }
      const size_t i = own[k];
      if (!t.columns[i].numeric) {
        p = put_csv_field(p, row[i].text);
      } else if (!row[i].missing && std::isfinite(row[i].number)) {
        p = shortest_chars(p, row[i].number);  // never needs quotes
      }
    }
    *p++ = '\r';
    *p++ = '\n';
    out.resize(static_cast<size_t>(p - out.data()));
    if (!f.out->wrote_to_buffer()) return;
  }
}

void CsvWriter::finish() {
  if (finished_) return;
  finished_ = true;
  std::vector<std::string> attempted;
  for (auto &[name, f] : files_) {
    if (f.path.empty()) continue;
    attempted.push_back(f.path.filename().string());
    if (f.out) f.out->commit();
  }
  std::error_code ec;
  if (!directory_failed_ && std::filesystem::is_directory(directory_, ec)) update_record(attempted);
}

namespace {

// One file of the record: its name in the directory, size and modification time.
struct Recorded {
  std::string name;
  long long size = -1;
  long long modified = -1;  // nanoseconds since the epoch
};

bool plain_table_file(const std::string &name) {
  const std::string suffix = ".csv";
  return name.size() > suffix.size() && name.ends_with(suffix) && plain_name(name.substr(0, name.size() - suffix.size()));
}

// The file as it stands now; size -1 when it is no regular file.
Recorded stat_of(const std::filesystem::path &directory, const std::string &name) {
  Recorded r{name};
  struct stat st {};
  if (::lstat((directory / name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    r.size = static_cast<long long>(st.st_size);
    r.modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  }
  return r;
}

std::vector<Recorded> read_recorded(const std::filesystem::path &path) {
  std::vector<Recorded> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Recorded r;
    if (fields >> r.name >> r.size >> r.modified && plain_table_file(r.name)) out.push_back(r);
  }
  return out;
}

}  // namespace

// Removes the files an earlier run wrote that this one did not, unless they
// changed since, and records the files this run wrote.
void CsvWriter::update_record(const std::vector<std::string> &attempted) {
  const std::filesystem::path record_path = directory_ / kRecordName;
  std::vector<Recorded> now;
  std::set<std::string> written;
  for (auto &[name, f] : files_) {
    if (!f.out || f.out->failed()) continue;
    now.push_back(stat_of(directory_, f.path.filename().string()));
    written.insert(now.back().name);
  }
  const std::vector<Recorded> earlier = read_recorded(record_path);
  for (const Recorded &old : earlier) {
    if (written.count(old.name)) continue;
    const Recorded current = stat_of(directory_, old.name);
    if (current.size != old.size || current.modified != old.modified) continue;  // not ours any more
    if (host::recorded_input(host::identify(directory_ / old.name))) {            // read by this run
      now.push_back(old);
      continue;
    }
    const bool tried = std::find(attempted.begin(), attempted.end(), old.name) != attempted.end();
    std::error_code ec;
    if (tried || !std::filesystem::remove(directory_ / old.name, ec)) {
      if (ec) log_error(fmt::format("The CSV file {} of an earlier run cannot be removed: {}.",
                                    (directory_ / old.name).string(), ec.message()));
      now.push_back(old);
    }
  }
  if (now.empty() && earlier.empty() && !std::filesystem::exists(record_path)) return;
  std::unique_ptr<OutputFile> out = OutputFile::open(record_path, "record of CSV tables");
  if (!out) return;
  out->write("# The CSV files poolstats wrote here last: name, size in bytes, modification time in ns.\n");
  for (const Recorded &r : now) out->write(fmt::format("{}\t{}\t{}\n", r.name, r.size, r.modified));
  out->commit();
}

}  // namespace kav::output
