// Every failure of the effect handling: message, insertions and effect
// (warning, BY group skipped, or step ended with its code).
#include <gtest/gtest.h>

#include <functional>

#include "tests/effects/model_fixture.hpp"

namespace kav::testing {
namespace {

// Provokes each failure on a small in-memory model and compares the last message, its insertions
// and the resulting code. A step that ends arrives as a StepEnded exception carrying the code;
// otherwise the code is read from stepRc. The table runs its cases through run_case, while the
// separate tests below it cover failures that need another model, and the last test checks input
// that must pass without a message.
const double M = kav::missing_value();
const std::vector<std::string> kParms = {"_Imputation_", "Effect", "a", "Estimate", "StdErr"};

struct Outcome {
  int32_t message;
  std::vector<std::string> inserts;
  int32_t rc;        // stepRc afterwards, or the end code when ended
  bool ended;        // the step ended
};

struct Case {
  const char *what;
  std::function<void(Model &)> run;
  Outcome want;
};

// Hands the result back through got because the ASSERT below returns from its function, which must
// therefore be void. The caller goes on after such a return, so got is filled with defined values
// first.
void run_case(const Case &c, std::unique_ptr<Model> &m, Outcome &got) {
  got = {0, {}, 0, false};
  try {
    c.run(*m);
    got.rc = m->s.stepRc;
  } catch (const StepEnded &e) {
    got.ended = true;
    got.rc = e.code;
  }
  ASSERT_FALSE(m->host.messages.empty()) << c.what;
  // Only the last message is compared; a case may log others before it.
  got.message = m->host.messages.back().number;
  got.inserts = m->host.messages.back().inserts;
}

std::unique_ptr<Model> two_level_model(int32_t mode = 0, int32_t link = 0) {
  auto m = std::make_unique<Model>(std::vector<ClassVar>{{"a"}}, "Intercept a", mode, link);
  return m;
}

// Two imputations of the model Intercept a with levels p and q.
void fill_parms(Model &m, double estimateQ2 = 1.0) {
  m.columns(kParms);
  for (double imp : {1.0, 2.0}) {
    m.row({imp, "Intercept", "", 1.0, 0.5});
    // An estimate of 0 with a missing standard error is how a reference level appears in the rows.
    m.row({imp, "a", "p", 0.0, M});
    m.row({imp, "a", "q", imp == 2.0 ? estimateQ2 : 1.0, 0.5});
  }
}

TEST(EffectMessages, Table) {
  const Case cases[] = {
      {"307: a CLASS variable outside the model is dropped with a warning",
       [](Model &) {}, {307, {"z"}, 4, false}},
      {"311: CLASSVAR=LEVEL, a continuous effect without rows in imputation 1",
       [](Model &m) {
         // Intercept has no row here, and with positional level columns that is an error for a
         // continuous effect.
         m.columns({"_Imputation_", "Effect", "Level1", "Estimate", "StdErr"});
         m.row({1.0, "a", "p", 0.0, 1.0});
         m.prepare();
       }, {311, {"Intercept"}, 1008, true}},
      {"313: no row of imputation 1",
       [](Model &m) {
         m.columns(kParms);
         m.row({2.0, "a", "p", 0.0, 1.0});
         m.prepare();
       }, {313, {"PARMS="}, 1008, true}},
      {"314: a CLASS variable without a level in imputation 1",
       [](Model &m) {
         m.columns(kParms);
         // The blank value of a on an intercept row is not a level, so a ends up with none.
         m.row({1.0, "Intercept", "", 0.0, 1.0});
         m.prepare();
       }, {314, {"a"}, 1008, true}},
      {"354: an estimate missing in imputation 2 names the effect",
       [](Model &m) {
         fill_parms(m, M);
         m.prepare();
         read_parms_effects(m.s);
       }, {354, {"Estimate", "a", "2", "PARMS="}, 108, false}},
      {"352: a negative standard error",
       [](Model &m) {
         fill_parms(m);
         // Each imputation has three rows, so index 5 is level q of imputation 2, and column 4 is
         // StdErr. The change has to precede the reading.
         m.parms.rows[5][4] = -1.0;
         m.prepare();
         read_parms_effects(m.s);
       }, {352, {"StdErr", "a", "2", "PARMS="}, 108, false}},
      {"334: the BY group is missing from COVB=",
       [](Model &m) {
         fill_parms(m);
         m.prepare();
         FakeDataSet cov;
         // This answer of the fake makes map_rowcol find no matching BY group.
         cov.byMatch = 1;
         m.s.covData = handle(cov);
         map_rowcol(m.s);
       }, {334, {}, 1008, true}},
  };
  for (const Case &c : cases) {
    // The number at the start of the description selects the model, so rewording that prefix
    // changes what the case runs: 311 needs positional level columns.
    auto m = two_level_model(std::string(c.what).rfind("311", 0) == 0 ? 1 : 0);
    if (std::string(c.what).rfind("307", 0) == 0) {
      // Here the constructor itself logs the warning, as z is in no effect; the case's run
      // function does nothing.
      m = std::make_unique<Model>(std::vector<ClassVar>{{"a"}, {"z"}}, "a");
    }
    Outcome got;
    run_case(c, m, got);
    EXPECT_EQ(got.message, c.want.message) << c.what;
    EXPECT_EQ(got.inserts, c.want.inserts) << c.what;
    EXPECT_EQ(got.rc, c.want.rc) << c.what;
    EXPECT_EQ(got.ended, c.want.ended) << c.what;
  }
}

TEST(EffectMessages, ResponseValueNotALevelEndsTheStep) {
  Model m({}, "Intercept x", 0, 1);
  m.columns({"_Imputation_", "Effect", "ClassVal0", "Estimate", "StdErr"});
  m.row({1.0, "Intercept", "1", 0.0, 1.0});
  m.row({1.0, "x", "", 0.0, 1.0});
  m.row({2.0, "Intercept", "3", 0.0, 1.0});
  // Stays outside the try block because it must succeed: levels come from imputation 1 alone, so
  // the value 3 is met only when all rows are read.
  m.prepare();
  try {
    read_parms_effects(m.s);
    FAIL() << "the step should end";
  } catch (const StepEnded &e) {
    EXPECT_EQ(e.code, 1008);
  }
  EXPECT_EQ(m.host.messages.back().number, 368);
  EXPECT_EQ(m.host.messages.back().inserts, std::vector<std::string>{"3"});
}

// Without rows of imputation 1 there are no response levels: the step must
// end before a group of zero parameters reaches pooling and output.
TEST(EffectMessages, ResponseLevelsWithoutImputationOneEndTheStep) {
  for (int32_t link : {1, 2}) {
    Model m({}, "Intercept x", 0, link);
    m.columns({"_Imputation_", "Effect", "Response", "Estimate", "StdErr"});
    m.row({2.0, "Intercept", "A", 0.0, 1.0});
    m.row({2.0, "x", "A", 0.0, 1.0});
    try {
      m.prepare();
      // Unlike FAIL, this does not return, so the second link kind is still tried.
      ADD_FAILURE() << "LINK kind " << link << ": the step should end";
    } catch (const StepEnded &e) {
      EXPECT_EQ(e.code, 1008) << link;
    }
    ASSERT_FALSE(m.host.messages.empty()) << link;
    EXPECT_EQ(m.host.messages.back().number, 313) << link;
    EXPECT_EQ(m.host.messages.back().inserts, std::vector<std::string>{"PARMS="}) << link;
  }
}

TEST(EffectMessages, ModelsTheParameterTableCannotCarry) {
  // The variable x is not in CLASS, and a continuous variable cannot be nested in. The check needs
  // the effect records only, so no columns or rows are set up.
  Model m({{"a"}}, "a a(x)");
  try {
    check_effect_model(m.s);
    FAIL() << "the step should end";
  } catch (const StepEnded &e) {
    EXPECT_EQ(e.code, 1008);
  }
  ASSERT_EQ(m.host.messages.size(), 1u);
  EXPECT_EQ(m.host.messages[0].number, 321);
  EXPECT_EQ(m.host.messages[0].inserts, std::vector<std::string>{"x"});
}

TEST(EffectReader, ReferenceLevelsAndForeignRowsAreOrdinaryInput) {
  Model m({{"a"}}, "Intercept a");
  fill_parms(m);
  m.row({2.0, "b", "p", 9.0, 9.0});  // an effect outside the model: ignored
  m.prepare();
  ASSERT_EQ(read_parms_effects(m.s), 0);
  EXPECT_TRUE(m.host.messages.empty());
  ASSERT_EQ(m.s.nImp, 2);
  const ImputationResult *second = m.s.impList->next;
  // Index 0 is Intercept, 1 is level p and 2 is level q.
  EXPECT_EQ(second->est[1], 0.0);
  EXPECT_TRUE(is_missing(second->var[1])) << "a reference level keeps its missing variance";
  // The standard error 0.5 is stored squared.
  EXPECT_DOUBLE_EQ(second->var[2], 0.25);
}

}  // namespace
}  // namespace kav::testing
