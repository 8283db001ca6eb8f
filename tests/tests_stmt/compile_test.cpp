// TEST statement compilation: token streams to the rows of L and c, the
// default labels, and the messages that drop one statement (300) or all of
// them (301 to 306).
#include <gtest/gtest.h>

#include "tests/support/case_name.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "module/procedure.hpp"
#include "tests/support/fake_host.hpp"
#include "tests/tests_stmt/statements.hpp"

namespace kav {
namespace {

using testing::coefficient_list;
using testing::constant;
using testing::kEnd;
using testing::kEquals;
using testing::kMinus;
using testing::kNothing;
using testing::StatementList;
using testing::term;
using testing::TestStatement;

// A plain model a, b, c with covariance matrices: TESTs stay in force.
void plain_abc(ProcState &s, const StatementList &list) {
  // The list order fixes the coefficient columns: a is column 0, b is column 1, c is column 2, and
  // the expected rows in these tests rely on it.
  testing::plain_model(s, {"a", "b", "c"});
  // These two settings are defaults for a model that accepts TESTs. UnsupportedInput overwrites
  // them after this call, so a test that wants other values must set them later, not before.
  s.covAvailable = 1;
  s.parmsKind = kParmsCovb;
  // The state reads the statements through what head() returns, so each test keeps its list as a
  // named local that outlives the call to compile_tests.
  s.stmtList = list.head();
}

// One written statement with the rows expected from it. Each inner vector of L holds three
// coefficients in the order a, b, c, and c holds one constant per row. Terms are gathered on the
// left and constants on the right, so 2*a + 3 = b is stored as 2a - b = -3. The text also feeds
// the test name.
struct RowsCase {
  const char *text;                // the statement as a user writes it
  std::vector<testing::Token> tokens;
  std::vector<std::vector<double>> L;
  std::vector<double> c;
  int warning = 0;                 // the one message the statement gives, 0 for none
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const RowsCase &c, std::ostream *out) { *out << c.text; }

class CompiledRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(CompiledRows, GiveTheseRowsAndConstants) {
  const RowsCase &t = GetParam();
  const StatementList list({TestStatement{"", t.tokens}});
  ProcState s{};
  plain_abc(s, list);
  compile_tests(s);

