// The parse result of each statement form, read through the header's
// records exactly as the module reads them.
#include <gtest/gtest.h>

#include "tests/support/case_name.hpp"

#include <cmath>

#include "parse_fixture.hpp"

namespace kav::program::testing {
namespace {

// Parses good step texts through Parsed and reads the results back from the C records: flag bytes
// and option values on the PROC node, name chunks, token lists and TEST code streams. Tables drive
// the forms that have many spellings. The tests assert a zero code before they follow any pointer,
// because a failed parse leaves context.statements null. What goes to the environment instead,
// such as opened data sets and BY variables, is read from FakeEnv. For TEST statements a small
// compiler turns the code stream into matrix rows, so the equations are checked by their meaning.
struct FlagCase {
  const char *text;
  std::array<uint8_t, 4> flags;
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const FlagCase &c, std::ostream *out) { *out << c.text; }

class ProcFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(ProcFlags, SetTheBitsOfTheProcNode) {
  Parsed p(GetParam().text);
  ASSERT_EQ(p.code, 0) << p.env.errors();
  std::array<uint8_t, 4> flags;
  // The bytes are read at offset 40 and not by field name, so a change in the record's layout
  // fails here even if the code still compiles.
  std::memcpy(flags.data(), reinterpret_cast<const uint8_t *>(p.proc()) + 40, 4);
  EXPECT_EQ(flags, GetParam().flags);
}

// Comparing rows gives the bits of the first byte: 0x40 for DATA=, 0x20 for PARMS=, 0x10 added by
// COVB= or COV=, 0x08 by INVERSE= and 0x04 by PARMINFO=. So PARMS=, COVB= and PARMINFO= together
// make 0x34. In the second byte MULT alone is 0x40, and TCOV brings it to 0xC0. A repeated
// suboption replaces the earlier one: classvar=level followed by classvar=full leaves the third
// byte 0.
INSTANTIATE_TEST_SUITE_P(
    Options, ProcFlags,
    ::testing::Values(
        FlagCase{"proc poolstats data=est;", {0x40, 0, 0, 0}},
        FlagCase{"proc poolstats parms(classvar=level link=glogit)=est;", {0x20, 0, 0x48, 0}},
        FlagCase{"proc poolstats parms(link=mlogit)=est;", {0x20, 0, 0x08, 0}},
        FlagCase{"proc poolstats parms(classvar=classval link=logit)=est;", {0x20, 0, 0x30, 0}},
        FlagCase{"proc poolstats parms(classvar=level classvar=full)=est;", {0x20, 0, 0, 0}},
        FlagCase{"proc poolstats parms=est cov=lib.covb;", {0x30, 0, 0, 0}},
        FlagCase{"proc poolstats parms=est covb=lib.covb;", {0x30, 0, 0, 0}},
        FlagCase{"proc poolstats parms=est covb(effectvar=rowcol)=lib.covb parminfo=pi;", {0x34, 0, 0, 0x10}},
        FlagCase{"proc poolstats parms=est inverse (effectvar=stacking) = lib.covb;", {0x28, 0, 0, 0}},
        FlagCase{"proc poolstats data=est wcov bcov tcov multivariate;", {0x43, 0xC0, 0, 0}},
        FlagCase{"PROC POOLSTATS DATA=EST MULT;", {0x40, 0x40, 0, 0}}),
    [](const auto &info) { return ::kav::testing::case_name(info.param.text, "proc poolstats "); });

struct NumberCase {
  const char *options;
  std::vector<double> values;
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const NumberCase &c, std::ostream *out) { *out << c.options; }

class NumberLists : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberLists, DeliverTheExpandedValues) {
  Parsed p(std::string("proc poolstats data=est ") + GetParam().options + ";");
  ASSERT_EQ(p.code, 0) << p.env.errors();
  KavProcOptions *o = p.options();
  // Ranges are already expanded in the record, so n_theta0 counts values and not the items
  // written: 0 to 1 by 0.25 5 gives six.
  std::vector<double> got(o->theta0, o->theta0 + o->n_theta0);
  EXPECT_EQ(got, GetParam().values);
}

// Dates are days from 1 January 1960, so the day before is -1 and 1 January 2020 is 60 * 365 + 15
// leap days = 21915. Times are seconds: 10:30:15.5 is 36000 + 1800 + 15.5. Datetimes are seconds
// from the same start, here 86400 + 10. The values are compared exactly, which works because the
// ranges use steps that binary floating point holds exactly.
INSTANTIATE_TEST_SUITE_P(
    Theta0, NumberLists,
    ::testing::Values(NumberCase{"theta0=1 2 3", {1, 2, 3}}, NumberCase{"theta0=(1 2 3)", {1, 2, 3}},
                      NumberCase{"mu0=1 to 3", {1, 2, 3}}, NumberCase{"theta0=(1, 2, 3)", {1, 2, 3}},
                      NumberCase{"theta0=0 to 1 by 0.25 5", {0, 0.25, 0.5, 0.75, 1, 5}},
                      NumberCase{"theta0=3 to 1 by -1", {3, 2, 1}},
                      NumberCase{"theta0=-1.5 .5 1e2", {-1.5, 0.5, 100}},
                      NumberCase{"theta0='02jan1960'd '31dec1959'd '01jan2020'd", {1, -1, 21915}},
                      NumberCase{"theta0='00:01't '10:30:15.5't '02jan1960:00:00:10'dt", {60, 37815.5, 86410}}),
    [](const auto &info) { return ::kav::testing::case_name(info.param.options); });

TEST(ProcValues, AlphaAndEdfAreGivenWithTheirValues) {
  Parsed p("proc poolstats data=est alpha=0.1 edf=-20;");
  ASSERT_EQ(p.code, 0) << p.env.errors();
  KavProcOptions *o = p.options();
  EXPECT_EQ(o->alpha_given, 1);
  EXPECT_EQ(o->alpha, 0.1);
  EXPECT_EQ(o->edf_given, 1);
  EXPECT_EQ(o->edf, -20);  // range checks belong to option resolution
  // HeapPool fills its blocks with 0x5A, so a zero flag or count in pool memory has to have been
  // written by the parser. Readers must look at alpha_given before they use alpha.
  Parsed none("proc poolstats data=est;");
  EXPECT_EQ(none.options()->alpha_given, 0);
  EXPECT_EQ(none.options()->n_theta0, 0);
}

TEST(DataSets, NamesPathsAndOptionsReachTheDataLayer) {
  // Each name has to match a key in the fixture: work.est is looked up as WORK.EST, the quoted
  // path exactly as written, and pi. as PI, its trailing dot dropped.
  Parsed p("proc poolstats parms = work.est (type=est rename=(a=b c=d)) covb='/tmp/est.csv' parminfo=pi.;");
  ASSERT_EQ(p.code, 0) << p.env.errors();
  ASSERT_EQ(p.env.opened.size(), 3u);
  const data::DataSetName &parms = p.env.opened[0]->name;
  EXPECT_EQ(parms.libref, "work");
  EXPECT_EQ(parms.member, "est");
  using Options = std::vector<std::pair<std::string, std::string>>;
  // Option names are raised to upper case, while values keep their spelling, and a parenthesised
  // value keeps its parentheses.
  EXPECT_EQ(parms.options, (Options{{"TYPE", "est"}, {"RENAME", "(a=b c=d)"}}));
  EXPECT_TRUE(p.env.opened[1]->name.quoted);
  EXPECT_EQ(p.env.opened[1]->name.path, "/tmp/est.csv");
  EXPECT_EQ(p.env.opened[2]->name.member, "pi");
  KavProcOptions *o = p.options();
  // The record holds an opaque pointer that FakeEnv made from an OpenedSet. Each set is owned by
  // its own unique_ptr, so the address stays valid while opened grows.
  EXPECT_EQ(FakeEnv::set_of(o->data.ds), p.env.opened[0].get());
  EXPECT_EQ(FakeEnv::set_of(o->covb.ds), p.env.opened[1].get());
  EXPECT_EQ(FakeEnv::set_of(o->parminfo.ds), p.env.opened[2].get());
  EXPECT_EQ(o->xpxi.ds, nullptr);
  // PARMS= fills the same data field as DATA= and becomes the main input, the one STDERR names are
  // resolved against.
  EXPECT_EQ(p.env.main, o->data.ds);
}

TEST(DataSets, TheDefaultDataSetIsTheMainInputWhenNoneIsNamed) {
  Parsed p;
  // Setting sets beforehand keeps run from replacing the two-level default name set on the next
  // line.
  p.env.sets["WORK.EST"] = {{"x1", true}};
  p.env.last = "work.est";
  p.run("proc poolstats; var x1;");
  ASSERT_EQ(p.code, 0) << p.env.errors();
  EXPECT_EQ(p.env.opened.at(0)->name.member, "est");
  EXPECT_EQ(p.options()->data.ds, p.env.main);
  // The 0x40 bit tells that DATA= was written, so a main input taken from the default must leave
  // it clear.
  EXPECT_EQ(p.proc()->proc_flags[0], 0);
}

TEST(NameLists, VarAndClassKeepNamesAndExpandNumberedRanges) {
  // VAR and CLASS names are not looked up while parsing: y01, a and b are not in est and still
  // pass. Numbered ranges keep their leading zeros, and a second CLASS statement adds to the list
  // of the first.
  Parsed p("proc poolstats data=est; vars x1-x3 'my var'n y01-y03; class a; classes b;");
  ASSERT_EQ(p.code, 0) << p.env.errors();
  KavProcOptions *o = p.options();
  EXPECT_EQ(o->n_var, 7);
  EXPECT_EQ(names_of(o->var_names),
            (std::vector<std::string>{"x1", "x2", "x3", "my var", "y01", "y02", "y03"}));
  EXPECT_EQ(o->n_class, 2);
  EXPECT_EQ(names_of(o->class_names), (std::vector<std::string>{"a", "b"}));
}

TEST(NameLists, LongListsSpanChunksThatTheItemReaderWalks) {
  std::string text = "proc poolstats data=est; var";
  std::vector<std::string> expected;
  for (int i = 0; i < 400; ++i) {
    expected.push_back("variable_" + std::to_string(i));
    text += " " + expected.back();
  }
  Parsed p(text + ";");
  ASSERT_EQ(p.code, 0) << p.env.errors();
  const KavNameChunk *list = p.options()->var_names;
  // If the names fitted in one chunk, the loop below would never cross from one chunk to the next.
  ASSERT_NE(list->next, nullptr);
  for (int32_t i = 0; i < 400; ++i) {
    const char *item = nullptr;
    int32_t length = 0;
    ASSERT_EQ(kav_name_list_item(list, i, &item, &length), 0) << i;
    EXPECT_EQ(std::string(item, static_cast<size_t>(length)), expected[static_cast<size_t>(i)]);
  }
  const char *item = nullptr;
  int32_t length = 0;
  // Indexes start at 0, so 400 is the first one past the end; it returns 1 and not an item.
  EXPECT_EQ(kav_name_list_item(list, 400, &item, &length), 1);
}

struct StderrCase {
  const char *items;
  std::vector<int32_t> numbers;
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const StderrCase &c, std::ostream *out) { *out << c.items; }

class StderrItems : public ::testing::TestWithParam<StderrCase> {};

// est holds _Imputation_ x1 x2 x3 name(char) se1 se2 se3 grp(char), numbered from 1.
TEST_P(StderrItems, ResolveToVariableNumbersOfTheMainInput) {
  Parsed p(std::string("proc poolstats data=est; stderr ") + GetParam().items + ";");
  ASSERT_EQ(p.code, 0) << p.env.errors();
  KavProcOptions *o = p.options();
  EXPECT_EQ(std::vector<int32_t>(o->stderr_vars, o->stderr_vars + o->n_stderr), GetParam().numbers);
}

// A double dash takes variables by position, so x2--se1 is 3 to 6 and includes the character
// variable name. The numeric form of the same range drops 5, and the character form up to grp
// keeps only 5 and 9. Names match in any case, and repeats are kept, as _character_ _char_ shows.
INSTANTIATE_TEST_SUITE_P(
    Forms, StderrItems,
    ::testing::Values(StderrCase{"SE1 se3", {6, 8}}, StderrCase{"se1-se3", {6, 7, 8}},
                      StderrCase{"x2--se1", {3, 4, 5, 6}}, StderrCase{"x2-numeric-se1", {3, 4, 6}},
                      StderrCase{"x2-character-grp", {5, 9}}, StderrCase{"x1-char-grp", {5, 9}},
                      StderrCase{"se:", {6, 7, 8}}, StderrCase{"_numeric_", {1, 2, 3, 4, 6, 7, 8}},
                      StderrCase{"_character_ _char_", {5, 9, 5, 9}},
                      StderrCase{"_all_", {1, 2, 3, 4, 5, 6, 7, 8, 9}}),
    [](const auto &info) { return ::kav::testing::case_name(info.param.items); });

TEST(By, NamesDescendingAndNotsortedGoToTheDataLayer) {
  // DESCENDING applies only to the name after it, while NOTSORTED holds for the whole statement
  // wherever it stands. The range counts as two variables, which makes three in all.
  Parsed p("proc poolstats data=est; by descending grp notsorted x1-x2;");
  ASSERT_EQ(p.code, 0) << p.env.errors();
  ASSERT_EQ(p.env.by.size(), 3u);
  EXPECT_EQ(p.env.by[0].name, "grp");
  EXPECT_TRUE(p.env.by[0].descending);
  EXPECT_EQ(p.env.by[1].name, "x1");
  EXPECT_FALSE(p.env.by[1].descending);
  EXPECT_TRUE(p.env.by_notsorted);
}

TEST(ModelEffects, TokensArePunctuationAndNamesInSourceOrder) {
  // Blanks between effects leave no token, so a b gives two neighbouring names while a*b gives
  // three tokens. A reader has to find the effect boundaries from the punctuation.
  Parsed p("proc poolstats parms=est; modeleffect a b a*b c(a b);");
  ASSERT_EQ(p.code, 0) << p.env.errors();
  const KavTokenList *list = &p.options()->model_effects;
  std::vector<std::string> got;
  for (int32_t i = 0; i < token_list_count(list); ++i) {
    const char *text = nullptr;
    int32_t length = 0;
    ASSERT_EQ(token_list_item(list, i, &text, &length), 0);
    got.emplace_back(text, static_cast<size_t>(length));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "a", "*", "b", "c", "(", "a", "b", ")"}));
  const char *text = nullptr;
  int32_t length = 0;
  EXPECT_EQ(token_list_item(list, token_list_count(list), &text, &length), 1);
}

