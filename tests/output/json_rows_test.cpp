// Tables as JSON.  Rows: numbers in their shortest form, missing and
// non-finite values as null, and texts quoted, with those that need it
// escaped (quotes, backslashes, control characters, non-ASCII and invalid
// UTF-8) whichever cell of the row they are in.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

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

// The head of a table is kept under its name from table to table: each
// table still shows its own label and group.
TEST(JsonRowsTest, TablesOfOneNameShowTheirOwnLabelAndGroup) {
  Table t;
  t.name = "Heads";
  const auto head = [&] {
    const std::string json = kav::output::table_json(t);
    return json.substr(0, json.find(", \"by\""));
  };
  const std::pair<std::string, std::string> cases[] = {
      {"A", "{\"name\": \"Heads\", \"label\": \"A\", \"group\": null, \"groupNumber\": null"},
      {"B \"quoted\"", "{\"name\": \"Heads\", \"label\": \"B \\\"quoted\\\"\", \"group\": null, \"groupNumber\": null"},
  };
  for (const auto &[label, want] : cases) {
    t.label = label;
    EXPECT_EQ(head(), want);
  }
  t.in_group = true;
  t.group_label = "TEST 1";
  t.group_ordinal = 1;
  EXPECT_EQ(head(), "{\"name\": \"Heads\", \"label\": \"B \\\"quoted\\\"\", \"group\": \"TEST 1\", \"groupNumber\": 1");
  t.group_label = "TEST 2";
  t.group_ordinal = 2;
  EXPECT_EQ(head(), "{\"name\": \"Heads\", \"label\": \"B \\\"quoted\\\"\", \"group\": \"TEST 2\", \"groupNumber\": 2");
  t.group_ordinal = 0;
  EXPECT_EQ(head(), "{\"name\": \"Heads\", \"label\": \"B \\\"quoted\\\"\", \"group\": \"TEST 2\", \"groupNumber\": null");
  t.in_group = false;
  EXPECT_EQ(head(), "{\"name\": \"Heads\", \"label\": \"B \\\"quoted\\\"\", \"group\": null, \"groupNumber\": null");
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
