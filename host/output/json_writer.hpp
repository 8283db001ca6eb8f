// The JSON destination.
//
//   {"producer": "poolstats", "version": "1.0.0", "module": "kavpools 1.00",
//    "steps": [{"procedure": "POOLSTATS", "firstLine": 1, "lastLine": 4,
//               "tables": [...], "returnCode": 0, "messages": [...]}, ...]}
//
// Tables are written as they close, so memory holds one table at a time.
// The document is written front to back and never rewound, so a pipe or a
// FIFO receives it as well as a file does; finish() completes it, and a run
// stopped by a signal says so in it ("interrupted": "SIGINT").
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "host/core/step.hpp"
#include "host/output/output_file.hpp"
#include "host/output/table.hpp"

namespace kav::output {

// What comes before each table of a step but its first, which drops the comma.
inline constexpr std::string_view kJsonTableSeparator = ",\n  ";

class JsonWriter {
 public:
  // Writes into out, which the caller keeps open and completes.
  // module_release names the procedure module run ("kavpools 1.00"); the
  // document leaves it out when empty.
  JsonWriter(OutputFile &out, const std::string &module_release);
  JsonWriter(const JsonWriter &) = delete;
  JsonWriter &operator=(const JsonWriter &) = delete;

  void begin_step(const kav::host::Step &step);
  void table(const Table &table);
  // Tables gathered in another file, each kJsonTableSeparator and its
  // table_json text: bytes [from, to) of the file open at fd.
  void tables_from(int fd, off_t from, off_t to);
  void end_step(const kav::host::Step &step);
  // Closes the document; interruption names the signal that stopped the
  // run, or is empty.
  void finish(const std::string &interruption);

 private:
  OutputFile &out_;
  bool any_step_ = false;      // a step was written
  bool any_table_ = false;     // the current step has a table
  bool in_step_ = false;
  bool finished_ = false;
};

// One table as a JSON object (also used by tests to compare field by field).
std::string table_json(const Table &table);
// The same, appended to out.
void append_table_json(std::string &out, const Table &table);

}  // namespace kav::output
