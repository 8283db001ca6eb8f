// Tables defined and filled through the real attribute protocol (the
// module's wrapper calling the host's output services through a vector),
// then read back from every destination: the listing against golden files,
// the JSON and CSV parsed and compared field by field.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/step.hpp"
#include "host/output/destinations.hpp"
#include "host/output/objects.hpp"
#include "module/output/rpx.hpp"
#include "module/shell/host.hpp"

#include "tests/support/file_text.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using kav::test::file_text;

// Thrown by end_step in place of ending the process, so a test can catch it and check the code the
// step ended with.
struct Ended {
  int32_t code;
};
// The callback is declared noreturn, so it has to leave by an exception: control unwinds through
// the calling wrapper to the test. The second argument is ignored.
[[noreturn]] void end_step(int32_t code, int32_t) { throw Ended{code}; }
void report_status(int32_t) {}

// The value is built from its bit pattern with memcpy, which keeps the exact bits. The tests below
// expect it as null in JSON and as an empty field in CSV.
double missing() {
  double d;
  const uint64_t bits = KAV_MISSING_BITS;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Fills a fixed-width character field: text shorter than the field is padded with blanks, longer
// text is cut at size, and no terminating null is written. Readers therefore need the width from
// elsewhere.
void put(char *field, size_t size, const std::string &text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

// RFC 4180 records of a file (quoted fields may hold commas and quotes).
std::vector<std::vector<std::string>> read_csv(const fs::path &path) {
  const std::string text = file_text(path);
  // Starting with one record that holds one empty field keeps records.back().back() valid from the
  // first character on.
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one quote character, so "b""2" reads as b"2. The
      // extra step of i skips the second quote, which would otherwise end the field.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        records.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        records.back().back() += c;
      }
    } else if (c == '"') {
      // From here to the closing quote, commas and line ends are taken as data, since the
      // separator branches below are reached only while quoted is false.
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\n') {
      records.emplace_back(1);
    } else if (c != '\r') {
      // A carriage return outside quotes is dropped, so files with CRLF and with LF line ends give
      // the same records.
      records.back().back() += c;
    }
  }
  // The line end after the last record opens one more record with a single empty field. It is
  // removed so that records.size() counts the header and the rows; an empty file gives no records.
  if (records.back().size() == 1 && records.back()[0].empty()) records.pop_back();
  return records;
}

// The output row a writer of the module fills.
struct Row {
  // The table columns are bound to the addresses of these members, so a row is written here first
  // and then emitted. The buffer is wider than the 8 characters the Parm column shows.
  char parm[32];
  char klass[32];
  // The order differs from the column order: 0 to 4 hold Estimate, StdErr, LCLMean, UCLMean and
  // DF, 5 to 7 hold Theta0, tValue and Probt, and 8 and 9 hold Min and Max. The matrix test uses
  // slot 0 for CConst instead.
  double slot[10];
  double nimpute;
  // Must hold at least as many entries as the widest table defined here; the TestSpec table binds
  // 24 of them.
  double coef[30];
};

