// Walking a data set's rows in BY groups.
//
// The position always sits between records.  next_row() reads the record at
// the position; when its BY values differ from the group's, the record
// belongs to the next group: the position goes back to its start and the
// group has ended.  So every group boundary is seen exactly where the order
// of the groups can be checked, and rewinding needs nothing but the group's
// first position.  Matching another data set against the main input's group
// is a merge: both are in the same BY order, so the other data set only ever
// moves forward (with NOTSORTED it searches on and, failing that, once more
// from the top).
#include "host/data/dataset.hpp"
#include "host/data/whole_input.hpp"

#include <algorithm>
#include <cstdint>

#include "host/core/names.hpp"
#include "host/core/step.hpp"
#include "host/data/values.hpp"

namespace kav::data {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (host::lower(a[i]) != host::lower(b[i])) return false;
  return true;
}

std::string_view trim_trailing_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Character order as if both texts were padded with blanks to one length.
int compare_texts(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
  int sign = a.size() > n ? 1 : -1;
  for (char c : rest)
    if (c != ' ') return static_cast<unsigned char>(c) < ' ' ? -sign : sign;
  return 0;
}

// Numeric order with missing values first.
int compare_numbers(double a, double b) {
  bool ma = is_missing(a), mb = is_missing(b);
  if (ma || mb) return ma == mb ? 0 : (ma ? -1 : 1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

std::string shown(const Variable &v, const KeyValue &value) {
  if (!v.numeric) return "'" + value.text + "'";
  char text[kNumberWidth];
  return std::string(text, static_cast<size_t>(format_number(value.number, text)));
}

}  // namespace

bool DataSet::open_file(std::string &error) {
  const bool from_stdin = path == kStandardInputPath;
  if (!from_stdin && !is_compressed_path(path)) return file.open(path, error);
  SpooledInput input;
  if (!(from_stdin ? spool_standard_input(input, error) : spool_compressed(path, input, error))) return false;
  return file.open_descriptor(input.fd, input.device, input.inode, error);
}

bool DataSet::load(std::string &error) {
  if (!open_file(error)) return false;
  Layout layout;
  const bool well_formed = scan_layout(file, layout, error, file.size() >= kParallelTypingBytes ? typing_threads() : 1);
  if (std::string how; !file.unchanged(how)) {  // what the scan found is not the file's
    error = "it changed while it was read: " + how;
    return false;
  }
  if (!well_formed) return false;
  variables = std::move(layout.variables);
  data_start_ = layout.data_start;
  checkpoints_ = std::move(layout.checkpoints);
  cell_notes = std::move(layout.cell_notes);
  scanner_ = Scanner(file.begin(), file.end());
  restart();
  return true;
}

int DataSet::find(std::string_view name) const {
  if (name.empty()) return -1;  // a column without a name is never found
  for (size_t i = 0; i < variables.size(); ++i)
    if (same_name(variables[i].name, name)) return static_cast<int>(i);
  return -1;
}

std::string DataSet::describe() const {
  return label == path ? "data set " + path : "data set " + label + " (" + path + ")";
}

std::string DataSet::describe_capitalized() const {
  std::string text = describe();
  text[0] = 'D';
  return text;
}

void DataSet::set_by(std::vector<ByKey> by, bool notsorted) {
  by_ = std::move(by);
  notsorted_ = notsorted;
  by_set_ = true;
  restart();
}

void DataSet::restart() {
  phase_ = Phase::BeforeFirst;
  group_ended_ = false;
  row_ready_ = false;
  group_key_.clear();
  scanner_.seek(data_start_);
}

std::string_view DataSet::text_of(const Field &field) {
  if (!field.escaped) return field.raw();
  scratch_.clear();
  unescape(field, scratch_);
  return scratch_;
}

bool DataSet::read_record() {
  if (held_ && scanner_.position().offset == held_start_.offset) {
    scanner_.pass_record(held_start_, held_after_);
    return true;
  }
  held_ = false;
  CsvProblem problem;
  bool read = scanner_.next(fields_, problem);
  if (read && fields_.size() == variables.size() && !file.cut_short()) return true;
  std::string how;
  if (!read && problem.fault == CsvFault::None && file.unchanged(how)) return false;  // the end of the data
  changed_while_read(how);
}

void DataSet::put_back_record() {
  held_start_ = scanner_.record_start();
  held_after_ = scanner_.position();
  held_ = true;
  scanner_.seek(held_start_);
}

// Opening found every record well formed, so a record that is not, or a
// file that is no longer what was mapped, has changed since: what was read
// of it cannot be trusted, and the step ends.
void DataSet::changed_while_read(std::string how) {
  status = KAV_END_INVALID_INPUT;
  Position at = scanner_.record_start();
  if (how.empty() && file.unchanged(how)) how = "a record no longer has the form it had when the data set was opened";
  host::log_message(host::Severity::Error, std::nullopt, 0,
                    describe_capitalized() + " changed while it was read: " + how + " (at row " +
                        std::to_string(at.row + 1) + ", line " + std::to_string(at.line) + "); the step ends.");
  host::end_current_step(KAV_END_INVALID_INPUT);
}

void DataSet::key_of_row(std::vector<KeyValue> &key) {
  key.resize(by_.size());
  for (size_t k = 0; k < by_.size(); ++k) {
    const Field &field = fields_[static_cast<size_t>(by_[k].index)];
    if (variables[static_cast<size_t>(by_[k].index)].numeric) {
      key[k].number = field_number_in(field.raw(), file.end());
      key[k].text = field.raw();
    } else {
      key[k].text = std::string(trim_trailing_blanks(text_of(field)));
    }
  }
}

// Sign of (row - group) in the walk's order at the first BY variable whose
// values differ (its position in differs_at); 0 when the row is in the group.
int DataSet::compare_row_to_group(size_t &differs_at) {
  for (size_t k = 0; k < by_.size(); ++k) {
    const ByKey &by = by_[k];
    const Field &field = fields_[static_cast<size_t>(by.index)];
    int sign = 0;
    if (!variables[static_cast<size_t>(by.index)].numeric)
      sign = compare_texts(trim_trailing_blanks(text_of(field)), group_key_[k].text);
    else if (field.raw() != group_key_[k].text)
      sign = compare_numbers(field_number_in(field.raw(), file.end()), group_key_[k].number);
    if (sign != 0) {
      differs_at = k;
      return by.descending ? -sign : sign;
    }
  }
  return 0;
}

void DataSet::out_of_order(size_t by_position) {
  const ByKey &by = by_[by_position];
  const Variable &v = variables[static_cast<size_t>(by.index)];
  std::vector<KeyValue> row_key;
  key_of_row(row_key);
  Position at = scanner_.record_start();
  host::log_message(host::Severity::Error, std::nullopt, 0,
                    describe_capitalized() + " is not sorted by the BY variables: row " + std::to_string(at.row + 1) +
                        " (line " + std::to_string(at.line) + ") has " + v.name + " = " +
                        shown(v, row_key[by_position]) + " after " + v.name + " = " +
                        shown(v, group_key_[by_position]) + ", which is not in " +
                        (by.descending ? "descending" : "ascending") +
                        " order. Sort the data set by the BY variables, or add NOTSORTED to the BY statement.");
  host::end_current_step(KAV_END_INVALID_INPUT);
}

void DataSet::start_group() {
  group_start_ = scanner_.record_start();
  key_of_row(group_key_);
  put_back_record();
  std::string how;
  if (file.release_before(group_start_.offset) && !file.unchanged(how)) changed_while_read(how);
  phase_ = Phase::InGroup;
  group_ended_ = false;
  row_ready_ = false;
}

bool DataSet::next_row() {
  row_ready_ = false;
  if (phase_ != Phase::InGroup || group_ended_) return false;
  if (!read_record()) {
    group_ended_ = true;
    return false;
  }
  size_t differs_at = 0;
  int sign = compare_row_to_group(differs_at);
  if (sign == 0) {
    // Within a large group too, only the row being read stays resident; a
    // rewind to the group's start reads its pages in again.
    file.release_before(scanner_.record_start().offset);
    row_ready_ = true;
    return true;
  }
  if (sign < 0 && !notsorted_) out_of_order(differs_at);
  put_back_record();  // the row opens the next group
  group_ended_ = true;
  return false;
}

// Moves to the group after the current one (or the first); false at the end.
bool DataSet::advance_group() {
  if (phase_ == Phase::AtEnd) return false;
  if (phase_ == Phase::InGroup)
    while (next_row()) {
    }
  if (scanner_.position().offset >= range_end_ || !read_record()) {
    phase_ = Phase::AtEnd;
    row_ready_ = false;
    return false;
  }
  start_group();
  return true;
}

bool DataSet::next_group() {
  bool first = phase_ == Phase::BeforeFirst;
  bool found = advance_group();
  if (first && !found && !empty_noted_) {
    empty_noted_ = true;
    host::log_message(host::Severity::Note, std::nullopt, 0, describe_capitalized() + " has no rows.");
  }
  return found;
}

std::vector<Position> DataSet::group_starts(size_t parts) {
  std::vector<Position> starts{data_start_};
  if (parts < 2 || checkpoints_.empty() || phase_ != Phase::BeforeFirst) return starts;
  const size_t first = data_start_.offset, size = file.size() - first;
  size_t c = 0;
  for (size_t part = 1; part < parts; ++part) {
    // The first checkpoint at or past this part's share, then on to the
    // first record whose BY values differ from the record before it.
    const size_t target = first + size / parts * part;
    while (c < checkpoints_.size() && checkpoints_[c].offset < target) ++c;
    if (c == checkpoints_.size()) break;
    Position from = checkpoints_[c];
    if (from.offset <= starts.back().offset) continue;
    scanner_.seek(from);
    if (!read_record()) break;
    key_of_row(group_key_);
    bool found = false;
    size_t differs_at = 0;
    while (!found && read_record()) found = compare_row_to_group(differs_at) != 0;
    if (!found) break;
    starts.push_back(scanner_.record_start());
    while (c < checkpoints_.size() && checkpoints_[c].offset <= starts.back().offset) ++c;
    // The search mapped the folios around the cut, which the walk from the
    // top would not give back: a hundred cuts held tens of megabytes.
    file.release_range(0, file.size());
  }
  restart();
  return starts;
}

void DataSet::limit_to(const Position &begin, size_t end) {
  data_start_ = begin;
  range_end_ = end;
  restart();
}

bool DataSet::rewind_group() {
  if (phase_ != Phase::InGroup) return false;
  scanner_.seek(group_start_);
  group_ended_ = false;
  row_ready_ = false;
  return true;
}

int DataSet::compare_keys(const std::vector<KeyValue> &a, const std::vector<KeyValue> &b) const {
  for (size_t k = 0; k < by_.size(); ++k) {
    const ByKey &by = by_[k];
    int sign = variables[static_cast<size_t>(by.index)].numeric ? compare_numbers(a[k].number, b[k].number)
                                                                : compare_texts(a[k].text, b[k].text);
    if (sign != 0) return by.descending ? -sign : sign;
  }
  return 0;
}

void DataSet::build_group_index() {
  group_index_.clear();
  restart();
  while (next_group()) group_index_.push_back({group_key_, group_start_});
  std::stable_sort(group_index_.begin(), group_index_.end(), [this](const IndexedGroup &a, const IndexedGroup &b) {
    return compare_keys(a.key, b.key) < 0;
  });
  group_index_built_ = true;
}

bool DataSet::seek_group(const Position &start) {
  scanner_.seek(start);
  if (!read_record()) {
    phase_ = Phase::AtEnd;
    return false;
  }
  start_group();
  return true;
}

bool DataSet::match_group(const std::vector<KeyValue> &key) {
  auto compare_group = [&]() { return compare_keys(group_key_, key); };
  if (!notsorted_) {
    for (;;) {
      if (phase_ == Phase::InGroup) {
        int sign = compare_group();
        if (sign == 0) return rewind_group();
        if (sign > 0) return false;  // passed the place where the group would be
      }
      if (!next_group()) return false;
    }
  }
  // Unsorted groups: this one or the next, as when both inputs have the
  // same order; else the first group of the key after this one in file
  // order, or failing that the first of the key from the top.
  if (phase_ == Phase::InGroup && compare_group() == 0) return rewind_group();
  const bool from_top = phase_ == Phase::BeforeFirst;
  const size_t here = phase_ == Phase::InGroup ? group_start_.offset : 0;
  if (!group_index_built_ && next_group() && compare_group() == 0) return rewind_group();
  if (!group_index_built_) build_group_index();
  auto [first, last] = std::equal_range(group_index_.begin(), group_index_.end(), IndexedGroup{key, {}},
                                        [this](const IndexedGroup &a, const IndexedGroup &b) {
                                          return compare_keys(a.key, b.key) < 0;
                                        });
  if (first == last) return false;
  auto chosen = first;  // groups of one key are in file order
  if (!from_top)
    for (auto g = first; g != last; ++g)
      if (g->start.offset > here) {
        chosen = g;
        break;
      }
  return seek_group(chosen->start);
}

}  // namespace kav::data
