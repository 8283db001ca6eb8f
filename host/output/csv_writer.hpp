// The CSV destination: one file per table name in a directory.
//
// A file collects the rows of its table from every step and BY group in
// order.  Its leading columns are the step ("Step", once a second step
// writes to the file), the BY variables and, for the tables of an output
// group, the group's columns ("Test" with the test's label, "TestNumber"
// with the statement's ordinal); then the table's own columns, and last the
// numbers the table's headers carry (ConfidenceLevel).  Numbers are
// unrounded (shortest round-trip text), missing values are empty fields,
// texts are quoted as RFC 4180 asks.
//
// Tables of one name may differ between BY groups or steps (CLASS-variable
// columns, the coefficients of a TEST statement, BY variables of a later
// step).  A column not yet in the file's header is added, a lead column
// after the file's columns of its kind, any other at the end: the file is
// rewritten once with the longer header and the earlier records given empty
// fields there (the Step column their step's number); a column the table
// lacks is left empty in its rows.
//
// Each file is written beside its target and renamed into place by
// finish().  The directory then holds exactly this run's tables: the record
// file (kRecordName) lists the files a run wrote there with their size and
// modification time, and a file an earlier run wrote that this one did not
// is removed, unless it changed since.  Files no run of ours wrote are never
// touched.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/output/output_file.hpp"
#include "host/output/table.hpp"

namespace kav::output {

class CsvWriter {
 public:
  static constexpr const char *kRecordName = ".poolstats-tables";

  // taken tells whether a file is already another destination of the run.
  CsvWriter(std::filesystem::path directory, std::function<bool(const host::FileIdentity &)> taken);
  CsvWriter(const CsvWriter &) = delete;
  CsvWriter &operator=(const CsvWriter &) = delete;

  void table(const Table &table);
  // Renames the files into place and brings the directory and its record
  // up to date.
  void finish();
  // A file the run reads from now on is no table of it: one being written
  // there is given up, with an ERROR.
  void refuse(const host::FileIdentity &input, const std::string &description);

 private:
  // The columns a table brings, each with its kind and, but for the table's
  // own columns, which vary by row, its value in every row.  The first size
  // entries are in use; the rest keep their storage for the next table.
  enum class Lead { Step, By, Group, Own, Carried };
  struct Wanted {
    std::vector<std::string> names;
    std::vector<Lead> kinds;
    std::vector<std::string> fixed;  // the value of a lead or carried column
    size_t size = 0;
    uint64_t layout = 0;             // of the table filled from; 0: none to go by
    bool with_step = false;
    void add(std::string_view name, Lead kind, std::string_view value = {});
    void fill(const Table &t, bool with_step);
    // When t brings the columns filled last (its layout, BY variables and
    // group are theirs), takes the values of its lead columns and is true.
    bool refresh(const Table &t, bool with_step);
    bool same_names(const std::vector<std::string> &other) const;
  };

  struct File {
    std::filesystem::path path;
    std::vector<std::string> header;  // column names of the file, in order
    int first_step = 0;               // the step that wrote the first rows
    size_t lead[3] = {0, 0, 0};       // leading columns of each kind: step, BY, group
    std::unique_ptr<OutputFile> out;  // null after a failure
    Wanted wanted;                        // the columns the last table brought
    std::vector<std::string> last_names;  // their names when they were placed
    std::vector<size_t> last_at;          // and their places in header
  };

  bool ready();
  bool place(File &file, const Wanted &wanted);  // false when the file could not be widened
  void write_rows(File &file, const Table &table, const Wanted &wanted);
  File *file_for(const std::string &name);
  bool widen(File &file, const std::vector<std::string> &header, const std::vector<std::string> &earlier);
  void update_record(const std::vector<std::string> &attempted);

  std::filesystem::path directory_;
  std::function<bool(const host::FileIdentity &)> taken_;
  bool directory_ready_ = false;
  bool directory_failed_ = false;
  bool finished_ = false;
  std::map<std::string, File> files_;  // by table name
  // Working storage of table(), kept for the next table.
  std::vector<size_t> source_, own_, text_columns_;
  std::vector<std::string> fixed_;
};

// One CSV field, quoted when it holds a comma, quote, line break or edge blank.
std::string csv_field(const std::string &text);
void append_csv_field(std::string &out, std::string_view text);

}  // namespace kav::output
