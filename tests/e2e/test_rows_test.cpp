// TEST statements of many rows: every row is tested and labelled in full
// (TestPrm1000, TestPrm32768), past the counts that 16-bit or three-digit
// fields held, with and without the k x k matrices of MULT; and dependent
// rows found alike with and without those matrices.
#include "poolstats_run.hpp"

namespace kav::e2e {
namespace {

// Two parameters a, b and their COVB= matrices, two imputations.
constexpr const char *kParms =
    "_Imputation_,Parameter,Estimate,StdErr\n1,a,1.0,0.5\n1,b,2.0,0.4\n2,a,1.2,0.5\n2,b,2.1,0.4\n";
constexpr const char *kCovb =
    "_Imputation_,Parameter,a,b\n1,a,0.25,0.01\n1,b,0.01,0.16\n2,a,0.25,0.02\n2,b,0.02,0.16\n";

struct RowsCase {
  const char *id;
  int rows;             // equations of the one TEST statement: a = 0, a = 1, ...
  const char *options;  // the statement's options
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const RowsCase &c, std::ostream *out) { *out << c.id; }

std::string program(const RowsCase &c) {
  std::string text = "proc poolstats parms=p covb=c; modeleffects a b; many: test ";
  for (int r = 0; r < c.rows; ++r) text += (r ? ", a = " : "a = ") + std::to_string(r);
  return text + " " + c.options + "; run;";
}

class ManyTestRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(ManyTestRows, EveryRowTestedAndLabelledInFull) {
  const RowsCase &c = GetParam();
  const RunResult r = run_case(c.id, {{"p.csv", kParms}, {"c.csv", kCovb}}, program(c));
  SCOPED_TRACE(r.log.substr(0, 2000));
  const json *first = first_step(r);
  ASSERT_NE(first, nullptr) << "no step in the JSON output; exit status " << r.exitStatus;
  const json &step = *first;
  const json *table = nullptr;
  for (const json &t : step["tables"])
    if (t["name"] == "TestParameterEstimates") table = &t;
  ASSERT_NE(table, nullptr);
  const json &rows = (*table)["rows"];
  ASSERT_EQ(rows.size(), static_cast<size_t>(c.rows));
  for (int k : {1, 1000, c.rows}) {
    const json &row = rows[static_cast<size_t>(k - 1)];
    EXPECT_EQ(*cell(*table, row, "Parm"), "TestPrm" + std::to_string(k));
    // the row a = k - 1: its estimate is a's, its constant k - 1
    expect_close(cell(*table, row, "Estimate")->get<double>(), 1.1, 1e-12, "Estimate");
    EXPECT_EQ(cell(*table, row, "C")->get<double>(), k - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ManyTestRows,
                         ::testing::Values(RowsCase{"past_16_bits", 32768, ""}, RowsCase{"with_mult", 1500, "/ mult"}),
                         [](const auto &info) { return std::string(info.param.id); });

// Dependent rows: one TEST statement with the equations and one with them and
// MULT.  The pooled within matrix is singular for both or for neither (warning
// 372 naming each), whether or not the statement's k x k matrices are made.
struct DependenceCase {
  const char *id;
  const char *equations;
  bool dependent;
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const DependenceCase &c, std::ostream *out) { *out << c.id; }

class DependentTestRows : public ::testing::TestWithParam<DependenceCase> {};

TEST_P(DependentTestRows, WarnWithAndWithoutMult) {
  const DependenceCase &c = GetParam();
  const std::string program = std::string("proc poolstats parms=p covb=c; modeleffects a b; plain: test ") + c.equations +
                              "; joint: test " + c.equations + " / mult; run;";
  const RunResult r = run_case(c.id, {{"p.csv", kParms}, {"c.csv", kCovb}}, program);
  SCOPED_TRACE(r.log);
  const json *step = first_step(r);
  ASSERT_NE(step, nullptr) << "no step in the JSON output; exit status " << r.exitStatus;
  std::vector<std::string> warned;
  for (const json &m : (*step)["messages"])
    if (m["set"] == 661 && m["number"] == 372) warned.push_back(m["text"]);
  ASSERT_EQ(warned.size(), c.dependent ? 2u : 0u);
  if (c.dependent) {
    EXPECT_NE(warned[0].find("TEST plain"), std::string::npos) << warned[0];
    EXPECT_NE(warned[1].find("TEST joint"), std::string::npos) << warned[1];
  }
  EXPECT_EQ((*step)["returnCode"], c.dependent ? 4 : 0);
}

// With W = [.25 .015; .015 .16], the row a + e*b keeps e^2 * 0.1591 beyond a,
// against the tolerance 1.1e-10 * 0.25: dependent for e = 1e-6, not for 1e-4.
INSTANTIATE_TEST_SUITE_P(Table, DependentTestRows,
                         ::testing::Values(DependenceCase{"independent", "a = 0, b = 0", false},
                                           DependenceCase{"repeated", "a = 0, 2*a = 0", true},
                                           DependenceCase{"more_rows_than_parameters", "a = 0, b = 0, a + b = 1", true},
                                           DependenceCase{"within_tolerance", "a = 0, a + 0.000001*b = 0", true},
                                           DependenceCase{"past_tolerance", "a = 0, a + 0.0001*b = 0", false}),
                         [](const auto &info) { return std::string(info.param.id); });

}  // namespace
}  // namespace kav::e2e