TEST(Statements, NodesFollowSourceOrderWithTheirKeywords) {
  Parsed p("proc poolstats data=est;\n  var x1; test x1 = 0;\nby grp; ; class c; stderr se1; modeleffects x1;");
  ASSERT_EQ(p.code, 0) << p.env.errors();
  std::vector<std::string> keywords;
  // The keyword field is eight bytes, padded with blanks and cut if longer, so POOLSTATS becomes
  // POOLSTAT. The length is passed because the field need not end in a zero byte.
  for (KavStatement *s = p.proc(); s; s = s->next) keywords.emplace_back(s->keyword, 8);
  // The lone semicolon after the BY statement makes no node.
  EXPECT_EQ(keywords, (std::vector<std::string>{"POOLSTAT", "VAR     ", "TEST    ", "BY      ", "CLASS   ",
                                                "STDERR  ", "MODELEFF"}));
  EXPECT_EQ(p.statement(2)->line, 2);
  EXPECT_EQ(p.statement(2)->column, 11);
}

// The part of the TEST record that the TEST compilation consumes: rows of L
// over the names a, b, c and the right-hand side c, by the code walk with
// the saved position for chained equals signs.
struct Rows {
  // One row for each equation, with the columns in the order a, b, c.
  std::vector<std::vector<double>> coef;
  std::vector<double> rhs;
};

