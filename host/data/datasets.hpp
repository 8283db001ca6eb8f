// The host's data-set layer as the rest of the host sees it.
//
// The parser resolves data-set names through open_dataset; the module then
// reaches the opened data sets only through the data services of the
// service vector (data_services()).  Data sets belong to the current step and
// close when it ends.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/core/step.hpp"
#include "kavpools/kavpools.h"

namespace kav::data {

// A data-set name as written in the program, with its option list.
struct DataSetName {
  std::string libref;   // empty for a one-level name or a quoted path
  std::string member;   // one- or two-level name's member
  std::string path;     // a quoted path, used as written
  bool quoted = false;
  std::vector<std::pair<std::string, std::string>> options;  // (NAME, raw value text), e.g. TYPE, RENAME
  int line = 0, column = 0;  // where the name was written, for messages
};

// Opens a data set for the current step: resolves the name, applies TYPE=
// and RENAME=, and reads the file once to type its columns.  On failure (an
// invalid name, an unassigned library, an unknown option, a missing,
// unreadable or malformed file) it logs an ERROR that names the data set,
// the path tried and, for a malformed file, the line and column, and
// returns null.
KavDataSet *open_dataset(const DataSetName &name);

// The BY variables of the main input; checked when the first group is read.
struct ByVariable {
  std::string name;
  bool descending = false;
};
// Sets the BY variables of ds; logs an ERROR and returns false when one is missing.
// Walking the groups later, a row out of order (without NOTSORTED) logs an
// ERROR naming the file, the row and the variable and ends the step with
// KAV_END_INVALID_INPUT; so does by_match when the other data set lacks a BY
// variable, has it with the other type, or is itself out of order.  A data
// set without rows has no BY groups (a NOTE says so).
bool set_by(KavDataSet *ds, const std::vector<ByVariable> &by, bool notsorted);

// The variables of ds (name, is numeric), in data-set order: the parser
// resolves variable lists (x1-x5, a--b, _NUMERIC_, abc:) against them.
struct VariableInfo {
  std::string name;
  bool numeric = true;
};
std::vector<VariableInfo> variables(KavDataSet *ds);

// The BY variables and their values in the current group of ds, as
// (name, formatted value, numeric value or NaN for character).
struct ByValue {
  std::string name;
  std::string text;
  bool numeric = false;
  double number = 0.0;
};
std::vector<ByValue> current_by(KavDataSet *ds);
// The same into out, whose storage is kept (once per BY group of a step).
void current_by(KavDataSet *ds, std::vector<ByValue> &out);

const KavDataServices *data_services();

// Told of the walk over the BY groups of a step's main input (the data set
// the module steps through with by_next): once before its first group, where
// a parallel run hands the groups to worker processes, and whenever by_next
// finds no group left.  after_last_group returns true when it gave the walk
// more groups (a worker's next run of them), which by_next then goes on with.
class GroupWalkObserver {
 public:
  virtual ~GroupWalkObserver() = default;
  virtual void before_first_group(KavDataSet &ds) = 0;
  virtual bool after_last_group(KavDataSet &ds) = 0;
};
// null: none (the default).
void set_group_walk_observer(GroupWalkObserver *observer);

}  // namespace kav::data
