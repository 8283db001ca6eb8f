// Inputs as R writes them: the intercept spelt "(Intercept)" in parameter
// texts and covariance column names pools exactly as the same files spelt
// "Intercept", in every place a parameter text or COVB= column is matched.
#include "poolstats_run.hpp"

namespace kav::e2e {
namespace {

// One program with the input files it reads. The test runs it twice, on the files as given and on
// their r_spelling copies, and id tells the two runs and any failure apart by case.
struct SpellingCase {
  const char *id;
  std::vector<File> files;  // spelt Intercept; the test also writes them as R does
  const char *program;
};

std::string r_spelling(std::string text) {
  // The replacement is 11 characters long and holds the 9-character word itself, so the search
  // must resume behind it; from the same position it would find the word again without end. In
  // "1,Intercept,1.0" the match is at 2 and the search goes on at 13, the comma.
  for (size_t at = 0; (at = text.find("Intercept", at)) != std::string::npos; at += 11) text.replace(at, 9, "(Intercept)");
  return text;
}

// The tables of the single step, without its messages.
json tables_of(const RunResult &r) {
  // A run without steps gives a null value. Two nulls compare equal, so equal tables mean
  // something only together with the exit status checks.
  if (!r.output.is_object() || r.output["steps"].empty()) return json();
  return r.output["steps"][0]["tables"];
}

TEST(ForeignSpellings, RInterceptPoolsAsIntercept) {
  const std::string parms =
      "_Imputation_,Parameter,Estimate,StdErr\n1,Intercept,1.0,0.5\n1,x,2.0,0.4\n"
      "2,Intercept,1.3,0.55\n2,x,2.2,0.42\n3,Intercept,0.9,0.52\n3,x,1.9,0.41\n";
  // The diagonal holds the squares of the StdErr values in parms, such as 0.55 * 0.55 = 0.3025 for
  // the intercept of imputation 2. A change to one text needs the same change in the other.
  const std::string covb =
      "_Imputation_,Parameter,Intercept,x\n1,Intercept,0.25,0.01\n1,x,0.01,0.16\n"
      "2,Intercept,0.3025,0.02\n2,x,0.02,0.1764\n3,Intercept,0.2704,0.015\n3,x,0.015,0.1681\n";
  const std::string classParms =
      "_Imputation_,Effect,a,Estimate,StdErr\n1,Intercept,,1.0,0.5\n1,a,p,0.3,0.2\n1,a,q,0.1,0.2\n"
      "2,Intercept,,1.2,0.5\n2,a,p,0.4,0.2\n2,a,q,0.2,0.25\n";
  // No intercept is spelt here, so r_spelling leaves this text as it is; in the parminfo case the
  // spelling reaches the matrix only through parmInfo, which ties Prm1 to the intercept.
  const std::string prmCovb =
      "_Imputation_,Parameter,Prm1,Prm2,Prm3\n"
      "1,Prm1,0.25,0.01,0.02\n1,Prm2,0.01,0.04,0.01\n1,Prm3,0.02,0.01,0.04\n"
      "2,Prm1,0.25,0.02,0.02\n2,Prm2,0.02,0.04,0.01\n2,Prm3,0.02,0.01,0.0625\n";
  const std::string parmInfo = "Parameter,Effect,a\nPrm1,Intercept,\nPrm2,a,p\nPrm3,a,q\n";
  // The same matrices as prmCovb, with columns named by effect and level (ap is a at level p), so
  // the spelling changes both a row text and a column name.
  const std::string namedCovb =
      "_Imputation_,Parameter,Intercept,ap,aq\n"
      "1,Intercept,0.25,0.01,0.02\n1,ap,0.01,0.04,0.01\n1,aq,0.02,0.01,0.04\n"
      "2,Intercept,0.25,0.02,0.02\n2,ap,0.02,0.04,0.01\n2,aq,0.02,0.01,0.0625\n";
  // Each imputation has two intercept rows, told apart only by ClassVal0.
  const std::string logit =
      "_Imputation_,Parameter,ClassVal0,Estimate,StdErr\n1,Intercept,1,-1.0,0.3\n1,Intercept,2,0.5,0.3\n"
      "1,x,,0.8,0.2\n2,Intercept,1,-1.1,0.31\n2,Intercept,2,0.6,0.29\n2,x,,0.7,0.21\n";
  const SpellingCase cases[] = {
      {"parms", {{"p.csv", parms}}, "proc poolstats parms=p; modeleffects Intercept x; run;"},
      {"covb", {{"p.csv", parms}, {"c.csv", covb}}, "proc poolstats parms=p covb=c wcov mult; modeleffects Intercept x; run;"},
      {"xpxi", {{"p.csv", parms}, {"c.csv", covb}}, "proc poolstats parms=p xpxi=c tcov; modeleffects Intercept x; run;"},
      {"class_effects", {{"p.csv", classParms}}, "proc poolstats parms=p; class a; modeleffects Intercept a; run;"},
      {"parminfo", {{"p.csv", classParms}, {"c.csv", prmCovb}, {"i.csv", parmInfo}},
       "proc poolstats parms=p covb=c parminfo=i wcov; class a; modeleffects Intercept a; run;"},
      {"covb_effects", {{"p.csv", classParms}, {"c.csv", namedCovb}},
       "proc poolstats parms=p covb=c tcov; class a; modeleffects Intercept a; run;"},
      {"link_logit", {{"p.csv", logit}}, "proc poolstats parms(link=logit)=p; modeleffects Intercept x; run;"},
  };
  for (const SpellingCase &c : cases) {
    std::vector<File> asR;
    // File names stay the same, so one program text reads either set.
    for (const File &f : c.files) asR.push_back({f.name, r_spelling(f.text)});
    const RunResult plain = run_case(std::string("plain_") + c.id, c.files, c.program);
    const RunResult fromR = run_case(std::string("r_") + c.id, asR, c.program);
    // Without a good plain run there is nothing to compare with, so this ends the whole test,
    // while the checks below let later cases run.
    ASSERT_EQ(plain.exitStatus, 0) << c.id << ": " << plain.log;
    EXPECT_EQ(fromR.exitStatus, 0) << c.id << ": " << fromR.log;
    EXPECT_EQ(tables_of(fromR), tables_of(plain)) << c.id;
  }
}

}  // namespace
}  // namespace kav::e2e
