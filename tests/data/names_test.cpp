// Resolving data-set names to files, and the data-set options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace kav::data::testing {
namespace {

using ::testing::HasSubstr;

// The names come out in the order variables() gives them, so the comparisons below check order as
// well as spelling.
std::vector<std::string> names_of(KavDataSet *ds) {
  std::vector<std::string> out;
  for (const VariableInfo &v : variables(ds)) out.push_back(v.name);
  return out;
}

TEST_F(DataTest, MemberIsTriedAsWrittenThenInLowerCase) {
  write("sims.csv", "x\n1\n");
  write("Mixed.csv", "y\n1\n");
  // No file is spelled SIMS.csv, so this open needs the lower-case try. Mixed must be found as
  // written, because mixed.csv does not exist. The differing variables x and y show which file was
  // opened.
  KavDataSet *lowered = open("SIMS");
  KavDataSet *as_written = open("Mixed");
  ASSERT_TRUE(lowered && as_written) << errors();
  EXPECT_EQ(names_of(lowered), std::vector<std::string>{"x"});
  EXPECT_EQ(names_of(as_written), std::vector<std::string>{"y"});
}

TEST_F(DataTest, LibrefsNameDirectories) {
  std::filesystem::create_directory(dir / "lib");
  std::ofstream(dir / "lib" / "est.csv") << "z\n1\n";
  // Both directories hold an est.csv, and only the variable name, z or w, tells which one a libref
  // led to.
  write("est.csv", "w\n1\n");
  settings.libraries["MYLIB"] = dir / "lib";
  DataSetName name;
  // The library is stored under MYLIB, so finding it as MyLib shows that librefs match whatever
  // their case.
  name.libref = "MyLib";
  name.member = "est";
  ASSERT_NE(open_dataset(name), nullptr) << errors();
  EXPECT_EQ(names_of(open_dataset(name)), std::vector<std::string>{"z"});
  // WORK resolves without an entry in settings.libraries, while the unassigned libref other
  // further down is an error.
  name.libref = "work";
  EXPECT_EQ(names_of(open_dataset(name)), std::vector<std::string>{"w"});
  name.libref = "other";
  EXPECT_EQ(open_dataset(name), nullptr);
  EXPECT_THAT(errors(), HasSubstr("The library other of data set other.est is not assigned"));
}

TEST_F(DataTest, QuotedPathsAreUsedAsWritten) {
  std::filesystem::create_directory(dir / "sub");
  std::ofstream(dir / "sub" / "Data.File") << "q\n1\n";
  DataSetName name;
  // With quoted set, path alone names the file. Its capitals and its .File extension would be
  // missed if the name were lower-cased or given .csv.
  name.quoted = true;
  name.path = (dir / "sub" / "Data.File").string();
  KavDataSet *ds = open_dataset(name);
  ASSERT_NE(ds, nullptr) << errors();
  EXPECT_EQ(names_of(ds), std::vector<std::string>{"q"});
}

TEST_F(DataTest, NamesThatCouldLeaveTheLibraryAreRejected) {
  std::filesystem::create_directory(dir / "lib");
  write("secret.csv", "x\n1\n");
  settings.libraries["L"] = dir / "lib";
  // These cover a step to the parent directory, an absolute path, a character names may not hold,
  // a leading digit, a name of 33 characters and an empty name. The message shows the name twice,
  // so the empty one reads '' in data set L. is not a valid name.
  for (std::string bad : std::vector<std::string>{"../secret", "/etc/passwd", "a-b", "1abc", std::string(33, 'a'), ""}) {
    DataSetName name;
    name.libref = "L";
    name.member = bad;
    EXPECT_EQ(open_dataset(name), nullptr) << bad;
    EXPECT_THAT(errors(), HasSubstr("'" + bad + "' in data set L." + bad + " is not a valid name")) << bad;
  }
  DataSetName name;
  // This libref is not assigned either, yet the error is about its form, so names are checked
  // before the library is looked up.
  name.libref = "../x";
  name.member = "secret";
  EXPECT_EQ(open_dataset(name), nullptr);
  EXPECT_THAT(errors(), HasSubstr("'../x' in data set ../x.secret is not a valid name"));
}

TEST_F(DataTest, RenameGivesVariablesNewNames) {
  write("r.csv", "a,b,c\n1,2,3\n");
  EXPECT_EQ(names_of(open("r", {{"RENAME", "(a=x c = Z)"}})), (std::vector<std::string>{"x", "b", "Z"}));
  // This swap works only if all pairs apply to the original names at once. Done one after the
  // other, a=b would first leave two variables named b. The result follows the file's column
  // order, not the order of the pairs.
  EXPECT_EQ(names_of(open("r", {{"rename", "(A=b B=a)"}})), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(names_of(open("r", {{"RENAME", "a=q"}})), (std::vector<std::string>{"q", "b", "c"}));
  EXPECT_EQ(errors(), "");
}

// broom and pandas write names that are not valid names; a name literal
// renames them, and the empty-named column of R's row names stays unnamed.
TEST_F(DataTest, RenameTakesNameLiterals) {
  write("r.csv", "\"\",std.error,it's,\"a b\"\n1,2,3,4\n");
  // Either kind of quote and either case of the n suffix make a literal, and one may stand on both
  // sides of the equals sign. The apostrophe in it's needs no doubling inside double quotes.
  EXPECT_EQ(names_of(open("r", {{"RENAME", "('std.error'n=StdErr \"it's\"N=q 'a b'n='x'n)"}})),
            (std::vector<std::string>{"", "StdErr", "q", "x"}));
  EXPECT_EQ(names_of(open("r", {{"RENAME", "('it''s'n=q)"}})), (std::vector<std::string>{"", "std.error", "q", "a b"}));
  EXPECT_EQ(errors(), "");
  // In turn: an empty literal, a quoted string without its n, a quote left open, and a new name
  // that is not valid even as a literal. Only the old name may be an invalid one.
  for (const char *bad : {"(''n=x)", "('std.error'=x)", "('std.error=x)", "(a=\"b c\"n)"}) {
    EXPECT_EQ(open("r", {{"RENAME", bad}}), nullptr) << bad;
  }
}

// The title also becomes the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct OptionErrorCase {
  const char *title;
  std::string option, value;
  std::string message;
  friend void PrintTo(const OptionErrorCase &c, std::ostream *os) { *os << c.title; }
};

// DataTest already brings in the test base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class DataSetOptions : public DataTest, public ::testing::WithParamInterface<OptionErrorCase> {};

TEST_P(DataSetOptions, BadOptionsAreErrors) {
  write("r.csv", "a,b\n1,2\n");
  const OptionErrorCase &c = GetParam();
  EXPECT_EQ(open("r", {{c.option, c.value}}), nullptr);
  EXPECT_THAT(errors(), HasSubstr(c.message));
}

// RenameToDuplicate turns a,b into B,b, which clash because variable names are compared without
// regard to case.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataSetOptions,
    ::testing::Values(
        OptionErrorCase{"Unknown", "WHERE", "x>1", "The data-set option WHERE= of r is not known"},
        OptionErrorCase{"RenameUnknownVariable", "RENAME", "(z=y)", "names z, which is not a variable"},
        OptionErrorCase{"RenameToDuplicate", "RENAME", "(a=B)", "leaves two variables named B and b"},
        OptionErrorCase{"RenameMalformed", "RENAME", "(a b)", "must be a list of old=new names"},
        OptionErrorCase{"RenameUnclosed", "RENAME", "(a=x", "must be a list of old=new names"},
        OptionErrorCase{"RenameToInvalidName", "RENAME", "(a=1x)", "gives a the name '1x', which is not a valid name"},
        OptionErrorCase{"TypeNotAWord", "TYPE", "c v", "TYPE= of data set r"}),
    [](const auto &info) { return std::string(info.param.title); });

// Options are checked before the file is looked for, so a mistyped option is not hidden behind a
// missing data set.
TEST_F(DataTest, UnknownOptionIsReportedEvenWhenTheFileIsMissing) {
  EXPECT_EQ(open("nothere", {{"KEEP", "a"}}), nullptr);
  EXPECT_THAT(errors(), HasSubstr("The data-set option KEEP= of nothere is not known"));
}

}  // namespace
}  // namespace kav::data::testing
