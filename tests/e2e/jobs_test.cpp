// --jobs: a step whose BY groups are shared among worker processes writes
// exactly what the serial run writes: the same JSON, listing, CSV files and
// log, byte for byte, and the same exit status.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "tests/support/file_text.hpp"

namespace {

using kav::test::file_text;

namespace fs = std::filesystem;

// Everything one run wrote: the exit status and each output file by name.
struct Outputs {
  int status = -1;
  std::map<std::string, std::string> files;
};

Outputs run(const fs::path &work, const std::string &program, int jobs) {
  const fs::path out = fs::temp_directory_path() / ("kav_jobs_" + std::to_string(::getpid()) + "_" + std::to_string(jobs));
  fs::remove_all(out);
  fs::create_directories(out / "csv");
  const std::string command = "cd '" + work.string() + "' && '" + (fs::path(KAV_BINARY_DIR) / "bin" / "poolstats").string() +
                              "' --jobs " + std::to_string(jobs) + " --work . --json '" + (out / "out.json").string() +
                              "' --listing '" + (out / "listing.txt").string() + "' --csv '" + (out / "csv").string() +
                              "' --log '" + (out / "log.txt").string() + "' '" + program + "'";
  Outputs o;
  const int status = std::system(command.c_str());
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The CSV directory's record holds the files' modification times, which differ from run to run.
  for (const auto &entry : fs::recursive_directory_iterator(out))
    if (entry.is_regular_file() && entry.path().filename() != ".poolstats-tables") o.files[fs::relative(entry.path(), out).string()] = file_text(entry.path());
  fs::remove_all(out);
  return o;
}

void expect_same_as_serial(const fs::path &work, const std::string &program) {
  const Outputs serial = run(work, program, 1);
  const Outputs parallel = run(work, program, 4);
  EXPECT_EQ(parallel.status, serial.status);
  ASSERT_FALSE(serial.files.empty());
  for (const auto &[name, text] : serial.files) {
    auto found = parallel.files.find(name);
    ASSERT_NE(found, parallel.files.end()) << name << " missing with --jobs 4";
    EXPECT_TRUE(found->second == text) << name << " differs with --jobs 4";
  }
  EXPECT_EQ(parallel.files.size(), serial.files.size());
}

TEST(Jobs, EveryEndToEndCaseAsSerial) {
  const fs::path cases = fs::path(KAV_SOURCE_DIR) / "tests" / "e2e" / "data";
  int seen = 0;
  for (const auto &entry : fs::directory_iterator(cases)) {
    if (!fs::exists(entry.path() / "program.kav")) continue;
    SCOPED_TRACE(entry.path().filename().string());
    expect_same_as_serial(entry.path(), "program.kav");
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

// PARMS= and COVB= over many BY groups, with TEST statements.  One group has
// a single imputation (a skipped group and its warning, in the middle of a
// worker's share); with out_of_order, a row of group 700 comes after group
// 701, which ends the step there in a serial run.
void write_by_group_case(const fs::path &dir, int groups, bool out_of_order) {
  fs::create_directories(dir);
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  const char *names[] = {"Intercept", "x1", "x2"};
  std::ofstream parms(dir / "parms.csv"), covb(dir / "covb.csv");
  parms.precision(17);
  covb.precision(17);
  parms << "g,_Imputation_,Parameter,Estimate\n";
  covb << "g,_Imputation_,Parameter,Intercept,x1,x2\n";
  for (int g = 1; g <= groups; ++g) {
    const int written = out_of_order && g == 700 ? 701 : (out_of_order && g == 701 ? 700 : g);
    const int imputations = g == 333 ? 1 : 5;
    for (int m = 1; m <= imputations; ++m) {
      for (int p = 0; p < 3; ++p) parms << written << ',' << m << ',' << names[p] << ',' << p + normal(random) << '\n';
      const double a = 0.1 * std::abs(normal(random)), b = 0.01 * normal(random);
      const double matrix[3][3] = {{1 + a, b, 0}, {b, 0.5 + a, b}, {0, b, 0.25 + a}};
      for (int r = 0; r < 3; ++r)
        covb << written << ',' << m << ',' << names[r] << ',' << matrix[r][0] << ',' << matrix[r][1] << ','
             << matrix[r][2] << '\n';
    }
  }
  std::ofstream(dir / "program.kav") << "proc poolstats parms=parms covb=covb wcov mult;\n"
                                        "  by g;\n  modeleffects Intercept x1 x2;\n"
                                        "  t1: test x1 = x2 / mult;\n  test Intercept = 0, x1 + x2 = 1;\nrun;\n"
                                        "proc poolstats parms=parms;\n  by g;\n  modeleffects x1;\nrun;\n";
}

TEST(Jobs, ThousandGroupsWithCovbAndTestAsSerial) {
  const fs::path dir = fs::temp_directory_path() / ("kav_jobs_groups_" + std::to_string(::getpid()));
  write_by_group_case(dir, 1000, false);
  expect_same_as_serial(dir, "program.kav");
  fs::remove_all(dir);
}

// Workers lay out the listing of their runs from a fresh state, which
// shows each run's first BY line.  Here pairs of BY values print alike (1
// and 1.0000000000001), so where a run begins between the two the serial
// listing shows no new BY line.
TEST(Jobs, ListingOfBYValuesShownAlikeAsSerial) {
  const fs::path dir = fs::temp_directory_path() / ("kav_jobs_alike_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream data(dir / "d.csv");
  data.precision(17);
  data << "g,_Imputation_,a,se_a\n";
  for (int k = 1; k <= 600; ++k)
    for (double g : {double(k), k + 1e-13})
      for (int m = 1; m <= 3; ++m) data << g << ',' << m << ',' << 1 + 0.1 * m + 0.001 * k << ",0.2\n";
  data.close();
  std::ofstream(dir / "program.kav") << "proc poolstats data=d; by g; modeleffects a; stderr se_a; run;\n";
  expect_same_as_serial(dir, "program.kav");
  fs::remove_all(dir);
}

// A JSON destination that is a pipe takes the workers' texts through a
// buffer instead of a copy inside the kernel, a run at a time.
TEST(Jobs, JsonThroughAPipeAsSerial) {
  const fs::path dir = fs::temp_directory_path() / ("kav_jobs_pipe_" + std::to_string(::getpid()));
  write_by_group_case(dir, 1000, false);
  const std::string serial = run(dir, "program.kav", 1).files.at("out.json");
  const std::string command = "cd '" + dir.string() + "' && '" + (fs::path(KAV_BINARY_DIR) / "bin" / "poolstats").string() +
                              "' --jobs 4 --work . --no-listing --log log.txt --json - program.kav | cat >piped.json";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(file_text(dir / "piped.json") == serial);
  fs::remove_all(dir);
}

// The listing on standard output: alone in its file, with no CSV or HTML,
// the coordinator reads only the first table of each run and skips the
// others' records; in one file with the log, the skipped group's warning
// stands between the tables of the groups around it.
TEST(Jobs, ListingOnStandardOutputAsSerial) {
  const fs::path dir = fs::temp_directory_path() / ("kav_jobs_listing_" + std::to_string(::getpid()));
  write_by_group_case(dir, 1000, false);
  struct Redirection {
    const char *command;  // after the program file
    const char *file;
  };
  for (const Redirection &r : {Redirection{" --log log.txt >shown.txt", "shown.txt"}, Redirection{" >both.txt 2>&1", "both.txt"}}) {
    SCOPED_TRACE(r.command);
    std::string shown[2];
    int status[2];
    for (int jobs : {1, 4}) {
      const std::string command = "cd '" + dir.string() + "' && '" +
                                  (fs::path(KAV_BINARY_DIR) / "bin" / "poolstats").string() + "' --jobs " +
                                  std::to_string(jobs) + " --work . program.kav" + r.command;
      status[jobs == 4] = std::system(command.c_str());
      shown[jobs == 4] = file_text(dir / r.file);
    }
    EXPECT_EQ(status[1], status[0]);
    EXPECT_FALSE(shown[0].empty());
    EXPECT_TRUE(shown[1] == shown[0]);
  }
  fs::remove_all(dir);
}

// A destination that cannot be written: its ERROR stands among the messages
// where the serial run logs it, between the warnings of the skipped groups
// (every third group has one imputation): the listing's at the first table,
// the JSON document's at the table that fills its buffer; and the JSON
// document holds the step's messages in that order.
TEST(Jobs, FailingDestinationAsSerial) {
  const fs::path dir = fs::temp_directory_path() / ("kav_jobs_full_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream data(dir / "d.csv");
  data << "g,_Imputation_,a,se_a\n";
  for (int g = 1; g <= 400; ++g)
    for (int m = 1; m <= (g % 3 == 2 ? 1 : 3); ++m) data << g << ',' << m << ',' << 1 + 0.1 * m + 0.01 * g << ",0.2\n";
  data.close();
  std::ofstream(dir / "program.kav") << "proc poolstats data=d; by g; modeleffects a; stderr se_a; run;\n";
  for (const char *options : {"--listing /dev/full --json out.json", "--no-listing --json /dev/full"}) {
    SCOPED_TRACE(options);
    std::string log[2], json[2];
    int status[2];
    for (int jobs : {1, 4}) {
      fs::remove(dir / "out.json");
      const std::string command = "cd '" + dir.string() + "' && '" +
                                  (fs::path(KAV_BINARY_DIR) / "bin" / "poolstats").string() + "' --jobs " +
                                  std::to_string(jobs) + " --work . --log log.txt " + options + " program.kav";
      status[jobs == 4] = std::system(command.c_str());
      log[jobs == 4] = file_text(dir / "log.txt");
      json[jobs == 4] = fs::exists(dir / "out.json") ? file_text(dir / "out.json") : "";
    }
    EXPECT_EQ(status[1], status[0]);
    EXPECT_NE(log[0].find("ERROR: Writing the"), std::string::npos) << log[0];
    EXPECT_EQ(log[1], log[0]);
    EXPECT_TRUE(json[1] == json[0]);
  }
  fs::remove_all(dir);
}

TEST(Jobs, StepEndingInAWorkersShareAsSerial) {
  const fs::path dir = fs::temp_directory_path() / ("kav_jobs_order_" + std::to_string(::getpid()));
  write_by_group_case(dir, 1000, true);
  expect_same_as_serial(dir, "program.kav");
  fs::remove_all(dir);
}

}  // namespace