Rows compile(const KavTestOptions *t) {
  // Equations given to this function may use only these names, because the position found here
  // indexes a row three wide.
  const std::vector<std::string> vars = {"a", "b", "c"};
  std::vector<std::string> names = names_of(t->names);
  int rows = 0;
  // A first pass counts the rows. Each equals sign makes one, so a = b = c makes two, and an
  // equation without an equals sign still makes one, being tested against zero.
  bool equals = false;
  for (int32_t i = 0; i < t->n_tokens; ++i) {
    if (t->codes[i] == KAV_TEST_EQUALS) ++rows, equals = true;
    if (t->codes[i] == KAV_TEST_END_EQUATION) rows += equals ? 0 : 1, equals = false;
  }
  Rows out{std::vector<std::vector<double>>(static_cast<size_t>(rows), std::vector<double>(3, 0.0)),
           std::vector<double>(static_cast<size_t>(rows), 0.0)};
  // Names and numbers are stored apart from the codes, so each has its own cursor that moves only
  // when a code uses an entry. s is the sign from a minus still waiting for its term, and h is 1
  // on the left of the equals sign and -1 on the right.
  size_t r = 0, name = 0, num = 0;
  double s = 1, h = 1;
  bool f = true;
  int32_t saved_token = 0;
  size_t saved_name = 0, saved_num = 0;
  for (int32_t i = 0; i < t->n_tokens; ++i) {
    switch (t->codes[i]) {
      case KAV_TEST_TERM: {
        size_t v = static_cast<size_t>(std::find(vars.begin(), vars.end(), names[name++]) - vars.begin());
        out.coef[r][v] += s * h > 0 ? t->numbers[num] : -t->numbers[num];
        s = 1, ++num;
        break;
      }
      case KAV_TEST_MINUS: s = -s; break;
      case KAV_TEST_CONSTANT: out.rhs[r] += s * h > 0 ? t->numbers[num] : -t->numbers[num]; s = 1, ++num; break;
      case KAV_TEST_EQUALS:
        // The first equals sign of a row switches to the right-hand side and saves all three
        // cursors. In a = b = c the second one finds f false, closes the row {1, -1, 0} and goes
        // back to the first, so that b is read again as the left side of the next row, {0, 1, -1}.
        if (f) {
          saved_token = i, saved_name = name, saved_num = num, h = -1, f = false;
        } else {
          // i is set to the equals sign itself, since the loop's increment then moves on to the
          // token after it. The name and number cursors have to go back with it, or b would be
          // read with c's entries.
          ++r, h = 1, i = saved_token, name = saved_name, num = saved_num, f = true;
        }
        break;
      // The end of an equation owns a number too, so num has to move or every later equation would
      // read its numbers one place too early.
      case KAV_TEST_END_EQUATION: ++r, h = 1, s = 1, ++num, f = true; break;
      // Coefficient codes land here and move no cursor, because their numbers are stored after
      // those of all the other codes.
      default: break;
    }
  }
  // Constants were added up as if they stood on the left, so moving them to the right turns their
  // sign: 2*a + 3 = b collects 3 and gives -3.
  for (double &c : out.rhs) c = -c;
  return out;
}