  // These counts are fatal checks because the code below dereferences testsHead and indexes t.L
  // and t.c by row; continuing after a mismatch could read past their ends.
  ASSERT_EQ(s.nTests, 1) << t.text;
  const TestRecord &test = *s.testsHead;
  ASSERT_EQ(test.nRows, static_cast<int32_t>(t.L.size())) << t.text;
  for (int32_t r = 0; r < test.nRows; ++r) {
    // Coefficients lie row by row with three per row, so the second row of a = b = c is at indexes
    // 3 to 5 and holds 0, 1, -1. Exact comparison works because the expected values are small
    // whole numbers.
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(test.coef[r * 3 + i], t.L[r][i]) << t.text << " row " << r;
    EXPECT_EQ(test.rhs[r], t.c[r]) << t.text << " row " << r;
  }
  const auto &messages = testing::recorder().messages;
  if (t.warning == 0) {
    EXPECT_TRUE(messages.empty()) << t.text;
  } else {
    // Must stop the test when the count is wrong, since messages[0] is read next. A warning here
    // does not cost the statement its rows, which were already checked above.
    ASSERT_EQ(messages.size(), 1u) << t.text;
    EXPECT_EQ(messages[0].number, t.warning) << t.text;
    EXPECT_EQ(s.stepRc, KAV_RC_WARNING) << t.text;
  }
}

// A chain of n sides gives n - 1 rows, each one side minus the next. In a = 2*b + 1 = c - 2 the
// first row is a - 2b = 1 and the second is 2b - c = -2 - 1 = -3. An expression without an equals
// sign is tested against zero, and a comma starts a new row. A repeated term adds up, so a + a has
// coefficient 2.
INSTANTIATE_TEST_SUITE_P(
    Equations, CompiledRows,
    ::testing::Values(
        RowsCase{"a = b = c", {term("a"), kEquals, term("b"), kEquals, term("c"), kEnd}, {{1, -1, 0}, {0, 1, -1}}, {0, 0}},
        RowsCase{"a, b", {term("a"), kEnd, term("b"), kEnd}, {{1, 0, 0}, {0, 1, 0}}, {0, 0}},
        RowsCase{"2*a + 3 = b", {term("a", 2), constant(3), kEquals, term("b"), kEnd}, {{2, -1, 0}}, {-3}},
        RowsCase{"-a - 4 = 0", {kMinus, term("a"), kMinus, constant(4), kEquals, constant(0), kEnd}, {{-1, 0, 0}}, {4}},
        RowsCase{"a = 2*b + 1 = c - 2",
                 {term("a"), kEquals, term("b", 2), constant(1), kEquals, term("c"), kMinus, constant(2), kEnd},
                 {{1, -2, 0}, {0, 2, -1}},
                 {1, -3}},
        RowsCase{"a - b = -(c) + 1, c", {term("a"), kMinus, term("b"), kEquals, kMinus, term("c"), constant(1), kEnd,
                                        term("c"), kEnd},
                 {{1, -1, 1}, {0, 0, 1}},
                 {1, 0}},
        RowsCase{"a + a = 1 (terms add up)", {term("a"), term("a"), kEquals, constant(1), kEnd}, {{2, 0, 0}}, {1}},
        RowsCase{"a {5 6} = 1 (a coefficient list is passed over, with one warning)",
                 {term("a"), coefficient_list(5), coefficient_list(6), kNothing, kEquals, constant(1), kEnd},
                 {{1, 0, 0}},
                 {1},
                 383}),
    [](const auto &info) { return ::kav::testing::case_name(info.param.text); });

// EXPECT_EQ treats -0.0 and 0.0 as equal, so the table above cannot tell them apart. Moving a
// constant across the equals sign can negate a zero, and only the sign bit shows it.
TEST(CompileTests, ZeroConstantIsPositiveZero) {
  const StatementList list({TestStatement{"", {term("a"), kEquals, term("b"), kEnd}}});
  ProcState s{};
  plain_abc(s, list);
  compile_tests(s);
  EXPECT_FALSE(std::signbit(s.testsHead->rhs[0]));
}

TEST(CompileTests, UnknownNameDropsOnlyItsStatementAndOrdinalsCountEveryStatement) {
  // The middle statement is wrong in its first row only, yet its valid rows b and c must go as
  // well. It has three rows, more than its neighbours, so that any trace of it would show in
  // maxTestRows.
  const StatementList list({TestStatement{"one", {term("a"), kEquals, constant(1), kEnd}},
                            TestStatement{"", {term("zz"), kEquals, constant(0), kEnd, term("b"), kEnd, term("c"), kEnd}},
                            TestStatement{"", {term("b"), kEquals, constant(0), kEnd}}});
  ProcState s{};
  plain_abc(s, list);
  compile_tests(s);

  const auto &messages = testing::recorder().messages;
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].number, 300);
  // The inserts are the unknown name and the statement's label, here its ordinal because it was
  // written without one.
  EXPECT_EQ(messages[0].inserts, (std::vector<std::string>{"zz", "2"}));
  EXPECT_EQ(s.stepRc, KAV_RC_WARNING);
  ASSERT_EQ(s.nTests, 2);
  EXPECT_EQ(std::string(s.testsHead->labelText, s.testsHead->labelLen), "one");
  // The third statement keeps the label 3 although only two survive: the ordinal is its position
  // as written, not its position in the list of compiled tests.
  EXPECT_EQ(std::string(s.testsTail->labelText, s.testsTail->labelLen), "3");
  EXPECT_EQ(s.testsHead->next, s.testsTail);
  EXPECT_EQ(s.testsTail->next, nullptr);
  EXPECT_EQ(s.maxTestRows, 1);  // the dropped statement had three rows
  // Eight is the length of TestPrm1, the longest row label needed when no kept statement has more
  // than one row.
  EXPECT_EQ(s.testRowLabelWidth, 8);
  EXPECT_EQ(std::string(s.testPrmNames[0].text, s.testPrmNames[0].length), "TestPrm1");
}

TEST(CompileTests, RowLabelsAndTheirWidthFollowTheLargestStatement) {
  std::vector<testing::Token> tokens;
  // Row i gets the coefficient i + 1 on a, so a row that lands in the wrong place is visible by
  // its value; the last one, at index 99 * 3, must be 100.
  for (int i = 0; i < 100; ++i) tokens.insert(tokens.end(), {term("a", i + 1), kEnd});
  const StatementList list({TestStatement{"many", tokens}});
  ProcState s{};
  plain_abc(s, list);
  compile_tests(s);

  ASSERT_EQ(s.maxTestRows, 100);
  // The width follows the longest label, and TestPrm100 has ten characters. The names checked
  // below sit on either side of the step from one digit to two, and at the end.
  EXPECT_EQ(s.testRowLabelWidth, 10);
  EXPECT_EQ(std::string(s.testPrmNames[8].text, s.testPrmNames[8].length), "TestPrm9");
  EXPECT_EQ(std::string(s.testPrmNames[9].text, s.testPrmNames[9].length), "TestPrm10");
  EXPECT_EQ(std::string(s.testPrmNames[99].text, s.testPrmNames[99].length), "TestPrm100");
  EXPECT_EQ(s.testsHead->coef[99 * 3], 100);
  EXPECT_EQ(s.testParmLabelWidth, 4);
}