// Gives each test its own directory, open destinations and a host vector. A test calls start_step,
// defines and fills tables, calls stop_step and then finish, and only after that reads the files
// back. Members such as row_, by_ and vector_ are handed out by address or reference, so they must
// outlive the step that uses them.
class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps runs of other build trees at the same time apart.
    dir_ = fs::path(::testing::TempDir()) /
           ("kav_output_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The log goes to a string, so the fault test can look for the messages in it.
    kav::host::set_log_stream(&log_);
    kav::output::DestinationOptions options;
    options.listing_file = dir_ / "listing.txt";
    options.json_file = dir_ / "out.json";
    options.csv_dir = dir_ / "csv";
    kav::output::open_destinations(options);
    // Just these two step callbacks are set; the rest of the structure stays zero from its
    // initializer.
    step_services_.host_end_step = end_step;
    step_services_.host_report_status = report_status;
    vector_.step = &step_services_;
    vector_.output = kav::output::output_services();
    kav::service::set_vector(&vector_, nullptr);
  }

  void TearDown() override {
    // A test that stops at a failed ASSERT, or one that expects the step to end early, leaves its
    // step open. It is ended here before the destinations are finished.
    if (step_) stop_step(0);
    kav::output::finish();
    kav::output::DestinationOptions none;
    none.listing = false;
    kav::output::open_destinations(none);
    // The vector and the log stream are members of the fixture, so the global pointers to them are
    // cleared before the fixture is destroyed.
    kav::service::set_vector(nullptr, nullptr);
    kav::host::set_log_stream(nullptr);
  }

  // The step is begun before its session is asked for, and the manager is opened last, once the
  // session can supply BY values.
  void start_step() {
    step_ = std::make_unique<kav::host::Step>(settings_, "POOLSTATS", "proc poolstats;", 1);
    kav::output::begin_step(*step_);
    // The callback returns by_ by reference, so a set_by call made after start_step still counts
    // for tables opened later. Without any set_by call the list is empty.
    kav::output::current_session()->by_values = [this]() -> const std::vector<kav::data::ByValue> & { return by_; };
    manager_ = kav::rpx::open_manager(&root_);
  }

  // The return code is stored before end_step because the JSON record of the step reports it.
  // Resetting step_ afterwards keeps TearDown from ending the same step twice.
  void stop_step(int32_t rc) {
    step_->return_code = rc;
    kav::output::end_step(*step_);
    step_.reset();
  }

  // Replaces the whole list with one BY variable, given both as text and as a number: for 1.0 the
  // text is "1", which the CSV shows, while the JSON holds the number 1.
  void set_by(double rep) { by_ = {{"rep", fmt_number(rep), true, rep}}; }
  static std::string fmt_number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
  }

  // ParameterEstimates as the module defines it, with an optional CLASS column.
  KavObject *define_estimates(const char *class_name = nullptr) {
    using namespace kav::rpx;
    KavObject *def = define_table(manager_, "ParameterEstimates", 54);
    add_column(def, {.name = "NImpute", .label = label(95), .bound = &row_.nimpute});
    add_column(def, {.name = "Parm", .type = KAV_COLUMN_CHARACTER, .bound = row_.parm, .width = 8});
    // The CLASS column comes straight after Parm, so it moves Estimate and all later columns one
    // place to the right.
    if (class_name) {
      add_column(def, {.name = class_name, .type = KAV_COLUMN_CHARACTER, .label = name(class_name), .bound = row_.klass,
                       .width = 4, .group = name("ClassVars")});
    }
    const char *names[] = {"Estimate", "StdErr", "LCLMean", "UCLMean", "DF", "Min", "Max", "Theta0", "tValue", "Probt"};
    // Parallel to names: entry i is the slot that column i reads. Min is column 6 but slot 8, for
    // example. estimate_row repeats this table, and the two must stay equal.
    const int slots[] = {0, 1, 2, 3, 4, 8, 9, 5, 6, 7};
    for (int i = 0; i < 10; ++i) {
      add_column(def, {.name = names[i], .bound = &row_.slot[slots[i]], .confidence_limit = i == 2 || i == 3});
    }
    // The argument works out to 95. It ends up in the heading of the limits and in the
    // ConfidenceLevel field of the CSV.
    set_dynamic(def, "SpanInterval", message_label(138, (1 - 0.05) * 100));
    end_definition(def);
    return def;
  }

  // Takes the values in column order and spreads them over the slots. With fewer than ten values
  // the remaining slots keep what the previous row left there, or zero if nothing was written
  // before.
  void estimate_row(KavObject *def, const std::string &parm, std::vector<double> values) {
    put(row_.parm, sizeof row_.parm, parm);
    const int slots[] = {0, 1, 2, 3, 4, 8, 9, 5, 6, 7};
    for (size_t i = 0; i < values.size(); ++i) row_.slot[slots[i]] = values[i];
    kav::rpx::emit_row(def);
  }

  // Writes three rows that each try something different: a name one character too long for its
  // column together with a tiny probability, ordinary values of mixed size, and a row where only
  // Min, Max and Theta0 are present.
  void write_estimates(KavObject *def) {
    KavObject *inst = kav::rpx::open_instance(manager_, def, "stat.poolstats.ParameterEstimates");
    row_.nimpute = 5;
    estimate_row(def, "intercept", {12.3456789012, 0.5123, 11.2, 13.4, 27.31, 11.9, 12.8, 0, 24.09, 1.2e-17});
    estimate_row(def, "age", {-0.0312, 0.0141, -0.06, -0.002, 1234.5678, -0.05, -0.01, 0, -2.21, 0.0312});
    estimate_row(def, "x", {missing(), missing(), missing(), missing(), missing(), 1, 2, 0, missing(), missing()});
    kav::rpx::close_instance(def);
    kav::rpx::release_instance(manager_, inst);
  }

  void expect_golden(const std::string &name) {
    const std::string actual = file_text(dir_ / "listing.txt");
    const fs::path golden = fs::path(KAV_SOURCE_DIR) / "tests/output/golden" / name;
    // With this environment variable set, the golden file is rewritten first and the comparison
    // below then passes. The temporary stream is closed at the end of the statement, so file_text
    // reads the complete text.
    if (std::getenv("KAV_UPDATE_GOLDEN")) {
      std::ofstream(golden, std::ios::binary) << actual;
    }
    EXPECT_EQ(actual, file_text(golden)) << "listing differs from " << golden;
  }

  json read_json() { return json::parse(file_text(dir_ / "out.json")); }

  fs::path dir_;
  std::ostringstream log_;
  kav::host::Settings settings_;
  std::unique_ptr<kav::host::Step> step_;
  std::vector<kav::data::ByValue> by_;
  KavStepServices step_services_{};
  KavHostVector vector_{};
  KavObject *root_ = nullptr;
  KavObject *manager_ = nullptr;
  Row row_{};
};