struct TestCase {
  const char *equations;
  std::vector<std::vector<double>> coef;
  std::vector<double> rhs;
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const TestCase &c, std::ostream *out) { *out << c.equations; }

class TestStreams : public ::testing::TestWithParam<TestCase> {};

TEST_P(TestStreams, CompileToTheRowsTheyState) {
  Parsed p(std::string("proc poolstats data=est; test ") + GetParam().equations + ";");
  ASSERT_EQ(p.code, 0) << p.env.errors();
  // Statement 0 is the PROC node, so the TEST is number 1.
  Rows rows = compile(static_cast<KavTestOptions *>(p.statement(1)->options));
  EXPECT_EQ(rows.coef, GetParam().coef);
  EXPECT_EQ(rows.rhs, GetParam().rhs);
}

INSTANTIATE_TEST_SUITE_P(
    Equations, TestStreams,
    ::testing::Values(TestCase{"a = b = c", {{1, -1, 0}, {0, 1, -1}}, {0, 0}},
                      TestCase{"a, b", {{1, 0, 0}, {0, 1, 0}}, {0, 0}},
                      TestCase{"2*a + 3 = b", {{2, -1, 0}}, {-3}},
                      TestCase{"-a - 4 = 0", {{-1, 0, 0}}, {4}},
                      TestCase{"a = b, +b - 0.5*c = 1, c", {{1, -1, 0}, {0, 1, -0.5}, {0, 0, 1}}, {0, 1, 0}},
                      TestCase{"a{1 -1} + b{+2} = c", {{1, 1, -1}}, {0}}),
    [](const auto &info) { return ::kav::testing::case_name(info.param.equations); });

