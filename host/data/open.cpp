// Finding and opening the data sets a program names.
//
// A one- or two-level name is a member of a library: the file name.csv in the
// library's directory, tried as written and then in lower case.  Such names
// are checked to be plain names, so none can climb out of its library
// ("../x") or name an absolute path.  A quoted name is a path used as written.
// The data-set options TYPE= and RENAME= are applied here; the module sees
// only their effect.
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>

#include "host/core/files.hpp"
#include "host/core/names.hpp"
#include "host/data/dataset.hpp"
#include "host/data/whole_input.hpp"
#include "host/data/datasets.hpp"
#include "host/data/values.hpp"

namespace kav::data {

namespace {

using host::lower;
using host::upper;
using host::valid_name;

void error(const std::string &text) { host::log_message(host::Severity::Error, std::nullopt, 0, text); }

std::string written_at(const DataSetName &name) {
  if (name.line <= 0) return "";
  return " (line " + std::to_string(name.line) + ", column " + std::to_string(name.column) + ")";
}

std::string label_of(const DataSetName &name) {
  if (name.quoted) return name.path;
  return name.libref.empty() ? name.member : name.libref + "." + name.member;
}

bool is_file(const std::filesystem::path &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The library's directory; logs and returns false for an unassigned libref.
bool library_directory(const DataSetName &name, std::filesystem::path &directory) {
  const host::Settings &settings = host::current_step().settings();
  std::string libref = upper(name.libref.empty() ? "WORK" : name.libref);
  auto it = settings.libraries.find(libref);
  if (it != settings.libraries.end()) {
    directory = it->second;
  } else if (libref == "WORK") {
    directory = settings.work_dir;
  } else {
    error("The library " + name.libref + " of data set " + label_of(name) + written_at(name) +
          " is not assigned; assign it with a LIBNAME statement or --libname.");
    return false;
  }
  return true;
}

bool resolve_path(const DataSetName &name, std::string &path) {
  if (name.quoted) {
    path = name.path;
    return true;
  }
  const std::string &bad = !name.libref.empty() && !valid_name(name.libref) ? name.libref : name.member;
  if (&bad == &name.libref || !valid_name(name.member)) {
    error("'" + bad + "' in data set " + label_of(name) + written_at(name) +
          " is not a valid name: a name is a letter or underscore followed by letters, digits or underscores, "
          "at most 32 characters in all.");
    return false;
  }
  if (name.libref.empty() && !standard_input_name().empty() && upper(name.member) == upper(standard_input_name())) {
    path = kStandardInputPath;
    return true;
  }
  std::filesystem::path directory;
  if (!library_directory(name, directory)) return false;
  // name.csv as written, then in lower case; then the same compressed.
  std::filesystem::path as_written = directory / (name.member + ".csv");
  std::filesystem::path lowered = directory / (lower(name.member) + ".csv");
  for (const std::string &candidate : {as_written.string(), lowered.string(), as_written.string() + ".gz",
                                        lowered.string() + ".gz"}) {
    if (is_file(candidate)) {
      path = candidate;
      return true;
    }
  }
  if (as_written == lowered) {
    path = as_written.string();
    return true;
  }
  error("Data set " + label_of(name) + written_at(name) + " is not found: neither " + as_written.string() +
        " nor " + lowered.string() + " exists (nor the same with .gz).");
  return false;
}

std::string unquoted(std::string_view s) {
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front())
    return std::string(s.substr(1, s.size() - 2));
  return std::string(s);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A name literal at text[i] ('std.error'n, a quote doubled inside it): its
// name, with i after the n; "" (i unchanged) when there is none.
std::string name_literal(std::string_view text, size_t &i) {
  if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) return {};
  const char quote = text[i];
  std::string name;
  for (size_t j = i + 1; j < text.size(); ++j) {
    if (text[j] != quote) {
      name += text[j];
    } else if (j + 1 < text.size() && text[j + 1] == quote) {
      name += quote;
      ++j;
    } else {
      if (j + 1 >= text.size() || (text[j + 1] != 'n' && text[j + 1] != 'N')) return {};
      i = j + 2;
      return name;
    }
  }
  return {};
}

// "(old=new ...)" into pairs, each name a name or a name literal; false when
// the text is not of that form.
bool parse_renames(std::string_view text, std::vector<std::pair<std::string, std::string>> &pairs) {
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && is_space(text[i])) ++i;
  };
  auto word = [&] {
    skip();
    if (i < text.size() && (text[i] == '\'' || text[i] == '"')) return name_literal(text, i);
    size_t start = i;
    while (i < text.size() && !is_space(text[i]) && text[i] != '=' && text[i] != '(' && text[i] != ')') ++i;
    return std::string(text.substr(start, i - start));
  };
  skip();
  bool parenthesised = i < text.size() && text[i] == '(';
  if (parenthesised) ++i;
  for (;;) {
    skip();
    if (i == text.size() || text[i] == ')') break;
    std::string old_name = word();
    skip();
    if (old_name.empty() || i == text.size() || text[i] != '=') return false;
    ++i;
    std::string new_name = word();
    if (new_name.empty()) return false;
    pairs.emplace_back(std::move(old_name), std::move(new_name));
  }
  if (parenthesised) {
    if (i == text.size()) return false;
    ++i;
    skip();
  }
  return i == text.size() && !pairs.empty();
}

