// Splitting program text into LIBNAME, OPTIONS, steps and errors.
#include <gtest/gtest.h>

#include "host/program/program.hpp"

namespace kav::program {
namespace {

using Kind = ProgramItem::Kind;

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
  EXPECT_EQ(items[0].values, (decltype(items[0].values){{"LIB", "/data/my dir"}}));
  EXPECT_EQ(items[1].kind, Kind::Options);
  EXPECT_EQ(items[1].values, (decltype(items[1].values){{"DEBUG", "syn sem"}, {"_LAST_", "lib.est"}}));
  EXPECT_EQ(items[2].kind, Kind::Step);
  EXPECT_EQ(items[2].procedure, "POOLSTATS");
  EXPECT_EQ(items[2].line, 5);
  EXPECT_EQ(items[2].text, "proc poolstats data=est; var x;");
  EXPECT_EQ(items[3].text, "proc poolstats data=\"a;b\"; test a = b;");
  EXPECT_EQ(items[4].procedure, "OTHER");
  EXPECT_EQ(items[5].text, "  proc poolstats; by g");  // columns stay those of the program
  EXPECT_EQ(items[5].line, 8);
}

TEST(SplitProgram, TextBeforeProcOnItsLineIsBlankedToKeepColumns) {
  std::vector<ProgramItem> items = split_program("run; proc poolstats data=x;");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "     proc poolstats data=x;");
}

struct BadText {
  const char *text;
  const char *message;
};

class SplitErrors : public ::testing::TestWithParam<BadText> {};

TEST_P(SplitErrors, BecomeErrorItemsWithAPosition) {
  std::vector<ProgramItem> items = split_program(GetParam().text);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front().kind, Kind::Error);
  EXPECT_NE(items.front().error.find(GetParam().message), std::string::npos) << items.front().error;
}

INSTANTIATE_TEST_SUITE_P(
    Host, SplitErrors,
    ::testing::Values(BadText{"/* never closed\n", "line 1 column 1: comment not closed"},
                      BadText{"libname a 'never closed;", "quoted string not closed"},
                      BadText{"libname a;", "LIBNAME needs a libref and a quoted directory"},
                      BadText{"data x; set y;", "statement DATA is not valid outside a PROC step"},
                      BadText{"options debug=;", "OPTIONS debug= needs a value"}));

TEST(SplitProgram, BadTextInsideAStepGoesToTheStepsParser) {
  std::vector<ProgramItem> items = split_program("proc poolstats data=x; /* open");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, Kind::Step);
  EXPECT_EQ(items[0].text, "proc poolstats data=x; /* open");
}

}  // namespace
}  // namespace kav::program