TEST_F(OutputTest, EstimatesOfTwoByGroupsReachEveryDestination) {
  start_step();
  for (double rep : {1.0, 2.0}) {
    set_by(rep);
    // Each BY group gets a definition of its own here;
    // DefinitionKeptOverByGroupsShowsWhatEachInstanceWasGiven covers one definition shared by the
    // groups.
    write_estimates(define_estimates());
  }
  stop_step(0);
  kav::output::finish();

  expect_golden("estimates.txt");

  const json doc = read_json();
  ASSERT_EQ(doc["steps"].size(), 1u);
  const json &step = doc["steps"][0];
  EXPECT_EQ(step["procedure"], "POOLSTATS");
  EXPECT_EQ(step["returnCode"], 0);
  ASSERT_EQ(step["tables"].size(), 2u);
  const json &t = step["tables"][0];
  EXPECT_EQ(t["name"], "ParameterEstimates");
  EXPECT_EQ(t["label"], "Parameter Estimates");
  EXPECT_TRUE(t["group"].is_null());
  EXPECT_EQ(t["by"], json({{"rep", 1}}));
  EXPECT_EQ(step["tables"][1]["by"], json({{"rep", 2}}));
  ASSERT_EQ(t["columns"].size(), 12u);
  EXPECT_EQ(t["columns"][1], json({{"name", "Parm"}, {"label", "Parameter"}, {"type", "character"}}));
  EXPECT_EQ(t["columns"][11]["name"], "Probt");
  ASSERT_EQ(t["rows"].size(), 3u);
  EXPECT_EQ(t["rows"][0][1], "intercep");  // cut to the column's width of 8
  EXPECT_EQ(t["rows"][0][2].get<double>(), 12.3456789012);  // unrounded
  EXPECT_EQ(t["rows"][0][11].get<double>(), 1.2e-17);
  EXPECT_EQ(t["rows"][1][1], "age");
  EXPECT_TRUE(t["rows"][2][2].is_null());
  EXPECT_EQ(t["rows"][2][7].get<double>(), 1.0);
  EXPECT_EQ(t["rows"][2][8].get<double>(), 2.0);

  const auto csv = read_csv(dir_ / "csv/ParameterEstimates.csv");
  ASSERT_EQ(csv.size(), 7u);  // header + 3 rows of each BY group
  // The CSV puts the BY variable in front of the table's columns and the confidence level behind
  // them, so a JSON column index is one lower than the CSV index of the same column.
  EXPECT_EQ(csv[0], (std::vector<std::string>{"rep", "NImpute", "Parm", "Estimate", "StdErr", "LCLMean", "UCLMean",
                                              "DF", "Min", "Max", "Theta0", "tValue", "Probt", "ConfidenceLevel"}));
  EXPECT_EQ(csv[1].back(), "95");
  EXPECT_EQ(csv[1][0], "1");
  EXPECT_EQ(csv[4][0], "2");
  EXPECT_EQ(std::stod(csv[1][3]), 12.3456789012);
  EXPECT_EQ(std::stod(csv[2][7]), 1234.5678);
  EXPECT_EQ(csv[3][3], "");  // missing
  EXPECT_EQ(csv[3][8], "1");
}