bool apply_renames(KavDataSet &ds, const std::string &text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!parse_renames(text, pairs)) {
    error("RENAME= of " + ds.describe() + " must be a list of old=new names in parentheses, not '" + text + "'.");
    return false;
  }
  // All pairs at once, so that RENAME=(a=b b=a) swaps two names.
  std::vector<std::string> names;
  for (const Variable &v : ds.variables) names.push_back(v.name);
  for (const auto &[old_name, new_name] : pairs) {
    int index = ds.find(old_name);
    if (index < 0) {
      error("RENAME= of " + ds.describe() + " names " + old_name + ", which is not a variable of the data set.");
      return false;
    }
    if (!valid_name(new_name)) {
      error("RENAME= of " + ds.describe() + " gives " + old_name + " the name '" + new_name +
            "', which is not a valid name.");
      return false;
    }
    names[static_cast<size_t>(index)] = new_name;
  }
  for (size_t a = 0; a < names.size(); ++a)
    for (size_t b = 0; b < a; ++b)
      if (lower(names[a]) == lower(names[b])) {
        error("RENAME= of " + ds.describe() + " leaves two variables named " + names[b] + " and " + names[a] +
              " (names are compared without regard to case).");
        return false;
      }
  for (size_t i = 0; i < names.size(); ++i) ds.variables[i].name = names[i];
  return true;
}

bool apply_options(KavDataSet &ds, const DataSetName &name) {
  for (const auto &[option, value] : name.options) {
    std::string key = upper(option);
    if (key == "TYPE") {
      std::string type = upper(unquoted(value));
      if (!valid_name(type)) {
        error("TYPE= of " + ds.describe() + " must be a word such as COV, CORR or EST, not '" + value + "'.");
        return false;
      }
      ds.type = type.substr(0, 8);
    } else if (!apply_renames(ds, value)) {  // RENAME=, the only other option open_dataset lets through
      return false;
    }
  }
  return true;
}

// A value as a message can show it: bytes that are not UTF-8 as \xNN, and
// at most kShown bytes.
std::string shown_value(const std::string &value) {
  constexpr size_t kShown = 60;
  std::string out;
  for (size_t i = 0; i < value.size() && out.size() < kShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (c >= 0x80 && (i + length > value.size() || !valid_utf8(std::string_view(value).substr(i, length)))) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
      continue;
    }
    out.append(value, i, length);
    i += length - 1;
  }
  return out.size() < value.size() && out.size() >= kShown ? out + "..." : out;
}

