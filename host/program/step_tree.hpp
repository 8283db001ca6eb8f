// What the syntax pass reads from a step, before anything is resolved:
// the statements in order, the PROC options, the single statements'
// lists and one record per TEST statement.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/data/datasets.hpp"

namespace kav::program {

// A variable item of STDERR or BY, resolved later against the main input.
struct VariableItem {
  enum class Kind {
    Name,                  // first
    NumberedRange,         // first-last: x1-x5
    Positional,            // first--last
    PositionalNumeric,     // first-NUMERIC-last
    PositionalCharacter,   // first-CHARACTER-last
    Prefix,                // first:
    AllNumeric,            // _NUMERIC_
    AllCharacter,          // _CHARACTER_ or _CHAR_
    All,                   // _ALL_
  } kind = Kind::Name;
  std::string first, last;  // names as written
  bool descending = false;  // BY: DESCENDING before the item
  int line = 0, column = 0;
};

struct TestStatement {
  std::string label;             // as written, empty when none
  std::vector<int32_t> codes;    // KAV_TEST_* codes
  std::vector<std::string> names;  // one per term code
  std::vector<double> numbers;   // read by the term, constant and end codes
  std::vector<double> coefficients;  // one per KAV_TEST_COEFFICIENT code, stored after numbers
  std::array<uint8_t, 2> flags{};    // KAV_TEST* bits
};

struct StatementEntry {
  std::string keyword;   // the primary keyword, upper case
  int line = 0, column = 0;
  int test = -1;         // index in StepTree::tests for a TEST statement
};

struct DataSetOption {
  data::DataSetName name;
  const char *option = "";  // "DATA=", "PARMS=", ... for messages
};

struct StepTree {
  std::vector<StatementEntry> statements;  // PROC first
  std::array<uint8_t, 4> proc_flags{};     // KAV_PROC* bits
  std::optional<DataSetOption> data, parms, covb, xpxi, parminfo;
  bool alpha_given = false, edf_given = false;
  double alpha = 0, edf = 0;
  std::vector<double> theta0;
  std::vector<std::string> var_names, class_names;
  std::vector<VariableItem> stderr_items, by_items;
  bool has_by = false;
  bool by_notsorted = false;
  int by_line = 0, by_column = 0;
  std::vector<std::string> effect_tokens;  // names and "(", ")", "*"
  std::vector<TestStatement> tests;
};

}  // namespace kav::program
