// TEST statements through the poolstats command: statements as a user
// writes them become the TestSpec rows, and each statement's tables reach
// the listing, the JSON document and the CSV files inside its group.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace kav {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What one run of the command left behind. The document and listing are read into memory, but csv
// is only a folder path whose files are read later; a further call to run in the same process
// empties that folder.
struct Outputs {
  json document;
  std::string listing;
  fs::path csv;
};

// A file that cannot be opened gives an empty string, so a command that wrote nothing shows up in
// the checks on its content.
std::string slurp(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs program_text with WORK = the named end-to-end data folder.
Outputs run(const std::string &data, const std::string &program_text) {
  const fs::path work = fs::path(KAV_SOURCE_DIR) / "tests" / "e2e" / "data" / data;
  // The process id keeps test processes running at the same time apart. Clearing the folder first
  // ensures that no output of an earlier run is taken for this one's.
  const fs::path out = fs::temp_directory_path() / ("kav_tests_stmt_" + std::to_string(::getpid()));
  fs::remove_all(out);
  fs::create_directories(out / "csv");
  // The temporary stream is closed at the end of this statement, so the program text is on disk
  // before the command starts.
  std::ofstream(out / "program.kav") << program_text;
  // The command changes into the data folder, which is what --work . then refers to; the other
  // paths come from the temporary folder and do not depend on it.
  const std::string command = "cd '" + work.string() + "' && '" + (fs::path(KAV_BINARY_DIR) / "bin" / "poolstats").string() +
                              "' --work . --json '" + (out / "out.json").string() + "' --listing '" +
                              (out / "listing.txt").string() + "' --csv '" + (out / "csv").string() + "' --log '" +
                              (out / "log.txt").string() + "' '" + (out / "program.kav").string() + "'";
  // Only a failure to launch is caught here. The exit status is not examined, because a step with
  // warnings is a valid subject for these tests; they judge the outputs instead.
  EXPECT_NE(std::system(command.c_str()), -1);
  // With exceptions turned off, invalid or empty JSON gives a discarded value that is not an
  // object, which a caller can test for.
  Outputs o{json::parse(slurp(out / "out.json"), nullptr, false), slurp(out / "listing.txt"), out / "csv"};
  return o;
}

// The lines of a CSV file (records end with CRLF).
std::vector<std::string> csv_lines(const fs::path &path) {
  std::istringstream in(slurp(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // getline removes the line feed only, so the carriage return is taken off here; otherwise the
    // last field of each record would not compare equal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Returns copies in document order, so index i is the i-th table of that name, which the tests
// match to the i-th surviving statement.
std::vector<json> tables_named(const json &step, const std::string &name) {
  std::vector<json> found;
  for (const json &t : step["tables"])
    if (t["name"] == name) found.push_back(t);
  return found;
}

TEST(TestStatementsThroughPoolstats, WrittenStatementsBecomeTheseRows) {
  const Outputs o = run("parms_covb",
                        "proc poolstats parms=lgsparms covb=lgscovb;\n"
                        "  modeleffects Intercept age hc;\n"
                        "  test age = hc = Intercept;\n"
                        "  test 2*age + 3 = hc;\n"
                        "  test zz = 0;\n"
                        "  last: test -age - 4 = 0, age;\n"
                        "run;\n");
  // Stops before the document is indexed, in case the command produced no readable JSON.
  ASSERT_TRUE(o.document.is_object());
  const json &step = o.document["steps"][0];
  EXPECT_EQ(step["returnCode"], 4);
  int warnings300 = 0;
  // The comparison counts as 0 or 1, so the sum is the number of messages 300; other messages do
  // not matter here.
  for (const json &m : step["messages"]) warnings300 += m["number"] == 300;
  EXPECT_EQ(warnings300, 1);

  const std::vector<json> specs = tables_named(step, "TestSpec");
  // Four statements are written, but the one naming zz is dropped, leaving three tables.
  ASSERT_EQ(specs.size(), 3u);
  // Columns: Parm, Intercept, age, hc, CConst.
  EXPECT_EQ(specs[0]["rows"], json::parse(R"([["TestPrm1", 0, 1, -1, 0], ["TestPrm2", -1, 0, 1, 0]])"));
  // 2*age + 3 = hc becomes 2*age - hc = -3, with 0 for the unused Intercept.
  EXPECT_EQ(specs[1]["rows"], json::parse(R"([["TestPrm1", 0, 2, -1, -3]])"));
  EXPECT_EQ(specs[2]["rows"], json::parse(R"([["TestPrm1", 0, -1, 0, 4], ["TestPrm2", 0, 1, 0, 0]])"));
  EXPECT_EQ(specs[0]["group"], "1");
  EXPECT_EQ(specs[1]["group"], "2");
  // The last statement is the fourth as written and keeps its own label; the dropped third one
  // leaves no group behind.
  EXPECT_EQ(specs[2]["group"], "last");
}

TEST(TestStatementsThroughPoolstats, GroupsInListingAndCsv) {
  const Outputs o = run("test_parms", slurp(fs::path(KAV_SOURCE_DIR) / "tests" / "e2e" / "data" / "test_parms" / "program.kav"));

  // Listing: each group's heading above its tables, the groups in order.
  const size_t growth = o.listing.find("Test: growth\n");
  const size_t second = o.listing.find("Test: 2\n");
  ASSERT_NE(growth, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(growth, o.listing.find("Test Coefficients"));
  // The search starts at the first heading, so finding the title before the second heading places
  // it in the first group.
  const size_t first_mult = o.listing.find("Multivariate Inference", growth);
  EXPECT_LT(first_mult, second);
  EXPECT_NE(o.listing.find("Test Coefficients", second), std::string::npos);
  EXPECT_NE(o.listing.find("Multivariate Inference", second), std::string::npos);

  // CSV: the TEST tables lead with the statement's label and ordinal.
  const std::vector<std::string> lines = csv_lines(o.csv / "TestSpec.csv");
  // A header, one row for growth and two for the second statement; the count must hold before the
  // lines are indexed.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Test,TestNumber,Parm,Intercept,age,hc,CConst");
  // Reads as age - 10*hc = 0. The two rows after it set Intercept to -5 and age to 0.5.
  EXPECT_EQ(lines[1], "growth,1,TestPrm1,0,1,-10,0");
  EXPECT_EQ(lines[2], "2,2,TestPrm1,1,0,0,-5");
  EXPECT_EQ(lines[3], "2,2,TestPrm2,0,1,0,0.5");
  EXPECT_TRUE(fs::exists(o.csv / "TestTCov.csv"));
  EXPECT_TRUE(fs::exists(o.csv / "TestWCov.csv"));
  // A matrix file exists only if some statement asked for that table. The check means something
  // because run starts with an empty folder.
  EXPECT_FALSE(fs::exists(o.csv / "TestBCov.csv"));
  const std::vector<std::string> mult_lines = csv_lines(o.csv / "TestMultStat.csv");
  ASSERT_EQ(mult_lines.size(), 3u);
  // rfind limited to position 0 is a prefix test: each line must begin with its statement's label.
  EXPECT_EQ(mult_lines[1].rfind("growth,", 0), 0u);
  EXPECT_EQ(mult_lines[2].rfind("2,", 0), 0u);
}

}  // namespace
}  // namespace kav
