// Bad statements: the message says where and what was expected, the parse
// code is nonzero, and parsing goes on with the next statement.
#include <gtest/gtest.h>

#include "tests/support/case_name.hpp"

#include "parse_fixture.hpp"

namespace kav::program::testing {
namespace {

// Runs faulty step texts through Parsed and checks three results together: the code parse_step
// returns, its copy in context.parse_error, and the ERROR text FakeEnv collected. Two tables share
// one test body, the first expecting 1000 for text that does not fit the grammar, the second 1004
// for text that reads well but cannot be carried out. Tests that need a special environment build
// an empty Parsed, change env and only then call run, because run parses at once. The last test
// compares the parser's keyword numbers with the module's descriptor and parses nothing.
struct ErrorCase {
  const char *text;
  int16_t code;
  const char *message;  // a part of the logged ERROR
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const ErrorCase &c, std::ostream *out) { *out << c.text; }

// Googletest registers the tables as Syntax/BadStatements and Meaning/BadStatements, which is why
// the plain TESTs below can use the same suite name.
class BadStatements : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BadStatements, AreReportedWithWhatWasExpected) {
  Parsed p(GetParam().text);
  EXPECT_EQ(p.code, GetParam().code);
  EXPECT_EQ(p.context.parse_error, GetParam().code);
  // A failed parse leaves no statement list, even where the PROC statement before the bad one was
  // good. Parsed::options() goes through this pointer, so it must not be called after an error.
  EXPECT_EQ(p.context.statements, nullptr);
  EXPECT_NE(p.env.errors().find(GetParam().message), std::string::npos) << p.env.errors();
}

// Columns count from 1: in the first row "proc poolstats " takes 15, "theta0=" runs to 22, the
// parenthesis is 23 and the semicolon is 27. The overlong name has 33 characters, one above the
// limit. Test names are made from the messages, and googletest refuses duplicates, so a new row
// needs a message that gives a different name.
INSTANTIATE_TEST_SUITE_P(
    Syntax, BadStatements,
    ::testing::Values(
        ErrorCase{"proc poolstats theta0=(1 2;", 1000, "line 1 column 27: ')' expected (to close '(' at line 1), found ';'"},
        ErrorCase{"proc poolstats data=est;\nvar x1;\n  test a = ;", 1000, "line 3 column 12: a parameter name or a number expected"},
        ErrorCase{"proc poolstats foo=1;", 1000, "a POOLSTATS option (DATA=,"},
        ErrorCase{"proc poolstats data=est; frob x;", 1000, "'frob' is not one"},
        ErrorCase{"proc poolstats data=est; lbl: var x;", 1000, "TEST after the statement label expected"},
        ErrorCase{"proc poolstats parms(link=probit)=est;", 1000, "NONE, LOGIT, GLOGIT or MLOGIT expected"},
        ErrorCase{"proc poolstats covb(effectvar=rowcol=x;", 1000, "')' expected (to close '('"},
        ErrorCase{"proc poolstats data=est; test a{ } = 0;", 1000, "a number expected"},
        ErrorCase{"proc poolstats data=est; test a / foo;", 1000, "a TEST option (WCOV, BCOV, TCOV or MULT) expected"},
        ErrorCase{"proc poolstats data=est; modeleffects a(b)*c;", 1000, "';' or a further item expected"},
        ErrorCase{"proc poolstats data=est; var x1", 1000, "';' at the end of the statement expected"},
        ErrorCase{"proc poolstats theta0='31feb2020'd;", 1000, "invalid date constant '31feb2020'd"},
        ErrorCase{"proc poolstats data=est; /* open", 1000, "comment not closed"},
        ErrorCase{"proc poolstats data=est; var abcdefghijabcdefghijabcdefghijabc;", 1000, "a name of 1 to 32 characters"},
        // a step that begins far into its line keeps its excerpt short, caret under the token
        ErrorCase{"                                        proc poolstats wcov=;", 1000,
                  "found '='\n    proc poolstats wcov=;\n                       ^"}),
    [](const auto &info) { return ::kav::testing::case_name(info.param.message); });

// These rows depend on the variables Parsed::run puts in est. se3-se1 fails on its numbers, while
// se3--se1 fails on position, se3 being variable 8 and se1 variable 6. The NOSUCH text is written
// by FakeEnv::open_dataset, so that row shows that a null data set ends the parse with 1004.
INSTANTIATE_TEST_SUITE_P(
    Meaning, BadStatements,
    ::testing::Values(
        ErrorCase{"proc poolstats data=est; stderr zz;", 1004, "variable zz of the STDERR statement is not in the input"},
        ErrorCase{"proc poolstats data=est; stderr se3-se1;", 1004, "runs downwards"},
        ErrorCase{"proc poolstats data=est; stderr se3--se1;", 1004, "se3 comes after se1"},
        ErrorCase{"proc poolstats data=est; stderr zz:;", 1004, "no variable of the input data set begins with zz"},
        ErrorCase{"proc poolstats data=est; var a1-b3;", 1004, "a1-b3 is not a numbered range"},
        ErrorCase{"proc poolstats data=nosuch;", 1004, "data set NOSUCH not found"},
        ErrorCase{"proc poolstats data=est parms=est;", 1004, "DATA= and PARMS= both name the main input"},
        ErrorCase{"proc poolstats data=est theta0=1 to 3 by alt;", 1004, "BY alt is not supported"},
        ErrorCase{"proc poolstats data=est theta0=1 to 3 by -1;", 1004, "never reaches its end"},
        ErrorCase{"proc poolstats data=est theta0=1 to 1e9;", 1004, "gives more than 1000000 values"},
        ErrorCase{"proc poolstats data=est; by grp; by x1;", 1004, "only one BY statement"}),
    [](const auto &info) { return ::kav::testing::case_name(info.param.message); });

TEST(BadStatements, NoDefaultDataSetIsAClearError) {
  Parsed p;
  // Any entry in sets stops run from filling in its own data sets and from naming est as the
  // default, which leaves this parse without a default.
  p.env.sets["OTHER"] = {};
  p.run("proc poolstats; var x;");
  EXPECT_EQ(p.code, 1004);
  EXPECT_NE(p.env.errors().find("no input data set: give DATA= or PARMS="), std::string::npos);
}

// A tab counts as one column: tab 1, var 2 to 4, x1 6 and 7, parenthesis 9. The caret line repeats
// the tab, so the caret stays under its token at any tab width.
TEST(BadStatements, TheMessageShowsTheSourceLineWithACaret) {
  Parsed p("proc poolstats data=est;\n\tvar x1 (;");
  ASSERT_EQ(p.env.logged.size(), 1u);
  EXPECT_EQ(p.env.logged[0].second,
            "Syntax error, line 2 column 9: a name expected, found '('\n"
            "  \tvar x1 (;\n"
            "  \t       ^");
}

TEST(BadStatements, EveryBadStatementIsReportedAndTheRestStillParsed) {
  Parsed p("proc poolstats data=est;\nvar = ;\ntest a b;\nclass c;\nstderr = ;");
  EXPECT_EQ(p.code, 1000);
  std::string errors = p.env.errors();
  for (const char *where : {"line 2 column 5", "line 3 column 8", "line 5 column 8"})
    EXPECT_NE(errors.find(where), std::string::npos) << where << "\n" << errors;
  EXPECT_EQ(p.env.logged.size(), 3u);
}

TEST(Trace, SynAndSemWriteNotesOfTheParse) {
  Parsed p("proc poolstats data=est theta0=1 2; var x1;", kDebugSyn | kDebugSem);
  ASSERT_EQ(p.code, 0);
  std::string notes;
  for (const auto &[severity, text] : p.env.logged)
    if (severity == host::Severity::Note) notes += text + "\n";
  EXPECT_NE(notes.find("SYN: line 1: VAR statement read"), std::string::npos) << notes;
  EXPECT_NE(notes.find("SEM: 1 VAR, 0 CLASS, 0 STDERR names; 0 MODELEFFECTS items; 2 THETA0= values"),
            std::string::npos) << notes;
  // Without debug bits a good parse must log nothing at all, notes included.
  Parsed quiet("proc poolstats data=est; var x1;");
  EXPECT_TRUE(quiet.env.logged.empty());
}

TEST(Memory, AnExhaustedPoolIsAnErrorNotACrash) {
  Parsed p;
  // The pool hands out three blocks and returns null for the fourth, so the step must need more
  // than three for this test to reach the failure.
  p.env.heap.fail_after = 3;
  p.run("proc poolstats data=est; var x1 x2; test x1 = x2;");
  EXPECT_EQ(p.code, 1004);
  EXPECT_NE(p.env.errors().find("out of memory"), std::string::npos);
}

}  // namespace
}  // namespace kav::program::testing

namespace kav::program::testing {
namespace {

// The parser's keyword numbers agree with the module's descriptor by
// text, and a descriptor that numbers one of them otherwise is refused
// instead of parsing COVB= as XPXI=.
TEST(KeywordNumbers, AreCheckedAgainstTheDescriptorByText) {
  // The untouched index has to match first, or the refusals below would prove nothing.
  EXPECT_TRUE(parser_terminals_match(module_keywords()));
  // An option, a punctuation mark and a variable list word are each renumbered to 1. The test
  // relies on none of them having that number already.
  for (const char *text : {"COVB", "=", "_NUMERIC_"}) {
    KeywordIndex swapped = module_keywords();
    for (int i = 0; i < swapped.count; ++i)
      if (std::string_view(swapped.entries[i].text) == text) swapped.entries[i].terminal = 1;
    EXPECT_FALSE(parser_terminals_match(swapped)) << text;
  }
}

}  // namespace
}  // namespace kav::program::testing
