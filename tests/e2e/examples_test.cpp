// The shipped example cases through the poolstats command: every table of
// each case's expected.json (or the named ones) within the stated agreement.
#include <algorithm>

#include "poolstats_run.hpp"

namespace kav::e2e {
namespace {

struct ExampleCase {
  const char *name;                 // folder under tests/e2e/data
  std::vector<std::string> tables;  // tables to compare; empty = all
  std::vector<int> messages = {};   // numbers of set 661 the step must issue
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const ExampleCase &c, std::ostream *out) { *out << c.name; }

class Examples : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(Examples, ReproduceExpectedTables) {
  const fs::path dir = fs::path(KAV_SOURCE_DIR) / "tests" / "e2e" / "data" / GetParam().name;
  std::ifstream in(dir / "expected.json");
  const json expected = json::parse(in);
  const RunResult r = run_poolstats(dir, "program.kav");
  SCOPED_TRACE(r.log);
  compare_case(r.output, expected, GetParam().tables);
  for (int number : GetParam().messages) {
    bool issued = false;
    for (const json &m : r.output["steps"][0]["messages"]) issued = issued || (m["set"] == 661 && m["number"] == number);
    EXPECT_TRUE(issued) << "message " << number;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Examples,
                         ::testing::Values(ExampleCase{"est_stderr", {}}, ExampleCase{"by_groups", {}},
                                           ExampleCase{"type_est", {}}, ExampleCase{"parms_covb", {}},
                                           ExampleCase{"parms_xpxi", {}},
                                           ExampleCase{"test_parms", {}},
                                           ExampleCase{"class_rowcol", {}, {370}},
                                           ExampleCase{"link_logit", {}}, ExampleCase{"link_glogit", {}},
                                           ExampleCase{"class_level", {}}, ExampleCase{"class_classval", {}},
                                           ExampleCase{"parminfo", {}}, ExampleCase{"rowcol_crossed", {}},
                                           ExampleCase{"edf_stderr", {}}, ExampleCase{"edf_bounds", {}, {412}},
                                           ExampleCase{"type_cov_theta0", {}}, ExampleCase{"type_corr_mu0", {}},
                                           ExampleCase{"test_chain_edf", {}}, ExampleCase{"mult_m2", {}},
                                           ExampleCase{"by_descending", {}}, ExampleCase{"by_notsorted", {}},
                                           ExampleCase{"libname_rename", {}}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kav::e2e
