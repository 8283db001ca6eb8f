// An opened data set: its variables, the reading position and the walk over
// its BY groups.
//
// Opening reads the whole file once (layout.cpp): the header gives the
// variables, every field is classified to type the columns, and every
// malformed record is found before the module sees the data set.  Reading
// then goes row by row through the mapped file.  A data set walks its rows
// in BY groups: the main input by the BY statement (set_by), another input by
// the main input's BY variables when it is matched against it (by_match).
// Without BY variables the whole file is one group.
//
// What must stay small: the only things kept per group are its start and its
// key (one value per BY variable), so memory never grows with the number of
// groups; the pages behind the current group's start are released.  The one
// exception is an input matched NOTSORTED whose groups come in another order
// than the main input's: it keeps the key and start of each of its groups.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/data/csv.hpp"
#include "host/data/mapped_file.hpp"
#include "kavpools/kavpools.h"

namespace kav::data {

struct Variable {
  std::string name;     // as in the header, or its RENAME= name; empty for a column no statement can name
  bool numeric = true;  // every non-empty field is a number
  int32_t length = 8;   // stored bytes: 8 for numeric, longest value (>= 1) for character
};

// The file as opening found it.
struct Layout {
  std::vector<Variable> variables;  // in column order
  Position data_start;              // the first data row (after the header)
  // Record starts spread evenly over the data (about kCheckpoints of them),
  // from which the BY groups can be divided among worker processes.
  std::vector<Position> checkpoints;
  static constexpr size_t kCheckpoints = 1024;
  // Cells worth a note: in a column whose values were numbers, the first
  // one that is not (it made the column character); and the file's first
  // cell that is not UTF-8.
  struct CellNote {
    enum class Kind { MadeCharacter, NotUtf8 } kind;
    size_t column;          // from 0
    int64_t line, byte;     // line and byte column, from 1
    std::string value;
  };
  std::vector<CellNote> cell_notes;
};

// Reads the header and types the columns in one pass over the file.  On a
// malformed file returns false with error set to what is wrong and where.
// With threads > 1 the rows are typed in that many parts of the file at
// once (layout_parallel.cpp), with the same result.
bool scan_layout(MappedFile &file, Layout &layout, std::string &error, int threads = 1);

// The rows after the header typed by threads at once, each over its own part
// of the file.  False, with layout as it was, when the file is one this does
// not take on (quoted fields, a ragged row, a column whose first text follows
// numbers): the one-thread pass then types it, with its messages.
bool type_rows_in_parallel(MappedFile &file, Layout &layout, int threads);

// Threads for typing a data set of at least kParallelTypingBytes (1 for
// smaller ones); set from --jobs.
void set_typing_threads(int threads);
int typing_threads();
inline constexpr size_t kParallelTypingBytes = size_t{4} << 20;

// True when text is well-formed UTF-8.
bool valid_utf8(std::string_view text);

// One BY variable of a data set's walk.
struct ByKey {
  int index;         // variable index, from 0
  bool descending;   // values decrease from group to group
};

// A BY variable's value in one group.
struct KeyValue {
  double number = 0;   // numeric variable (possibly missing)
  std::string text;    // character variable, trailing blanks removed; numeric: the field as
                       // written, so rows with the same bytes need no conversion
};

class DataSet {
 public:
  DataSet(std::string label, std::string path) : label(std::move(label)), path(std::move(path)) {}
  virtual ~DataSet() = default;

  // Maps the file (or a copy of a .gz file or of standard input) and reads
  // its layout; false with error set when the file cannot be read or is
  // malformed.
  bool load(std::string &error);

  std::string label;           // the name as written, for messages and the info area
  std::string path;            // the file read
  std::string type;            // TYPE= in upper case (at most 8 characters), or empty
  MappedFile file;             // the mapped file; opened before the layout scan
  std::vector<Variable> variables;
  std::vector<Layout::CellNote> cell_notes;  // as the layout found them
  int32_t status = 1;          // ds_info status: 1 while reading goes well
  const DataSet *by_source = nullptr;  // the main input whose BY variables this one was matched by
  bool walk_begun = false;     // by_next was called on it (the walk observer was told)

  // Variable index (from 0) of name, compared without regard to case; -1 when absent.
  int find(std::string_view name) const;