// Cells a person would otherwise have to hunt for: the value that made a
// column of numbers character (a message about the variable's type can then
// be traced to it), and a value that is not UTF-8.
void note_cells(const KavDataSet &ds) {
  using Kind = Layout::CellNote::Kind;
  for (const Layout::CellNote &note : ds.cell_notes) {
    std::string at = "line " + std::to_string(note.line) + ", column " + std::to_string(note.byte) + " holds '" +
                     shown_value(note.value) + "'";
    std::string text;
    if (note.kind == Kind::NotUtf8) {
      text = ds.describe_capitalized() + " is not all UTF-8: " + at + " (variable " +
             ds.variables[note.column].name + "); its values are read as they are, and the JSON output shows such "
             "bytes as U+FFFD. Save the file as UTF-8.";
    } else {
      double number = 0;
      auto [end, ec] = std::from_chars(note.value.data(), note.value.data() + note.value.size(), number);
      const bool beyond = ec == std::errc::result_out_of_range && end == note.value.data() + note.value.size();
      text = "Variable " + ds.variables[note.column].name + " of " + ds.describe() + " is character, not numeric: " +
             at + ", which is " + (beyond ? "a number beyond the range of a double" : "not a number") + ".";
    }
    host::log_message(host::Severity::Note, std::nullopt, 0, text);
  }
}

}  // namespace

KavDataSet *open_dataset(const DataSetName &name) {
  for (const auto &[option, value] : name.options) {
    std::string key = upper(option);
    if (key != "TYPE" && key != "RENAME") {
      error("The data-set option " + option + "= of " + label_of(name) + written_at(name) +
            " is not known; the options are TYPE= and RENAME=.");
      return nullptr;
    }
  }
  std::string path;
  if (!resolve_path(name, path)) return nullptr;
  auto ds = std::make_unique<KavDataSet>(label_of(name), path);
  std::string problem;
  if (!ds->load(problem)) {
    error(ds->describe_capitalized() + written_at(name) + " cannot be read: " + problem + ".");
    return nullptr;
  }
  note_cells(*ds);
  if (!apply_options(*ds, name)) return nullptr;
  host::FileIdentity read = host::identify(path);  // the file opened, whatever the path names now
  read.exists = true;
  read.device = ds->file.device();
  read.inode = ds->file.inode();
  host::record_input(read, ds->describe());
  return keep_for_step(std::move(ds));
}

bool set_by(KavDataSet *ds, const std::vector<ByVariable> &by, bool notsorted) {
  std::vector<ByKey> keys;
  for (const ByVariable &v : by) {
    int index = ds->find(v.name);
    if (index < 0) {
      error("The BY variable " + v.name + " is not in " + ds->describe() + ".");
      return false;
    }
    keys.push_back(ByKey{index, v.descending});
  }
  ds->set_by(std::move(keys), notsorted);
  return true;
}

std::vector<VariableInfo> variables(KavDataSet *ds) {
  std::vector<VariableInfo> out;
  for (const Variable &v : ds->variables) out.push_back(VariableInfo{v.name, v.numeric});
  return out;
}

void current_by(KavDataSet *ds, std::vector<ByValue> &out) {
  if (!ds->in_group()) {
    out.clear();
    return;
  }
  out.resize(ds->by().size());
  for (size_t k = 0; k < out.size(); ++k) {
    const Variable &v = ds->variables[static_cast<size_t>(ds->by()[k].index)];
    const KeyValue &value = ds->group_key()[k];
    ByValue &b = out[k];
    b.name = v.name;
    b.numeric = v.numeric;
    b.number = value.number;
    if (v.numeric) {
      char text[kNumberWidth];
      b.text.assign(text, static_cast<size_t>(format_number(value.number, text)));
    } else {
      b.text = value.text;
      b.number = std::numeric_limits<double>::quiet_NaN();
    }
  }
}

std::vector<ByValue> current_by(KavDataSet *ds) {
  std::vector<ByValue> out;
  current_by(ds, out);
  return out;
}

}  // namespace kav::data
