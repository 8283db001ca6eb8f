// A finished table as the destinations see it.
//
// The object system collects a table row by row while the module emits it;
// when the module closes the instance (or hands over a whole matrix) the
// table is complete and goes, once, to every destination.  A table holds the
// rows of one instance only, so memory is bounded by the largest table of a
// BY group, never by the number of groups.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/data/datasets.hpp"

namespace kav::output {

// One column as defined by the module.
struct TableColumn {
  std::string name;       // column name, e.g. "LCLMean"
  std::string label;      // label given by the module; empty when none
  bool numeric = true;    // a double, else a blank-padded text
  int width = 0;          // character columns: the defined width in bytes (>= 1)
  std::string group;      // column group ("ClassVars", "Vars", "ColVars"), empty when none
  bool operator==(const TableColumn &) const = default;
};

// One value: a number (missing when the host's missing pattern or any
// non-finite double was stored) or a text with trailing blanks removed.
struct Cell {
  bool missing = false;   // numeric only
  double number = 0.0;    // numeric only
  std::string text;       // character only
};

struct Table {
  std::string name;                          // table name, e.g. "ParameterEstimates"
  std::string label;                         // table label text, e.g. "Parameter Estimates"
  std::string template_path;                 // "stat.poolstats." + template name
  std::string procedure_title;               // the manager's label, shown once per step
  bool in_group = false;                     // inside an output group (a TEST statement)
  std::string group_label;                   // the group's label (the test's label)
  std::string group_title;                   // the title shown above the group's tables
  std::string group_variable;                // name of the group's column in CSV ("Test")
  int group_ordinal = 0;                     // the statement's ordinal among its kind (TEST 1, 2, ...); 0 when not given
  bool opens_group = false;                  // the first table of its group: the listing shows the group's title
  int step = 0;                              // the step's number in the run (1, 2, ...); 0 when not known
  std::vector<kav::data::ByValue> by;        // BY variables of the current group, may be empty
  std::map<std::string, std::string> dynamic;  // dynamic template variables, by name
  std::map<std::string, double> dynamic_numbers;  // the number inserted into a dynamic variable's text, when one was
  std::vector<TableColumn> columns;
  std::vector<std::vector<Cell>> rows;       // each row has columns.size() cells
  // Nonzero: every table with this number has the same name, label,
  // template, columns and dynamic variables, so a writer may keep what it
  // made of them.  0: not known.
  uint64_t layout = 0;
};

// Receives every finished table, in order.
class TableSink {
 public:
  virtual ~TableSink() = default;
  virtual void table(const Table &table) = 0;
  // False when no destination takes tables: the rows need not be collected.
  virtual bool wants_tables() const { return true; }
};

}  // namespace kav::output
