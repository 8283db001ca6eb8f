// Which parameter an input row belongs to, seen in the pooled table: rows
// whose names, levels or response values only resemble a parameter's (a
// prefix, a level imputation 1 did not have, a value cut short) must not be
// pooled as that parameter, and rows that are a parameter must be found.
// Each case gives the ParameterEstimates rows it must produce, by label (Parm,
// then the row's CLASS and Response texts, joined by '|'), with the pooled
// estimate of each.
#include "poolstats_run.hpp"

namespace kav::e2e {
namespace {

struct RowCase {
  const char *id;
  std::vector<File> files;
  std::string program;
  std::vector<std::pair<std::string, double>> estimates;  // every row of ParameterEstimates, in order
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const RowCase &c, std::ostream *out) { *out << c.id; }

// The label of a ParameterEstimates row: Parm, then every text column before
// Estimate that holds a value.
std::string row_label(const json &table, const json &row) {
  std::string label;
  const json &columns = table["columns"];
  for (size_t c = 0; c < columns.size() && columns[c]["name"] != "Estimate"; ++c) {
    if (columns[c]["name"] == "NImpute") continue;
    const std::string text = row[c].is_string() ? row[c].get<std::string>() : row[c].is_number() ? row[c].dump() : "";
    if (text.empty()) continue;
    label += (label.empty() ? "" : "|") + text;
  }
  return label;
}

const std::vector<RowCase> &cases() {
  // Two levels, and two response values, that differ only in their 35th character.
  static const std::string longP = std::string(34, 'L') + "p", longQ = std::string(34, 'L') + "q";
  static const std::string longLevels = "_Imputation_,Effect,a,Estimate,StdErr\n1,a," + longP + ",1,0.5\n1,a," + longQ +
                                        ",2,0.5\n2,a," + longP + ",1.2,0.5\n2,a," + longQ + ",2.2,0.5\n";
  // Two levels of 256 bytes, as long as a level can be, that differ only in their last byte.
  static const std::string fullP = std::string(255, 'L') + "p", fullQ = std::string(255, 'L') + "q";
  static const std::string fullLevels = "_Imputation_,Effect,a,Estimate,StdErr\n1,a," + fullP + ",1,0.5\n1,a," + fullQ +
                                        ",2,0.5\n2,a," + fullP + ",1.2,0.5\n2,a," + fullQ + ",2.2,0.5\n";
  static const std::string longResponses = "_Imputation_,Parameter,Response,Estimate,StdErr\n1,x," + longP + ",1,0.5\n1,x," +
                                           longQ + ",2,0.5\n2,x," + longP + ",1.2,0.5\n2,x," + longQ + ",2.2,0.5\n";
  // A numeric CLASS variable a (levels 1, 2) whose PARMS= levels sit in Level1;
  // its covariance columns mapped through PARMINFO=, or laid out by ROWCOL.
  static const std::string levelParms = "_Imputation_,Effect,Level1,Estimate,StdErr\n"
                                        "1,Intercept,,1,0.5\n1,a,1,0.3,0.2\n1,a,2,0.1,0.2\n"
                                        "2,Intercept,,1.2,0.5\n2,a,1,0.5,0.2\n2,a,2,0.3,0.2\n";
  static const std::string prmCovb = "_Imputation_,Parameter,Prm1,Prm2,Prm3\n"
                                     "1,Prm1,0.25,0.01,0.01\n1,Prm2,0.01,0.04,0.01\n1,Prm3,0.01,0.01,0.04\n"
                                     "2,Prm1,0.25,0.01,0.01\n2,Prm2,0.01,0.04,0.01\n2,Prm3,0.01,0.01,0.04\n";
  static const std::string rowcolCovb = "_Imputation_,Row,Effect,a,Col1,Col2,Col3\n"
                                        "1,1,Intercept,,0.25,0.01,0.01\n1,2,a,1,0.01,0.04,0.01\n1,3,a,2,0.01,0.01,0.04\n"
                                        "2,1,Intercept,,0.25,0.01,0.01\n2,2,a,1,0.01,0.04,0.01\n2,3,a,2,0.01,0.01,0.04\n";
  // Two crossed effects whose texts differ only in their 34th character.
  static const std::string a = std::string(16, 'a'), b1 = std::string(16, 'b') + "1", b2 = std::string(16, 'b') + "2";
  static const std::string longEffects = "_Imputation_,Effect," + a + "," + b1 + "," + b2 + ",Estimate,StdErr\n" +
                                         "1," + a + "*" + b1 + ",p,u,,1,0.5\n1," + a + "*" + b2 + ",p,,v,2,0.5\n" +
                                         "2," + a + "*" + b1 + ",p,u,,1.2,0.5\n2," + a + "*" + b2 + ",p,,v,2.2,0.5\n";
  static const std::vector<RowCase> all = {
      // imputation 1 has only the level p of a: the row of q in imputation 2 is no parameter
      {"one_level_effect_unmet_level",
       {{"p.csv", "_Imputation_,Effect,a,Estimate,StdErr\n1,Intercept,,1,0.5\n1,a,p,1,0.5\n"
                  "2,Intercept,,2,0.5\n2,a,p,1.2,0.5\n2,a,q,99,0.5\n"}},
       "proc poolstats parms=p; class a; modeleffects Intercept a; run;",
       {{"Intercept", 1.5}, {"a|p", 1.1}}},
      // Intercept2 is another parameter: its ClassVal0 is no response level
      {"intercept_whole_name",
       {{"p.csv", "_Imputation_,Parameter,ClassVal0,Estimate,StdErr\n"
                  "1,Intercept,1,-1,0.4\n1,Intercept,2,1,0.4\n1,Intercept2,3,5,0.4\n1,x,,0.5,0.1\n"
                  "2,Intercept,1,-1.2,0.4\n2,Intercept,2,1.2,0.4\n2,Intercept2,3,5,0.4\n2,x,,0.7,0.1\n"}},
       "proc poolstats parms(link=logit)=p; modeleffects Intercept x; run;",
       {{"Intercept|1", -1.1}, {"Intercept|2", 1.1}, {"x", 0.6}}},
      {"class_levels_past_32_bytes", {{"p.csv", longLevels}}, "proc poolstats parms=p; class a; modeleffects a; run;",
       {{"a|" + longP, 1.1}, {"a|" + longQ, 2.1}}},
      {"class_levels_of_256_bytes", {{"p.csv", fullLevels}}, "proc poolstats parms=p; class a; modeleffects a; run;",
       {{"a|" + fullP, 1.1}, {"a|" + fullQ, 2.1}}},
      {"response_values_past_32_bytes", {{"p.csv", longResponses}}, "proc poolstats parms(link=glogit)=p; modeleffects x; run;",
       {{"x|" + longP, 1.1}, {"x|" + longQ, 2.1}}},
      {"effect_names_past_32_bytes", {{"p.csv", longEffects}},
       "proc poolstats parms=p; class " + a + " " + b1 + " " + b2 + "; modeleffects " + a + "*" + b1 + " " + a + "*" + b2 + "; run;",
       {{a + "*" + b1 + "|p|u", 1.1}, {a + "*" + b2 + "|p|v", 2.1}}},
      {"numeric_class_level_parminfo",
       {{"p.csv", levelParms}, {"c.csv", prmCovb}, {"i.csv", "Parameter,Effect,a\nPrm1,Intercept,\nPrm2,a,1\nPrm3,a,2\n"}},
       "proc poolstats parms(classvar=level)=p covb=c parminfo=i; class a; modeleffects Intercept a; run;",
       {{"Intercept", 1.1}, {"a|1", 0.4}, {"a|2", 0.2}}},
      {"numeric_class_level_rowcol", {{"p.csv", levelParms}, {"c.csv", rowcolCovb}},
       "proc poolstats parms(classvar=level)=p covb(effectvar=rowcol)=c; class a; modeleffects Intercept a; run;",
       {{"Intercept", 1.1}, {"a|1", 0.4}, {"a|2", 0.2}}},
  };
  return all;
}

class ParameterRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(ParameterRows, PooledAsTheParameterTheyName) {
  const RowCase &c = GetParam();
  const RunResult r = run_case(c.id, c.files, c.program);
  SCOPED_TRACE(r.log);
  const json *first = first_step(r);
  ASSERT_NE(first, nullptr) << "no step in the JSON output; exit status " << r.exitStatus;
  const json &step = *first;
  EXPECT_EQ(step["returnCode"], 0);
  const json *table = nullptr;
  for (const json &t : step["tables"])
    if (t["name"] == "ParameterEstimates") table = &t;
  ASSERT_NE(table, nullptr) << "no ParameterEstimates table";
  const json &rows = (*table)["rows"];
  ASSERT_EQ(rows.size(), c.estimates.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(row_label(*table, rows[i]), c.estimates[i].first) << "row " << i;
    const json *estimate = cell(*table, rows[i], "Estimate");
    ASSERT_TRUE(estimate && estimate->is_number()) << "row " << i;
    expect_close(estimate->get<double>(), c.estimates[i].second, 1e-12, "row " + std::to_string(i));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ParameterRows, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.id); });

// COVB= rows are found by name in whatever order they come: rows of an
// imputation out of the parameters' order, a row naming no parameter and one
// whose name is a prefix of a parameter's give the tables the ordered rows give.
TEST(CovbRows, FoundByNameInAnyOrder) {
  const std::string parms = "_Imputation_,Parameter,Estimate,StdErr\n"
                            "1,x,1,0.5\n1,xy,2,0.4\n1,z,3,0.3\n2,x,1.2,0.5\n2,xy,2.3,0.4\n2,z,2.9,0.3\n";
  const std::string head = "_Imputation_,Parameter,x,xy,z\n";
  const std::string x1 = "1,x,0.25,0.01,0.02\n", xy1 = "1,xy,0.01,0.16,0.03\n", z1 = "1,z,0.02,0.03,0.09\n";
  const std::string x2 = "2,x,0.26,0.02,0.01\n", xy2 = "2,xy,0.02,0.17,0.04\n", z2 = "2,z,0.01,0.04,0.08\n";
  const std::string program = "proc poolstats parms=p covb=c tcov mult; modeleffects x xy z; run;";
  const RunResult ordered = run_case("covb_ordered", {{"p.csv", parms}, {"c.csv", head + x1 + xy1 + z1 + x2 + xy2 + z2}}, program);
  const RunResult shuffled =
      run_case("covb_shuffled",
               {{"p.csv", parms}, {"c.csv", head + z1 + x1 + "1,w,9,9,9\n" + xy1 + xy2 + "2,y,9,9,9\n" + x2 + z2}}, program);
  const json *a = first_step(ordered);
  const json *b = first_step(shuffled);
  ASSERT_TRUE(a && b) << ordered.log << shuffled.log;
  EXPECT_EQ((*a)["returnCode"], 0) << ordered.log;
  EXPECT_EQ((*a)["tables"], (*b)["tables"]) << shuffled.log;
}

}  // namespace
}  // namespace kav::e2e