TEST_F(OutputTest, MatrixWithMissingEntriesAndWideCoefficientsInsideATestGroup) {
  using namespace kav::rpx;
  start_step();
  set_by(1);
  KavObject *coefficients = define_table(manager_, "TestSpec", 140);
  add_column(coefficients, {.name = "Parm", .type = KAV_COLUMN_CHARACTER, .bound = row_.parm, .width = 8});
  const int p = 24;
  std::vector<std::string> vars;
  for (int i = 0; i < p; ++i) vars.push_back("variable_" + std::to_string(i + 1));
  for (int i = 0; i < p; ++i) {
    add_column(coefficients, {.name = vars[i], .label = name(vars[i]), .bound = &row_.coef[i], .group = name("Vars")});
  }
  add_column(coefficients, {.name = "CConst", .bound = &row_.slot[0]});
  end_definition(coefficients);

  KavObject *group = nullptr;
  Attrs g;
  g.object(144, &group).handle(138, name("two")).integer(289, 8).text(288, "Test").handle(296, name("two"))
      .integer_high(286, 1);
  Attrs title;
  title.unfilled().integer(440, 2).integer(148, -1).handle(577, name("Test: two"));
  invoke(manager_, KAV_SEL_MANAGER_PROPERTIES, title);
  invoke(manager_, KAV_SEL_OPEN_GROUP, g);
  // The group pointer is filled in by the call through the address given in the attributes, and
  // close_group needs it later.
  ASSERT_NE(group, nullptr);

  KavObject *inst = open_instance(manager_, coefficients, "stat.poolstats.TestSpec");
  for (int r = 0; r < 2; ++r) {
    put(row_.parm, sizeof row_.parm, "TestPrm" + std::to_string(r + 1));
    // Row r holds 1 at position r and -1 at the next: row 0 starts 1, -1, 0 and row 1 starts 0, 1,
    // -1.
    for (int i = 0; i < p; ++i) row_.coef[i] = i == r ? 1 : (i == r + 1 ? -1 : 0);
    row_.slot[0] = r;
    emit_row(coefficients);
  }
  close_instance(coefficients);
  release_instance(manager_, inst);

  // A 3 x 3 packed matrix whose (2, 1) entry is missing; labels 32 apart.
  const double packed[6] = {4.0, missing(), 9.5, 0.25, -1.5, 2.0};
  // The same array labels both rows and columns. Each entry is blank-padded, not null-terminated,
  // and its text fills 8 of the 32 characters.
  char labels[3 * 32];
  for (int i = 0; i < 3; ++i) put(labels + 32 * i, 32, "TestPrm" + std::to_string(i + 1));
  Attrs m;
  m.handle(339, name("stat.poolstats.Matrix")).handle(138, name("TestTCov")).handle(296, label(57))
      .matrix(389, packed).integer(278, 0).integer(390, 3).integer(391, 3).text(105, "sa")
      .labels(409, labels).integer(410, 8).integer(411, 32).labels(399, labels).integer(400, 8).integer(401, 32)
      .integer(371, 2).handle(267, label(57)).integer(280, 1).integer(366, 1);
  ASSERT_EQ(m.count(), 18);
  invoke(manager_, KAV_SEL_MATRIX, m);
  // Closed only after the matrix is written, so both tables belong to the group and carry its
  // name.
  close_group(group);
  stop_step(0);
  kav::output::finish();

  expect_golden("test_group.txt");

  const json tables = read_json()["steps"][0]["tables"];
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0]["group"], "two");
  const json &tcov = tables[1];
  EXPECT_EQ(tcov["name"], "TestTCov");
  EXPECT_EQ(tcov["label"], "Total Covariance Matrix");
  EXPECT_EQ(tcov["columns"][0]["name"], "Parm");
  EXPECT_EQ(tcov["columns"][3], json({{"name", "TestPrm3"}, {"label", "TestPrm3"}, {"type", "numeric"}}));
  // The packed values are the lower triangle row by row: 4.0, then missing and 9.5, then 0.25,
  // -1.5 and 2.0. The output is the full symmetric matrix, so the missing (2, 1) entry also shows
  // up at (1, 2).
  EXPECT_EQ(tcov["rows"][0], json::parse(R"(["TestPrm1", 4.0, null, 0.25])"));
  EXPECT_EQ(tcov["rows"][1], json::parse(R"(["TestPrm2", null, 9.5, -1.5])"));
  EXPECT_EQ(tcov["rows"][2], json::parse(R"(["TestPrm3", 0.25, -1.5, 2.0])"));

  const auto csv = read_csv(dir_ / "csv/TestTCov.csv");
  ASSERT_EQ(csv.size(), 4u);
  EXPECT_EQ(csv[0], (std::vector<std::string>{"rep", "Test", "Parm", "TestPrm1", "TestPrm2", "TestPrm3"}));
  EXPECT_EQ(csv[2], (std::vector<std::string>{"1", "two", "TestPrm2", "", "9.5", "-1.5"}));
  const auto spec_csv = read_csv(dir_ / "csv/TestSpec.csv");
  ASSERT_EQ(spec_csv.size(), 3u);
  // Three leading columns (rep, Test, Parm), the 24 coefficients and CConst make 28.
  EXPECT_EQ(spec_csv[0].size(), 3u + p + 1);
  EXPECT_EQ(spec_csv[1][3], "1");
  EXPECT_EQ(spec_csv[1][4], "-1");
}

