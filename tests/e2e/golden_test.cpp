// Golden outputs: each case under tests/e2e/golden runs through the poolstats
// command, and its listing, JSON document and CSV files must equal the files
// checked in under the case's expected/ folder byte for byte.  The cases are
// small and each shows what a reader relies on: names and levels whole, wide
// tables in panels that keep their row labels, TEST statements with one label
// as two groups, the confidence level and the step in every destination,
// numbers that compare across a row and across a matrix, BY groups whose
// tables differ in their columns (a wider Response, more CLASS levels and
// ColVars) each shown with their own.
//
// `make golden` (KAV_UPDATE_GOLDEN=1) writes the expected files anew from
// the current build; nothing else does.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/file_text.hpp"

namespace {

using kav::test::file_text;

namespace fs = std::filesystem;

// The output files of one run by their path under the output folder: the
// listing, the JSON document and every CSV file (the CSV folder's record of
// modification times left out).
std::map<std::string, std::string> outputs_of(const fs::path &work) {
  const fs::path out = fs::temp_directory_path() / ("kav_golden_" + std::to_string(::getpid()));
  fs::remove_all(out);
  fs::create_directories(out);
  const std::string command = "cd '" + work.string() + "' && '" + (fs::path(KAV_BINARY_DIR) / "bin" / "poolstats").string() +
                              "' --work . --listing '" + (out / "listing.txt").string() + "' --json '" +
                              (out / "out.json").string() + "' --csv '" + (out / "csv").string() + "' --log '" +
                              (out / "log.txt").string() + "' program.kav";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << file_text(out / "log.txt");
  std::map<std::string, std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(out)) {
    const std::string name = fs::relative(entry.path(), out).string();
    if (entry.is_regular_file() && name != "log.txt" && entry.path().filename() != ".poolstats-tables")
      files[name] = file_text(entry.path());
  }
  fs::remove_all(out);
  return files;
}

void write_expected(const fs::path &expected, const std::map<std::string, std::string> &files) {
  fs::remove_all(expected);
  for (const auto &[name, text] : files) {
    fs::create_directories((expected / name).parent_path());
    std::ofstream(expected / name, std::ios::binary) << text;
  }
}

class Golden : public ::testing::TestWithParam<const char *> {};

TEST_P(Golden, OutputsEqualTheCheckedInFiles) {
  const fs::path work = fs::path(KAV_SOURCE_DIR) / "tests" / "e2e" / "golden" / GetParam();
  const fs::path expected = work / "expected";
  const std::map<std::string, std::string> actual = outputs_of(work);
  ASSERT_FALSE(actual.empty());
  if (std::getenv("KAV_UPDATE_GOLDEN")) write_expected(expected, actual);

  size_t checked_in = 0;
  for (const auto &entry : fs::recursive_directory_iterator(expected)) {
    if (!entry.is_regular_file()) continue;
    ++checked_in;
    const std::string name = fs::relative(entry.path(), expected).string();
    const auto found = actual.find(name);
    ASSERT_NE(found, actual.end()) << name << " was not written";
    // EXPECT_EQ on the texts would print both whole; the first differing line says enough.
    const std::string want = file_text(entry.path());
    if (found->second == want) continue;
    std::istringstream a(found->second), w(want);
    std::string line_a, line_w;
    int line = 1;
    while (std::getline(a, line_a) && std::getline(w, line_w) && line_a == line_w) ++line;
    ADD_FAILURE() << name << " differs from " << entry.path() << " at line " << line << ":\n  written:  " << line_a
                  << "\n  expected: " << line_w << "\n(after a deliberate change of the output, make golden writes it anew)";
  }
  EXPECT_EQ(checked_in, actual.size()) << "files written that are not checked in";
}

// A data set named by a path longer than any line: every destination shows
// it whole, and the listing keeps it on the line of its description.
TEST(WholeNames, LongPathInModelInformation) {
  const fs::path work = fs::temp_directory_path() / ("kav_long_path_" + std::to_string(::getpid()));
  const std::string folder = std::string(60, 'd') + "/" + std::string(60, 'e') + "/" + std::string(60, 'f') + "/" +
                             std::string(60, 'g') + "/" + std::string(60, 'h');
  const std::string path = folder + "/the_file_name_at_the_end.csv";
  fs::create_directories(work / folder);
  std::ofstream(work / path) << "_Imputation_,Parameter,Estimate,StdErr\n1,a,1,0.5\n2,a,1.2,0.5\n";
  std::ofstream(work / "program.kav") << "proc poolstats parms='" << path << "'; modeleffects a; run;\n";
  const std::map<std::string, std::string> files = outputs_of(work);
  fs::remove_all(work);

  const std::string listing = files.at("listing.txt");
  const size_t line = listing.find("PARMS= Data Set");
  ASSERT_NE(line, std::string::npos) << listing;
  EXPECT_NE(listing.substr(line, listing.find('\n', line) - line).find("  " + path), std::string::npos) << listing;
  EXPECT_NE(files.at("out.json").find("\"" + path + "\""), std::string::npos);
  EXPECT_NE(files.at("csv/ModelInfo.csv").find("PARMS= Data Set," + path + "\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::Values("long_names", "wide_class", "tests_and_steps", "by_group_layouts"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
