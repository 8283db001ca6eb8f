// The JSON destination.
//
//   {"steps": [{"procedure": "POOLSTATS", "tables": [...],
//               "returnCode": 0, "messages": [...]}, ...]}
//
// Tables are written as they close, so memory holds one table at a time.
// Into a file, the closing brackets of the document are written after
// every step and overwritten by the next one: whatever happens to a later
// step, the file holds a complete document of every step before it.  On
// standard output the document is completed by finish().
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/core/step.hpp"
#include "host/output/table.hpp"

namespace kav::output {

class JsonWriter {
 public:
  // path "-" writes to standard output.  Logs an ERROR when the file cannot
  // be opened; the writer then stays silent.
  explicit JsonWriter(const std::filesystem::path &path);
  ~JsonWriter();
  JsonWriter(const JsonWriter &) = delete;
  JsonWriter &operator=(const JsonWriter &) = delete;

  void begin_step(const kav::host::Step &step);
  void table(const Table &table);
  void table_text(const std::string &json);  // a table already written as table_json does
  void end_step(const kav::host::Step &step);
  void finish();

 private:
  void write(const std::string &text);
  void complete_document();

  std::FILE *file_ = nullptr;
  bool seekable_ = false;      // a file: the closing brackets are rewritten after each step
  bool any_step_ = false;      // a step was written
  bool any_table_ = false;     // the current step has a table
  bool in_step_ = false;
  long end_of_content_ = 0;    // where the closing brackets start (seekable only)
  bool finished_ = false;
};

// One table as a JSON object (also used by tests to compare field by field).
std::string table_json(const Table &table);

}  // namespace kav::output
