// Memory that follows what the tables need, seen from outside: under a bound
// of 512 MB of address space, inputs that need no p x p matrix per
// imputation (estimates with standard errors) and no k x k matrix per TEST
// statement (no WCOV, BCOV, TCOV or MULT) run to their tables, though such
// matrices would take about 1 GB and 13 GB.  A statement that does ask for
// its k x k matrices needs more than the bound allows: that is an ERROR
// ending the step, with the JSON document whole, never a crash.
//
// AddressSanitizer reserves terabytes of address space, so the cases only
// run in builds without it.
#include "poolstats_run.hpp"

namespace kav::e2e {
namespace {

constexpr long kBoundKb = 512 * 1024;

// DATA= estimates and standard errors of 5000 parameters, five imputations.
std::string wide_estimates() {
  constexpr int kParameters = 5000;
  std::string text = "_Imputation_";
  for (int j = 0; j < kParameters; ++j) text += ",p" + std::to_string(j);
  for (int j = 0; j < kParameters; ++j) text += ",s" + std::to_string(j);
  for (int m = 1; m <= 5; ++m) {
    text += "\n" + std::to_string(m);
    for (int j = 0; j < kParameters; ++j) text += "," + std::to_string(j % 7 + 0.1 * m);
    for (int j = 0; j < kParameters; ++j) text += ",0.5";
  }
  return text + "\n";
}

std::string wide_program() {
  std::string effects, stderrs;
  for (int j = 0; j < 5000; ++j) effects += " p" + std::to_string(j), stderrs += " s" + std::to_string(j);
  return "proc poolstats data=w; modeleffects" + effects + "; stderr" + stderrs + "; run;";
}

// Two parameters with COVB= matrices and one TEST of 20000 rows a = 0, a = 1, ...
constexpr const char *kParms =
    "_Imputation_,Parameter,Estimate,StdErr\n1,a,1.0,0.5\n1,b,2.0,0.4\n2,a,1.2,0.5\n2,b,2.1,0.4\n";
constexpr const char *kCovb =
    "_Imputation_,Parameter,a,b\n1,a,0.25,0.01\n1,b,0.01,0.16\n2,a,0.25,0.02\n2,b,0.02,0.16\n";
std::string test_program(const char *options) {
  std::string text = "proc poolstats parms=p covb=c; modeleffects a b; many: test a = 0";
  for (int r = 1; r < 20000; ++r) text += ", a = " + std::to_string(r);
  return text + " " + options + "; run;";
}

struct BoundCase {
  const char *id;
  std::vector<File> files;
  std::string program;
  int returnCode;
  const char *table;  // a table the step must have written, or null when it ends out of memory
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const BoundCase &c, std::ostream *out) { *out << c.id; }

const std::vector<BoundCase> &cases() {
  static const std::vector<BoundCase> all = {
      {"estimates_without_covariance", {{"w.csv", wide_estimates()}}, wide_program(), 0, "ParameterEstimates"},
      // the rows are dependent (warning 372) and every row is tested
      {"test_without_matrices", {{"p.csv", kParms}, {"c.csv", kCovb}}, test_program(""), 4, "TestParameterEstimates"},
      {"test_with_mult", {{"p.csv", kParms}, {"c.csv", kCovb}}, test_program("/ mult"), 2, nullptr},
  };
  return all;
}

class MemoryBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(MemoryBound, TablesWithinTheBoundOrAnOutOfMemoryError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space bound";
#endif
  const BoundCase &c = GetParam();
  const RunResult r = run_case(c.id, c.files, c.program, kBoundKb);
  SCOPED_TRACE(r.log.substr(0, 2000));
  const json *step = first_step(r);
  ASSERT_NE(step, nullptr) << "no step in the JSON output; exit status " << r.exitStatus;
  EXPECT_EQ((*step)["returnCode"], c.returnCode);
  bool written = false;
  for (const json &t : (*step)["tables"]) written = written || (c.table && t["name"] == c.table);
  if (c.table) {
    EXPECT_TRUE(written) << "no " << c.table << " table";
    EXPECT_LE(r.exitStatus, 1);
  } else {
    EXPECT_NE(r.log.find("ERROR: Out of memory"), std::string::npos);
    EXPECT_EQ(r.exitStatus, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MemoryBound, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.id); });

}  // namespace
}  // namespace kav::e2e
