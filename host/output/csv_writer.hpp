// The CSV destination: one file per table name in a directory.
//
// A file collects the rows of its table from every step and BY group in
// order.  Its leading columns are the BY variables and, for the tables of an
// output group, the group's column ("Test", holding the test's label); then
// the table's own columns.  Numbers are unrounded (shortest round-trip text),
// missing values are empty fields, texts are quoted as RFC 4180 asks.
//
// Tables of one name may differ between BY groups or steps (CLASS-variable
// columns, the coefficients of a TEST statement, BY variables of a later
// step).  A column not yet in the file's header is added, a BY column after
// the file's BY columns, a group column after those, any other at the end:
// the file
// is rewritten once with the longer header and the earlier records given
// empty fields there; a column the table lacks is left empty in its rows.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/output/table.hpp"

namespace kav::output {

class CsvWriter {
 public:
  explicit CsvWriter(std::filesystem::path directory);
  ~CsvWriter();
  CsvWriter(const CsvWriter &) = delete;
  CsvWriter &operator=(const CsvWriter &) = delete;

  void table(const Table &table);
  void finish();

 private:
  struct File {
    std::filesystem::path path;
    std::vector<std::string> header;  // column names of the file, in order
    size_t by_count = 0;              // leading BY columns of header
    size_t lead = 0;                  // by_count, plus one after them for a group column
    std::FILE *out = nullptr;         // open for appending; null after a failure
  };

  bool ready();
  File *file_for(const std::string &name);
  bool widen(File &file, const std::vector<std::string> &header);

  std::filesystem::path directory_;
  bool directory_ready_ = false;
  bool directory_failed_ = false;
  std::map<std::string, File> files_;  // by table name
};

// One CSV field, quoted when it holds a comma, quote, line break or edge blank.
std::string csv_field(const std::string &text);

}  // namespace kav::output
