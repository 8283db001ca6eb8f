// Input variables that are read as numbers must be numeric.  A character
// column (one text value such as "n/a" is enough to make the whole column
// character) would otherwise hand its text bytes to the procedure as a
// double; instead the step ends at set-up with message 295, naming the
// variable and the option its data set came from, and writes no table.
//
// Each case breaks one numeric column of an input that runs cleanly as it
// stands (the first case shows the clean run).
#include <string>
#include <vector>

#include "tests/e2e/poolstats_run.hpp"

namespace kav::e2e {
namespace {

struct CharacterCase {
  const char *id;
  std::vector<File> files;
  const char *program;
  const char *variable;  // the character variable the message must name; "" for a clean run
  const char *option;    // the option or statement it must name
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const CharacterCase &c, std::ostream *out) { *out << c.id; }

constexpr const char *kTypeEst =
    "_Imputation_,_TYPE_,_NAME_,a,b\n"
    "1,PARMS,,1.0,2.0\n1,COV,a,0.25,0.01\n1,COV,b,0.01,0.16\n"
    "2,PARMS,,1.2,2.1\n2,COV,a,0.26,0.02\n2,COV,b,0.02,0.17\n";
constexpr const char *kTypeEstText =
    "_Imputation_,_TYPE_,_NAME_,a,b\n"
    "1,PARMS,,1.0,2.0\n1,COV,a,0.25,0.01\n1,COV,b,0.01,0.16\n"
    "n/a,PARMS,,1.2,2.1\nn/a,COV,a,0.26,0.02\nn/a,COV,b,0.02,0.17\n";
constexpr const char *kTypeEstTextB =
    "_Imputation_,_TYPE_,_NAME_,a,b\n"
    "1,PARMS,,1.0,2.0\n1,COV,a,0.25,0.01\n1,COV,b,0.01,0.16\n"
    "2,PARMS,,1.2,n/a\n2,COV,a,0.26,0.02\n2,COV,b,0.02,0.17\n";
constexpr const char *kEstTextA = "_Imputation_,a,b,se_a,se_b\n1,1.0,2.0,0.5,0.4\n2,high,2.1,0.5,0.4\n";

constexpr const char *kParmsHeader = "_Imputation_,Parameter,Estimate,StdErr\n";
std::string parms(const char *rows) { return std::string(kParmsHeader) + rows; }

// Intercept and a CLASS variable a (levels p, q), with COVB= matrices in the
// Prm layout (named by PARMINFO=) and in the row-and-column layout.
constexpr const char *kClassParms =
    "_Imputation_,Effect,a,Estimate,StdErr\n"
    "1,Intercept,,1.0,0.5\n1,a,p,0.3,0.2\n1,a,q,0.1,0.2\n2,Intercept,,1.2,0.5\n2,a,p,0.4,0.2\n2,a,q,0.2,0.2\n";
std::string prm_covb(const char *second_prm2) {
  return std::string("_Imputation_,Parameter,Prm1,Prm2,Prm3\n"
                     "1,Prm1,0.25,0.01,0.01\n1,Prm2,0.01,0.04,0.01\n1,Prm3,0.01,0.01,0.04\n"
                     "2,Prm1,0.25,0.01,0.01\n2,Prm2,0.01,") +
         second_prm2 + ",0.01\n2,Prm3,0.01,0.01,0.04\n";
}
constexpr const char *kParmInfo = "Parameter,Effect,a\nPrm1,Intercept,\nPrm2,a,p\nPrm3,a,q\n";
constexpr const char *kParmInfoTextImp =
    "_Imputation_,Parameter,Effect,a\nall,Prm1,Intercept,\nall,Prm2,a,p\nall,Prm3,a,q\n";
constexpr const char *kPrmProgram = "proc poolstats parms=p covb=c parminfo=i; class a; modeleffects Intercept a; run;";
std::string rowcol_covb(const char *last_row) {
  return std::string("_Imputation_,Row,Effect,a,Col1,Col2,Col3\n"
                     "1,1,Intercept,,0.25,0.01,0.01\n1,2,a,p,0.01,0.04,0.01\n1,3,a,q,0.01,0.01,0.04\n"
                     "2,1,Intercept,,0.25,0.01,0.01\n2,2,a,p,0.01,0.04,0.01\n2,") +
         last_row + ",a,q,0.01,0.01,0.04\n";
}
constexpr const char *kRowColProgram =
    "proc poolstats parms=p covb(effectvar=rowcol)=c; class a; modeleffects Intercept a; run;";

const std::vector<CharacterCase> &cases() {
  static const std::vector<CharacterCase> all = {
      {"clean_type_est", {{"t.csv", kTypeEst}}, "proc poolstats data=t(type=est); modeleffects a b; run;", "", ""},
      {"data_imputation", {{"t.csv", kTypeEstText}}, "proc poolstats data=t(type=est); modeleffects a b; run;", "_Imputation_", "DATA="},
      {"data_model_variable", {{"t.csv", kTypeEstTextB}}, "proc poolstats data=t(type=est); modeleffects a b; run;", "b", "DATA="},
      {"estimates_model_variable", {{"e.csv", kEstTextA}}, "proc poolstats data=e; modeleffects a b; stderr se_a se_b; run;", "a", "DATA="},
      {"parms_imputation", {{"p.csv", parms("1,a,1.0,0.5\n1,b,2.0,0.4\ntwo,a,1.2,0.5\ntwo,b,2.1,0.4\n")}},
       "proc poolstats parms=p; modeleffects a b; run;", "_Imputation_", "PARMS="},
      {"parms_estimate", {{"p.csv", parms("1,a,1.0,0.5\n1,b,2.0,0.4\n2,a,none,0.5\n2,b,2.1,0.4\n")}},
       "proc poolstats parms=p; modeleffects a b; run;", "Estimate", "PARMS="},
      {"parms_stderr", {{"p.csv", parms("1,a,1.0,0.5\n1,b,2.0,0.4\n2,a,1.2,n/a\n2,b,2.1,0.4\n")}},
       "proc poolstats parms=p; modeleffects a b; run;", "StdErr", "PARMS="},
      {"covb_column",
       {{"p.csv", parms("1,a,1.0,0.5\n1,b,2.0,0.4\n2,a,1.2,0.5\n2,b,2.1,0.4\n")},
        {"c.csv", "_Imputation_,Parameter,a,b\n1,a,0.25,0.01\n1,b,0.01,0.16\n2,a,0.25,0.02\n2,b,0.02,x\n"}},
       "proc poolstats parms=p covb=c; modeleffects a b; run;", "b", "COVB="},
      {"xpxi_imputation",
       {{"p.csv", parms("1,a,1.0,0.5\n1,b,2.0,0.4\n2,a,1.2,0.5\n2,b,2.1,0.4\n")},
        {"x.csv", "_Imputation_,Parameter,a,b\nI,a,2,0.1\nI,b,0.1,3\nII,a,2,0.1\nII,b,0.1,3\n"}},
       "proc poolstats parms=p xpxi=x; modeleffects a b; run;", "_Imputation_", "XPXI="},
      {"prm_column", {{"p.csv", kClassParms}, {"c.csv", prm_covb("tiny")}, {"i.csv", kParmInfo}}, kPrmProgram, "Prm2", "COVB="},
      {"parminfo_imputation", {{"p.csv", kClassParms}, {"c.csv", prm_covb("0.04")}, {"i.csv", kParmInfoTextImp}}, kPrmProgram,
       "_Imputation_", "PARMINFO="},
      {"rowcol_row", {{"p.csv", kClassParms}, {"c.csv", rowcol_covb("three")}}, kRowColProgram, "Row", "COVB="},
      {"effect_covb_column",
       {{"p.csv", kClassParms},
        {"c.csv", "_Imputation_,Parameter,Intercept,ap,aq\n1,Intercept,0.25,0.01,0.01\n1,ap,0.01,0.04,0.01\n"
                  "1,aq,0.01,0.01,0.04\n2,Intercept,0.25,0.01,0.01\n2,ap,0.01,0.04,0.01\n2,aq,0.01,0.01,big\n"}},
       "proc poolstats parms=p covb=c; class a; modeleffects Intercept a; run;", "aq", "COVB="},
  };
  return all;
}

class CharacterColumns : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(CharacterColumns, EndTheStepAtSetUpNamingVariableAndOption) {
  const CharacterCase &c = GetParam();
  const RunResult r = run_case(c.id, c.files, c.program);
  SCOPED_TRACE(r.log);
  const json *first = first_step(r);
  ASSERT_NE(first, nullptr) << "no step in the JSON output; exit status " << r.exitStatus;
  const json &step = *first;
  const json *message = find_message(step, 295);

  if (std::string(c.variable).empty()) {
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(step["returnCode"], 0);
    EXPECT_FALSE(step["tables"].empty());
    return;
  }
  ASSERT_NE(message, nullptr) << "message 295 not issued";
  const std::string text = (*message)["text"];
  EXPECT_NE(text.find(std::string(c.option) + " variable " + c.variable + " is character"), std::string::npos) << text;
  EXPECT_EQ((*message)["severity"], "ERROR");
  EXPECT_EQ(step["returnCode"], 1008);
  EXPECT_TRUE(step["tables"].empty());
}

INSTANTIATE_TEST_SUITE_P(Table, CharacterColumns, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.id); });

}  // namespace
}  // namespace kav::e2e