TEST_F(OutputTest, CsvFileGainsColumnsThatALaterGroupBrings) {
  start_step();
  set_by(1);
  KavObject *def = define_estimates("A");
  KavObject *inst = kav::rpx::open_instance(manager_, def, "stat.poolstats.ParameterEstimates");
  // The comma here and the quote in the second group's value force the writer to quote and to
  // double quotes, which read_csv has to undo.
  put(row_.klass, sizeof row_.klass, "a,1");
  estimate_row(def, "x", {1.5});
  kav::rpx::close_instance(def);
  kav::rpx::release_instance(manager_, inst);

  set_by(2);
  def = define_estimates("B");
  inst = kav::rpx::open_instance(manager_, def, "stat.poolstats.ParameterEstimates");
  put(row_.klass, sizeof row_.klass, "b\"2");
  estimate_row(def, "y", {2.5});
  kav::rpx::close_instance(def);
  kav::rpx::release_instance(manager_, inst);
  stop_step(0);
  kav::output::finish();

  const auto csv = read_csv(dir_ / "csv/ParameterEstimates.csv");
  ASSERT_EQ(csv.size(), 3u);
  const std::vector<std::string> &h = csv[0];
  // The first group brings 15 columns: rep, NImpute, Parm, A, the ten statistics and
  // ConfidenceLevel. B is added at the very end, even after ConfidenceLevel, so the columns
  // already there keep their positions.
  ASSERT_EQ(h.size(), 16u);
  EXPECT_EQ(h[3], "A");
  EXPECT_EQ(h[14], "ConfidenceLevel");
  EXPECT_EQ(h.back(), "B");
  // Rows of the first group must also have the field for B, although that column was not known
  // when they were emitted.
  for (const auto &r : csv) EXPECT_EQ(r.size(), h.size());
  EXPECT_EQ(csv[1][3], "a,1");
  EXPECT_EQ(csv[1][15], "");
  EXPECT_EQ(csv[2][3], "");
  EXPECT_EQ(csv[2][14], "95");
  EXPECT_EQ(csv[2][15], "b\"2");
  EXPECT_EQ(csv[2][2], "y");
  EXPECT_EQ(std::stod(csv[2][4]), 2.5);
}

// A step keeps one definition over its BY groups: each table holds the rows
// emitted for it and the dynamic texts set when its instance opened.
TEST_F(OutputTest, DefinitionKeptOverByGroupsShowsWhatEachInstanceWasGiven) {
  start_step();
  KavObject *def = define_estimates();
  set_by(1);
  write_estimates(def);
  set_by(2);
  // Set before the second instance opens, so it applies to that table, while the first table must
  // keep its 95% heading.
  kav::rpx::set_dynamic(def, "SpanInterval", kav::rpx::message_label(138, 90));
  KavObject *inst = kav::rpx::open_instance(manager_, def, "stat.poolstats.ParameterEstimates");
  estimate_row(def, "b", {7.5});
  kav::rpx::close_instance(def);
  kav::rpx::release_instance(manager_, inst);
  stop_step(0);
  kav::output::finish();

  const json doc = read_json();
  const json &tables = doc["steps"][0]["tables"];
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0]["columns"][4]["label"], "95% Confidence Limits: Lower");
  EXPECT_EQ(tables[1]["columns"][4]["label"], "90% Confidence Limits: Lower");
  ASSERT_EQ(tables[1]["rows"].size(), 1u);
  EXPECT_EQ(tables[1]["rows"][0][1], "b");
  EXPECT_EQ(tables[1]["rows"][0][2].get<double>(), 7.5);
  const auto csv = read_csv(dir_ / "csv/ParameterEstimates.csv");
  ASSERT_EQ(csv.size(), 5u);
  EXPECT_EQ(csv[3].back(), "95");
  EXPECT_EQ(csv[4].back(), "90");
}