TEST(CompileTests, StatementOptionsComeFromTheTestFlags) {
  TestStatement t{"x", {term("a"), kEnd}};
  // The options are spread over two flag bytes. WCOV is left unset so that the test also shows a
  // neighbouring option staying off.
  t.flags[0] = KAV_TEST0_BCOV;
  t.flags[1] = KAV_TEST1_TCOV | KAV_TEST1_MULT;
  const StatementList list({t});
  ProcState s{};
  plain_abc(s, list);
  compile_tests(s);
  const TestRecord &r = *s.testsHead;
  EXPECT_EQ(r.wcov, 0);
  EXPECT_EQ(r.bcov, 1);
  EXPECT_EQ(r.tcov, 1);
  EXPECT_EQ(r.mult, 1);
}

// Settings that rule out TEST statements, with the message they give. The fields are plain
// integers filled by position, so two swapped values still compile; keep the order of this list in
// mind when adding a case.
struct UnsupportedCase {
  const char *what;
  int32_t covAvailable, parmsKind, dataKind, nClassVars, nEffects, linkKind;
  int32_t message;
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const UnsupportedCase &c, std::ostream *out) { *out << c.what; }

class UnsupportedInput : public ::testing::TestWithParam<UnsupportedCase> {};

// Two valid statements are given so that a message per statement would show up as a count of two.
TEST_P(UnsupportedInput, DropsEveryTestWithOneWarning) {
  const UnsupportedCase &c = GetParam();
  const StatementList list({TestStatement{"t1", {term("a"), kEnd}}, TestStatement{"t2", {term("b"), kEnd}}});
  ProcState s{};
  plain_abc(s, list);
  // These assignments must come after plain_abc, which sets covAvailable and parmsKind itself.
  s.covAvailable = c.covAvailable;
  s.parmsKind = static_cast<ParmsKind>(c.parmsKind);
  s.dataKind = static_cast<DataKind>(c.dataKind);
  s.nClassVars = c.nClassVars;
  s.nEffects = c.nEffects;
  s.linkKind = static_cast<LinkKind>(c.linkKind);
  compile_tests(s);

  const auto &messages = testing::recorder().messages;
  ASSERT_EQ(messages.size(), 1u) << c.what;
  EXPECT_EQ(messages[0].number, c.message) << c.what;
  EXPECT_TRUE(messages[0].inserts.empty()) << c.what;
  EXPECT_EQ(s.nTests, 0) << c.what;
  EXPECT_EQ(s.stepRc, KAV_RC_WARNING) << c.what;
}

// The cases also fix which condition wins. One CLASS variable with one effect gives 303, while 304
// needs two effects and no CLASS variable. The last case has both a CLASS variable and no
// covariances, and 301 comes out rather than 303.
INSTANTIATE_TEST_SUITE_P(
    Messages, UnsupportedInput,
    ::testing::Values(UnsupportedCase{"PARMS= alone", 0, 1, 0, 0, 0, 0, 301},
                      UnsupportedCase{"estimates with STDERR", 0, 0, 4, 0, 0, 0, 302},
                      UnsupportedCase{"CLASS variables", 1, 3, 0, 1, 1, 0, 303},
                      UnsupportedCase{"model effects", 1, 3, 0, 0, 2, 0, 304},
                      UnsupportedCase{"LINK=GLOGIT", 1, 3, 0, 0, 1, 2, 305},
                      UnsupportedCase{"LINK=LOGIT", 1, 3, 0, 0, 1, 1, 306},
                      UnsupportedCase{"no covariances outrank CLASS", 0, 1, 0, 1, 1, 0, 301}),
    [](const auto &info) { return ::kav::testing::case_name(info.param.what); });

// With covAvailable at 0 the cases above warn, but a step without TEST statements has nothing to
// drop and must stay silent.
TEST(CompileTests, NoTestStatementNoMessage) {
  const StatementList list({});
  ProcState s{};
  plain_abc(s, list);
  s.covAvailable = 0;
  compile_tests(s);
  EXPECT_EQ(s.nTests, 0);
  EXPECT_TRUE(testing::recorder().messages.empty());
}

}  // namespace
}  // namespace kav