TEST(TestStatements, CoefficientListsFollowEveryNumberTheCompilationReads) {
  Parsed p("proc poolstats data=est; test a{1 + -2} = 3;");
  ASSERT_EQ(p.code, 0) << p.env.errors();
  auto *t = static_cast<KavTestOptions *>(p.statement(1)->options);
  EXPECT_EQ(std::vector<int32_t>(t->codes, t->codes + t->n_tokens),
            (std::vector<int32_t>{KAV_TEST_TERM, KAV_TEST_COEFFICIENT, KAV_TEST_COEFFICIENT, KAV_TEST_EQUALS,
                                  KAV_TEST_CONSTANT, KAV_TEST_END_EQUATION}));
  // Read in order these are 1 for the term, 3 for the constant and 0 for the end of the equation,
  // then the list values 1 and -2. The minus inside the braces is part of the number and adds no
  // code of its own.
  EXPECT_EQ(std::vector<double>(t->numbers, t->numbers + 5), (std::vector<double>{1, 3, 0, 1, -2}));
  EXPECT_EQ(names_of(t->names), std::vector<std::string>{"a"});
}

TEST(TestStatements, LabelsAndOptionsLandInTheTestRecord) {
  Parsed p("proc poolstats data=est; two: test a = b / wcov multivariate; test a, b / bcov tcov;");
  ASSERT_EQ(p.code, 0) << p.env.errors();
  KavStatement *first = p.statement(1), *second = p.statement(2);
  auto *label = static_cast<KavTestOptions *>(first->options)->label;
  // A label is a two-byte length followed by its characters, without a closing zero. The length is
  // copied out because the label is a plain byte pointer with no promise of alignment.
  uint16_t length;
  std::memcpy(&length, label, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(label) + 2, length), "two");
  EXPECT_EQ(first->test_flags[0], KAV_TEST0_WCOV);
  EXPECT_EQ(first->test_flags[1], KAV_TEST1_MULT);
  auto *unlabelled = static_cast<KavTestOptions *>(second->options)->label;
  // A TEST without a label still has a label pointer, to a length of zero, so readers need no null
  // check.
  EXPECT_EQ(unlabelled[0] | unlabelled[1], 0);
  // WCOV and BCOV are kept in the first flag byte, TCOV and MULT in the second. Comparing whole
  // bytes also shows that nothing carries over from the first TEST.
  EXPECT_EQ(second->test_flags[0], KAV_TEST0_BCOV);
  EXPECT_EQ(second->test_flags[1], KAV_TEST1_TCOV);
}

}  // namespace
}  // namespace kav::program::testing
