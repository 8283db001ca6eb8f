// The listing's layout of finished tables: where spanning headers sit and
// how wide tables are cut into panels.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/output/listing.hpp"

namespace {

using kav::output::Cell;
using kav::output::Table;
using kav::output::TableColumn;

// A table of one character column Parm and the numeric columns named, one
// row per parameter with the values given.
Table make_table(const std::string &name, const std::vector<std::string> &numeric,
                 const std::vector<std::pair<std::string, std::vector<double>>> &rows) {
  Table t;
  t.name = name;
  t.label = name;
  t.template_path = "stat.poolstats." + name;
  t.columns.push_back({"Parm", "", false, 12, ""});
  for (const std::string &n : numeric) t.columns.push_back({n, "", true, 0, ""});
  for (const auto &[parm, values] : rows) {
    std::vector<Cell> row{{false, 0.0, parm}};
    for (double v : values) row.push_back({false, v, ""});
    t.rows.push_back(row);
  }
  return t;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string listing_of(const Table &t) {
  std::ostringstream out;
  kav::output::ListingWriter(out).table(t);
  return out.str();
}

TEST(ListingLayoutTest, SpanCoversExactlyItsColumnsDirectlyAboveTheirHeaders) {
  // Values wider than the span's text, so no column is widened for it.
  const Table t = make_table("VarianceInfo", {"BetVar", "WinVar", "TotVar", "RIVar"},
                             {{"Intercept", {123.456789, 4567.891234, 4691.3480, 0.05}},
                              {"age", {0.0012345, 0.0456789, 0.0469134, 0.03}}});
  const std::vector<std::string> lines = lines_of(listing_of(t));
  size_t span = 0, headers = 0, first_row = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("- Variance -") != std::string::npos) span = i;
    if (lines[i].find("Between") != std::string::npos) headers = i;
    if (lines[i].find("Intercept") != std::string::npos) first_row = i;
  }
  ASSERT_GT(span, 0u);
  EXPECT_EQ(headers, span + 1) << "the span sits right above its columns' headers";
  EXPECT_NE(lines[span - 1].find("Relative"), std::string::npos) << "taller headers beside it start above it";

  // The Between values start where the dashes start; the Total values end where they end.
  const std::string &row = lines[first_row];
  const size_t between = row.find("123.456789");
  const size_t total_end = row.find("4691.34800") + std::string("4691.34800").size();
  EXPECT_EQ(lines[span].find('-'), between);
  EXPECT_EQ(lines[span].find_last_of('-') + 1, total_end);
  const std::string dashes = lines[span].substr(between, total_end - between);
  const size_t left = dashes.find(' '), right = dashes.size() - dashes.find_last_of(' ') - 1;
  EXPECT_LE(left > right ? left - right : right - left, 1u) << "the text is centred: " << dashes;
}

TEST(ListingLayoutTest, LongSpanTextIsWrappedRatherThanLooseningItsColumns) {
  Table t = make_table("ParameterEstimates", {"Estimate", "LCLMean", "UCLMean"}, {{"x", {1.25, 0.5, 2.0}}});
  t.dynamic["SpanInterval"] = "95% Confidence Limits";
  const std::vector<std::string> lines = lines_of(listing_of(t));
  std::vector<std::string> block;
  for (const std::string &l : lines) {
    if (l.find("Confidence") != std::string::npos || l.find("Limits") != std::string::npos) block.push_back(l);
  }
  ASSERT_EQ(block.size(), 2u);
  EXPECT_NE(block[1].find("-- Limits --"), std::string::npos) << block[1];
  for (const std::string &l : lines) {
    if (l.find("Lower") != std::string::npos) {
      EXPECT_NE(l.find("Lower    Upper"), std::string::npos) << l;
    }
  }
}

TEST(ListingLayoutTest, PanelBreakKeepsSpannedColumnsTogether) {
  // Eleven estimate columns of width 10 fill the line up to the limits, which
  // no longer fit beside them.
  std::vector<std::string> names;
  std::vector<double> values;
  for (int i = 0; i < 9; ++i) {
    names.push_back("Estimate");
    values.push_back(12345.678901);
  }
  names.insert(names.end(), {"LCLMean", "UCLMean"});
  values.insert(values.end(), {1.0, 2.0});
  Table t = make_table("ParameterEstimates", names, {{"x", values}});
  t.dynamic["SpanInterval"] = "95% Confidence Limits";
  const std::vector<std::string> lines = lines_of(listing_of(t));
  int panels_with_limits = 0;
  for (const std::string &l : lines) {
    if (l.find("Lower") == std::string::npos && l.find("Upper") == std::string::npos) continue;
    ++panels_with_limits;
    EXPECT_NE(l.find("Lower"), std::string::npos) << l;
    EXPECT_NE(l.find("Upper"), std::string::npos) << l;
    EXPECT_LE(l.size(), static_cast<size_t>(kav::output::ListingWriter::kLineSize));
  }
  EXPECT_EQ(panels_with_limits, 1);
}

TEST(ListingLayoutTest, EveryPanelRepeatsTheParameterAndItsLevels) {
  // A long Parameter and CLASS columns wider than half the line: each of the
  // panels still starts with them, the rows readable on their own.
  Table t = make_table("ParameterEstimates", {}, {});
  t.columns[0].width = 40;
  for (const char *klass : {"hospital_region", "treatment_group"}) t.columns.push_back({klass, klass, false, 20, "ClassVars"});
  const std::vector<std::string> numeric = {"Estimate", "StdErr", "LCLMean", "UCLMean", "DF", "Min", "Max", "tValue"};
  for (const std::string &n : numeric) t.columns.push_back({n, "", true, 0, ""});
  std::vector<Cell> row{{false, 0.0, "hospital_region*treatment_group*visit"}, {false, 0.0, "northern_region"},
                        {false, 0.0, "placebo_arm"}};
  for (size_t i = 0; i < numeric.size(); ++i) row.push_back({false, 1234.5678 + static_cast<double>(i), ""});
  t.rows.push_back(row);

  const std::vector<std::string> lines = lines_of(listing_of(t));
  int panels = 0;
  for (const std::string &l : lines) {
    if (l.find("Parameter ") == std::string::npos) continue;  // a header line, not the title
    ++panels;
    EXPECT_NE(l.find("hospital_region"), std::string::npos) << l;
    EXPECT_NE(l.find("treatment_group"), std::string::npos) << l;
  }
  EXPECT_GE(panels, 2);
  int rows = 0;
  for (const std::string &l : lines) rows += l.find("hospital_region*treatment_group*visit  northern_region  placebo_arm") != std::string::npos;
  EXPECT_EQ(rows, panels);
}

}  // namespace