  // The BY variables of the walk, and whether any change of value starts a
  // new group (NOTSORTED) instead of the values having to be in order.
  void set_by(std::vector<ByKey> by, bool notsorted);
  const std::vector<ByKey> &by() const { return by_; }
  bool notsorted() const { return notsorted_; }
  bool by_set() const { return by_set_; }

  // Back to before the first group.
  void restart();
  // Steps to the next group; false when no group follows.  Ends the step
  // when a row is out of order.
  bool next_group();
  // Back to the first row of the current group; false outside a group.
  bool rewind_group();
  // Reads the next row of the current group into the row fields; false at
  // the group's end.  A file that changed since it was opened ends the step
  // with an ERROR (as does a row out of order, in next_group too).
  bool next_row();
  // Positions at the group whose key equals key; false when there is none.
  bool match_group(const std::vector<KeyValue> &key);

  // Up to parts starts of BY groups that divide the rows into runs of about
  // equal size, the first group's start first, in file order.  Only before
  // the first group.
  std::vector<Position> group_starts(size_t parts);
  // The part of the file before the current group (0 to 1), for progress.
  double part_read() const {
    return file.size() > 0 ? static_cast<double>(group_start_.offset) / static_cast<double>(file.size()) : -1.0;
  }
  // Walks only the groups that start in [begin, end): a worker's share.
  void limit_to(const Position &begin, size_t end);

  bool in_group() const { return phase_ == Phase::InGroup; }
  bool row_ready() const { return row_ready_; }
  const std::vector<KeyValue> &group_key() const { return group_key_; }
  const std::vector<Field> &row() const { return fields_; }

  // The character value of field (doubled quotes undone) in scratch storage
  // that the next call reuses.
  std::string_view text_of(const Field &field);

  // "Data set NAME (path)" for the start of messages (the path once when
  // the name is the path).
  std::string describe() const;     // "data set NAME (path)", for the middle of a sentence
  std::string describe_capitalized() const;     // the same, capitalized, to begin one

 private:
  enum class Phase { BeforeFirst, InGroup, AtEnd };
  bool open_file(std::string &error);  // file views the data set's bytes
  bool read_record();  // the record at the position into fields_; false at the end
  void put_back_record();  // the position back to the start of the record just read
  [[noreturn]] void changed_while_read(std::string how);
  void key_of_row(std::vector<KeyValue> &key);
  int compare_row_to_group(size_t &differs_at);
  [[noreturn]] void out_of_order(size_t by_position);
  void start_group();
  bool advance_group();
  // NOTSORTED matching: every group's key and start, in key order, made in
  // one pass when a lookup first needs it (so a data set whose groups come
  // in another order than the main input's is not read again per group).
  struct IndexedGroup {
    std::vector<KeyValue> key;
    Position start;
  };
  int compare_keys(const std::vector<KeyValue> &a, const std::vector<KeyValue> &b) const;
  void build_group_index();
  bool seek_group(const Position &start);
  std::vector<IndexedGroup> group_index_;
  bool group_index_built_ = false;

  Scanner scanner_;
  Position data_start_;
  std::vector<Position> checkpoints_;
  size_t range_end_ = SIZE_MAX;     // no group starting at or after this offset is walked
  std::vector<Field> fields_;       // the fields of the row last read
  // A group's first row is read to end the group before, to start its own
  // and as its first row: after being put back, fields_ still hold it, and
  // reading it again takes it from there.
  bool held_ = false;               // fields_ hold the record at held_start_
  Position held_start_, held_after_;
  std::string scratch_;             // for text_of
  std::vector<ByKey> by_;
  bool notsorted_ = false;
  bool by_set_ = false;
  Phase phase_ = Phase::BeforeFirst;
  bool group_ended_ = false;        // the row at the position belongs to the next group, or none is left
  bool row_ready_ = false;          // fields_ hold a row of the current group
  bool empty_noted_ = false;        // the note on a data set without rows was given
  Position group_start_;            // first row of the current group
  std::vector<KeyValue> group_key_; // the current group's BY values
};

}  // namespace kav::data

// The handle the module holds.
struct KavDataSet final : kav::data::DataSet {
  using kav::data::DataSet::DataSet;
};

namespace kav::data {

// Hands ds to the current step, which closes it when it ends.
KavDataSet *keep_for_step(std::unique_ptr<KavDataSet> ds);

}  // namespace kav::data
