// Splitting program text into LIBNAME, OPTIONS, steps and errors.
#include <gtest/gtest.h>

#include "tests/support/case_name.hpp"

#include "host/program/lexer.hpp"
#include "host/program/program.hpp"

namespace kav::program {
namespace {

using Kind = ProgramItem::Kind;

// Eight lines give six items, since neither comment form produces one. The comment statement ends
// at its semicolon in spite of the single quote in it; were that quote taken as the start of a
// string, the steps after it would be swallowed.
TEST(SplitProgram, StepsEndAtRunQuitTheNextProcOrTheEnd) {
  std::string text =
      "libname lib '/data/my dir';\n"
      "options debug='syn sem' _last_=lib.est;\n"
      "/* a comment; with a semicolon */\n"
      "* a comment statement 'with a quote;\n"
      "proc poolstats data=est; var x; run;\n"
      "proc poolstats data=\"a;b\"; test a = b;\n"
      "proc other; quit;\n"
      "  proc poolstats; by g";
  std::vector<ProgramItem> items = split_program(text);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].kind, Kind::Libname);
  // The libref is put in upper case, but the directory keeps its case and its blank.
  EXPECT_EQ(items[0].values, (decltype(items[0].values){{"LIB", "/data/my dir"}}));
  EXPECT_EQ(items[1].kind, Kind::Options);
  // Quoted and bare values both arrive without quotes and in their own case; only the option names
  // are raised.
  EXPECT_EQ(items[1].values, (decltype(items[1].values){{"DEBUG", "syn sem"}, {"_LAST_", "lib.est"}}));
  EXPECT_EQ(items[2].kind, Kind::Step);
  EXPECT_EQ(items[2].procedure, "POOLSTATS");
  // Lines count from 1 over the whole program, comments included, so a step's messages can point
  // into the user's file.
  EXPECT_EQ(items[2].line, 5);
  // The closing run; is not part of the step text.
  EXPECT_EQ(items[2].text, "proc poolstats data=est; var x;");
  // The semicolon inside the quotes does not end the statement, and the following PROC ends the
  // step without a RUN.
  EXPECT_EQ(items[3].text, "proc poolstats data=\"a;b\"; test a = b;");
  EXPECT_EQ(items[4].procedure, "OTHER");
  EXPECT_EQ(items[5].text, "  proc poolstats; by g");  // columns stay those of the program
  EXPECT_EQ(items[5].line, 8);
}

// The five characters "run; " become five blanks, so PROC stays in column 6 and the parser's
// columns fit the program. A RUN with no open step makes no item.
TEST(SplitProgram, TextBeforeProcOnItsLineIsBlankedToKeepColumns) {
  std::vector<ProgramItem> items = split_program("run; proc poolstats data=x;");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "     proc poolstats data=x;");
}

struct BadText {
  const char *text;
  const char *message;
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const BadText &c, std::ostream *out) { *out << c.text; }

class SplitErrors : public ::testing::TestWithParam<BadText> {};

// Only the first item is checked; the splitter may return more after the error.
TEST_P(SplitErrors, BecomeErrorItemsWithAPosition) {
  std::vector<ProgramItem> items = split_program(GetParam().text);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front().kind, Kind::Error);
  EXPECT_NE(items.front().error.find(GetParam().message), std::string::npos) << items.front().error;
}

// Positions name the opening quote or comment mark, not the place where the text ran out: in the
// third row data= ends in column 20 and the quote is column 21. The last three rows compare only
// the wording.
INSTANTIATE_TEST_SUITE_P(
    Host, SplitErrors,
    ::testing::Values(BadText{"/* never closed\n", "line 1 column 1: comment not closed"},
                      BadText{"libname a\n  'never closed;", "line 2 column 3: quoted string not closed"},
                      BadText{"proc poolstats data='x; run;", "line 1 column 21: quoted string not closed"},
                      BadText{"libname a /* never closed", "line 1 column 11: comment not closed"},
                      BadText{"libname a;", "LIBNAME needs a libref and a quoted directory"},
                      BadText{"data x; set y;", "statement DATA is not valid outside a PROC step"},
                      BadText{"options debug=;", "OPTIONS debug= needs a value"}),
    [](const auto &info) { return ::kav::testing::case_name(info.param.message); });

// An unclosed comment inside a step is not an error item here, unlike an unclosed quote. The text
// is passed on whole, and parse_step then reports "comment not closed" with code 1000.
TEST(SplitProgram, BadTextInsideAStepGoesToTheStepsParser) {
  std::vector<ProgramItem> items = split_program("proc poolstats data=x; /* open");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, Kind::Step);
  EXPECT_EQ(items[0].text, "proc poolstats data=x; /* open");
}

}  // namespace
}  // namespace kav::program

namespace kav::program {
namespace {

// The one quoted-string scan the splitter, the host statements and the
// lexer share.
TEST(ScanQuoted, DoubledQuotesEndsAndUnclosedStrings) {
  struct Case {
    const char *text;
    size_t at;
    const char *contents;
    // Offset just past the closing quote, counted from the start of the text and not from at. In
    // the second case the string opens at 2, closes at 7 and ends at 8. An unclosed string ends at
    // the text length.
    size_t end;
    bool closed;
  } cases[] = {
      {"'a''b' x", 0, "a'b", 6, true},         // a doubled quote is one
      {"x \"it's\";", 2, "it's", 8, true},     // the other quote is text
      {"''", 0, "", 2, true},                  // empty
      {"'a'''", 0, "a'", 5, true},             // doubled quote right before the close
      {"'never\nclosed", 0, "never\nclosed", 13, false},
      {"'ends in a doubled ''", 0, "ends in a doubled '", 21, false},
  };
  for (const Case &c : cases) {
    const QuotedString q = scan_quoted(c.text, c.at);
    EXPECT_EQ(q.contents, c.contents) << c.text;
    EXPECT_EQ(q.end, c.end) << c.text;
    EXPECT_EQ(q.closed, c.closed) << c.text;
  }
}

}  // namespace
}  // namespace kav::program
