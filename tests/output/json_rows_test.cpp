// Rows of a table as JSON: numbers in their shortest form, missing and
// non-finite values as null, and texts quoted, with those that need it
// escaped (quotes, backslashes, control characters, non-ASCII and invalid
// UTF-8) whichever cell of the row they are in.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "host/output/json_writer.hpp"
#include "host/output/table.hpp"

namespace {

using kav::output::Cell;
using kav::output::Table;

Cell number(double v) { return {false, v, ""}; }
Cell missing() { return {true, 0.0, ""}; }
Cell text(std::string s) { return {false, 0.0, std::move(s)}; }

std::string rows_of(const Table &t) {
  const std::string json = kav::output::table_json(t);
  const size_t at = json.find("\"rows\": ");
  return at == std::string::npos ? json : json.substr(at);
}

TEST(JsonRowsTest, NumbersNullsAndTextsEscapedWhereNeeded) {
  Table t;
  t.name = "Rows";
  t.label = "Rows";
  t.columns = {{"Parm", "", false, 8, ""}, {"Estimate", "", true, 0, ""}, {"Note", "", false, 8, ""}};
  t.rows = {
      {text("p0"), number(0.5), text("plain")},
      {text("say \"hi\" \\"), number(-1e-7), text("tab\there")},
      {text("x"), missing(), text("caf\xC3\xA9")},
      {text("bad\xFF"), number(std::numeric_limits<double>::infinity()), text("")},
      {text(""), number(123456789012345678.0), text(std::string(200, 'w'))},
      {text("last"), number(-0.0), text("\x01")},
  };
  EXPECT_EQ(rows_of(t), "\"rows\": [[\"p0\", 0.5, \"plain\"], "
                        "[\"say \\\"hi\\\" \\\\\", -1e-07, \"tab\\there\"], "
                        "[\"x\", null, \"caf\xC3\xA9\"], "
                        "[\"bad\xEF\xBF\xBD\", null, \"\"], "
                        "[\"\", 123456789012345680, \"" + std::string(200, 'w') + "\"], "
                        "[\"last\", -0, \"\\u0001\"]]}");
}

TEST(JsonRowsTest, TableWithoutRowsOrColumns) {
  Table t;
  t.name = "Empty";
  t.label = "Empty";
  EXPECT_EQ(rows_of(t), "\"rows\": []}");
  t.rows = {{}, {}};
  EXPECT_EQ(rows_of(t), "\"rows\": [[], []]}");
}

}  // namespace
