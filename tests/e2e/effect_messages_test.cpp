// The messages of effect models through the poolstats command: effects
// refused at set-up, effects and levels not found in imputation 1, PARMINFO=
// mappings that leave a parameter without a covariance column, and the
// between-variance warning of an effect.  Each case checks the message with
// its insertions, the step's return code, and what became of the tables.
#include "poolstats_run.hpp"

namespace kav::e2e {
namespace {

enum class Effect { Kept, GroupSkipped, StepEnded };

struct File {
  const char *name;
  std::string text;
};

struct EffectMessageCase {
  const char *id;
  std::vector<File> files;
  const char *program;
  int number;                        // the message expected
  std::vector<std::string> inserts;  // texts the message must show
  int returnCode;
  Effect effect;
};

// Intercept and a CLASS variable a (levels p, q), two imputations; the level q
// of a has the same estimate in both.
constexpr const char *kClassParms =
    "_Imputation_,Effect,a,Estimate,StdErr\n"
    "1,Intercept,,1.0,0.5\n1,a,p,0.3,0.2\n1,a,q,0.1,0.2\n"
    "2,Intercept,,1.2,0.5\n2,a,p,0.4,0.2\n2,a,q,0.1,0.2\n";

// Their covariance matrices with Prm columns: Prm1 Intercept, Prm2 a p, Prm3 a q.
constexpr const char *kPrmCovb =
    "_Imputation_,Parameter,Prm1,Prm2,Prm3\n"
    "1,Prm1,0.25,0.01,0.01\n1,Prm2,0.01,0.04,0.01\n1,Prm3,0.01,0.01,0.04\n"
    "2,Prm1,0.25,0.01,0.01\n2,Prm2,0.01,0.04,0.01\n2,Prm3,0.01,0.01,0.04\n";

std::string parminfo(const char *rows) { return std::string("Parameter,Effect,a\n") + rows; }

constexpr const char *kPrmProgram =
    "proc poolstats parms=p covb=c parminfo=i; class a; modeleffects Intercept a; run;";

const std::vector<EffectMessageCase> &cases() {
  static const std::vector<EffectMessageCase> all = {
      {"link_with_var", {{"p.csv", "_Imputation_,Parameter,Response,Estimate,StdErr\n1,x,A,1,1\n"}},
       "proc poolstats parms(link=glogit)=p; var x; run;", 320, {"LINK=", "VAR"}, 1008, Effect::StepEnded},
      {"continuous_nested", {{"p.csv", kClassParms}},
       "proc poolstats parms=p; class a; modeleffects a a(x); run;", 321, {"x"}, 1008, Effect::StepEnded},
      {"crossed_effect_not_met",
       {{"p.csv", "_Imputation_,Effect,Level1,Level2,Estimate,StdErr\n1,a,p,,1,0.5\n1,b,u,,1,0.5\n"
                  "2,a,p,,1,0.5\n2,b,u,,1,0.5\n"}},
       "proc poolstats parms(classvar=level)=p; class a b; modeleffects a b a*b; run;", 312, {"a*b"}, 1008,
       Effect::StepEnded},
      {"parminfo_unknown_column", {{"p.csv", kClassParms}, {"c.csv", kPrmCovb},
        {"i.csv", parminfo("Prm1,Intercept,\nPrm2,a,p\nPrm3,a,q\nPrm7,a,q\n")}},
       kPrmProgram, 342, {"Prm7"}, 108, Effect::GroupSkipped},
      {"parminfo_single_parameter_unmapped", {{"p.csv", kClassParms}, {"c.csv", kPrmCovb},
        {"i.csv", parminfo("Prm2,a,p\nPrm3,a,q\n")}},
       kPrmProgram, 343, {"Intercept"}, 108, Effect::GroupSkipped},
      {"parminfo_level_unmapped", {{"p.csv", kClassParms}, {"c.csv", kPrmCovb},
        {"i.csv", parminfo("Prm1,Intercept,\nPrm2,a,p\n")}},
       kPrmProgram, 344, {"a"}, 108, Effect::GroupSkipped},
      {"effect_between_zero", {{"p.csv", kClassParms}},
       "proc poolstats parms=p; class a; modeleffects Intercept a; run;", 366, {"a"}, 4, Effect::Kept},
  };
  return all;
}

class EffectMessages : public ::testing::TestWithParam<EffectMessageCase> {};

TEST_P(EffectMessages, IssuedWithInsertsReturnCodeAndEffect) {
  const EffectMessageCase &c = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("kav_effmsg_" + std::string(c.id) + "_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const File &f : c.files) std::ofstream(dir / f.name) << f.text;
  std::ofstream(dir / "program.kav") << c.program << "\n";
  const RunResult r = run_poolstats(dir, "program.kav");
  fs::remove_all(dir);
  SCOPED_TRACE(r.log);
  ASSERT_TRUE(r.output.is_object() && r.output.contains("steps")) << "no JSON output";
  const json &step = r.output["steps"][0];
  const json *message = nullptr;
  for (const json &m : step["messages"])
    if (m["set"] == 661 && m["number"] == c.number) message = &m;
  ASSERT_NE(message, nullptr) << "message " << c.number << " not issued";
  const std::string text = (*message)["text"];
  for (const std::string &insert : c.inserts) EXPECT_NE(text.find(insert), std::string::npos) << text;
  EXPECT_EQ(step["returnCode"], c.returnCode);
  bool pooled = false;
  for (const json &t : step["tables"]) pooled = pooled || t["name"] == "VarianceInfo";
  EXPECT_EQ(pooled, c.effect == Effect::Kept);
  EXPECT_EQ((*message)["severity"], c.effect == Effect::StepEnded ? "ERROR" : "WARNING");
}

INSTANTIATE_TEST_SUITE_P(Table, EffectMessages, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.id); });

}  // namespace
}  // namespace kav::e2e