TEST_F(OutputTest, JsonIsCompleteAfterAFailedStepAndKeepsItsRows) {
  start_step();
  KavObject *def = define_estimates();
  // The returned instance is dropped on purpose of the case: nothing closes or releases it before
  // the step ends.
  kav::rpx::open_instance(manager_, def, "stat.poolstats.ParameterEstimates");
  estimate_row(def, "kept", {3.25});
  step_->messages.push_back({661, 178, kav::host::Severity::Error, "The variable z was not found."});
  stop_step(1008);  // the step ended with the instance still open
  // An empty second step shows that the JSON stays well formed and goes on after a failed one.
  start_step();
  stop_step(0);
  kav::output::finish();

  const json doc = read_json();
  ASSERT_EQ(doc["steps"].size(), 2u);
  const json &step = doc["steps"][0];
  EXPECT_EQ(step["returnCode"], 1008);
  EXPECT_EQ(step["messages"][0], json({{"set", 661}, {"number", 178}, {"severity", "ERROR"},
                                       {"text", "The variable z was not found."}}));
  ASSERT_EQ(step["tables"].size(), 1u);
  EXPECT_EQ(step["tables"][0]["rows"][0][1], "kept");
  EXPECT_NE(file_text(dir_ / "listing.txt").find("kept"), std::string::npos);
}

TEST_F(OutputTest, ProtocolFaultsFailWithAStatusAndAClearMessage) {
  start_step();
  KavObject *def = kav::rpx::define_table(manager_, "VarianceInfo", 53);
  // The cases call the service directly to see the status it returns; the module's wrapper would
  // end the step at the first fault.
  const auto &services = *kav::output::output_services();
  double value = 0;
  KavAttr bad_kind{};
  bad_kind.number = 103;
  bad_kind.kind = 99;
  kav::rpx::Attrs no_width;
  no_width.integer(103, 6).handle(138, kav::rpx::name("Parm")).bound(285, &value);
  struct Case {
    const char *what;
    KavObject *object;
    int32_t selector;
    int32_t count;
    KavAttr *attrs;
    int32_t status;
    const char *message;
  };
  const Case cases[] = {
      {"unknown selector", def, 999, 0, nullptr, KAV_STATUS_NOT_FOUND, "table definition has no method 999"},
      {"row before an instance", def, 329, 0, nullptr, kav::output::kStatusBadOrder, "no instance is open"},
      {"unknown attribute kind", def, 338, 1, &bad_kind, kav::output::kStatusBadAttribute, "unknown kind 99"},
      {"character column without width", def, 338, no_width.count(), no_width.entries(),
       kav::output::kStatusBadAttribute, "character column Parm needs a width"},
      {"a foreign object", reinterpret_cast<KavObject *>(&value), 329, 0, nullptr, kav::output::kStatusBadObject,
       "not one of this step's output objects"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, so a message left by an earlier case cannot satisfy the checks.
    log_.str("");
    EXPECT_EQ(services.obj_invoke(c.object, nullptr, c.selector, c.count, c.attrs), c.status);
    EXPECT_NE(log_.str().find(c.message), std::string::npos) << log_.str();
    EXPECT_NE(log_.str().find("ERROR: "), std::string::npos);
  }

  // Through the module's wrapper the same fault ends the step with 120.
  try {
    // The wrapper turns the failing status into a call of host_end_step, which is end_step above,
    // and so arrives here as Ended. The next line runs only if the wrapper returns.
    kav::rpx::invoke(def, 999);
    ADD_FAILURE() << "the step did not end";
  } catch (const Ended &e) {
    EXPECT_EQ(e.code, KAV_END_OUTPUT_FAILED);
  }
}

}  // namespace
