// What the module receives through bindings and variable records: stored
// and formatted values of both types, and the data-set information items.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

#include "fixture.hpp"
#include "host/data/values.hpp"

namespace kav::data::testing {
namespace {

using ::testing::HasSubstr;

// Tests of what a binding delivers to the module's own buffer. bound_text takes one value through
// the full sequence of calls: make the binding, start the data set, enter a group, read a row,
// fetch.
class Bindings : public DataTest {
 protected:
  // The first row's value of variable name bound at width and mode.
  std::string bound_text(KavDataSet *ds, const std::string &name, int32_t width, int32_t mode) {
    // Filled with '#', so a byte the fetch leaves unwritten shows up in the comparison.
    std::string buffer(static_cast<size_t>(width), '#');
    KavBinding *binding = nullptr;
    EXPECT_EQ(svc.bind_begin(ds, 1, &binding), 0);
    // The fetch writes to the address given here, so it has to happen while this buffer is still
    // in place.
    EXPECT_EQ(svc.bind_var(binding, var_number(ds, name), 0, buffer.data(), width, mode, 0, 0), 0);
    EXPECT_EQ(svc.bind_end(binding), 0);
    int32_t status = 0;
    // A fetch needs a current row, hence the group and the row are entered before it.
    svc.ds_start(ds);
    EXPECT_EQ(svc.by_next(ds), 1);
    EXPECT_EQ(svc.read_next(ds, &status), 1);
    EXPECT_EQ(svc.bind_fetch(binding, 0), 0);
    return buffer;
  }
};

// Also cuts a text longer than width, so callers pass texts that fit.
std::string padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

struct FormattedCase {
  std::string field;
  std::string shown;  // the text right-aligned in 12
};

// Twelve digits just fit; a thirteenth forces 1.234568e+12, again twelve characters.
// 0.30000000000000004 is rounded to fit and loses its trailing zeros, giving 0.3. An empty field
// and "." both show as the missing value.
TEST_F(Bindings, NumericFormattedValuesAreShortestTextsInTwelve) {
  const std::vector<FormattedCase> cases = {
      {"1", "1"},
      {"-2.5", "-2.5"},
      {"0.1", "0.1"},
      {"1e20", "1e+20"},
      {"1e-7", "1e-07"},
      {"123456789012", "123456789012"},
      {"1234567890123", "1.234568e+12"},
      {"0.30000000000000004", "0.3"},
      {"3.141592653589793", "3.1415926536"},
      {"-1.2345678901234567e-300", "-1.2346e-300"},
      {".", "."},
      {"", "."},
  };
  for (const FormattedCase &c : cases) {
    SCOPED_TRACE(c.field);
    // The y column keeps the row from being a blank line when the field is empty.
    KavDataSet *ds = load("f", "x,y\n" + c.field + ",1\n");
    ASSERT_NE(ds, nullptr);
    // Formatted mode right-aligns the text in twelve characters and then pads with blanks to the
    // bound width; stored mode puts the same text at the left.
    std::string right = std::string(12 - c.shown.size(), ' ') + c.shown;
    EXPECT_EQ(bound_text(ds, "x", KAV_BIND_TEXT32, KAV_BIND_FORMATTED), padded(right, 32));
    EXPECT_EQ(bound_text(ds, "x", KAV_BIND_TEXT32, KAV_BIND_STORED), padded(c.shown, 32));
  }
}

TEST(NumberFormat, IsExactWhenTwelveCharactersAllowAndClosestOtherwise) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns reach every exponent, and infinities and NaNs are skipped. Odd turns use
    // an integer below 100000 scaled by 2^-20 to 2^19 instead, so that ordinary values are covered
    // too.
    double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    if (i % 2) value = std::ldexp(static_cast<double>(random() % 100000), static_cast<int>(random() % 40) - 20);
    char text[kNumberWidth];
    // The text is not terminated by a null; only the returned length tells where it ends.
    int length = format_number(value, text);
    ASSERT_LE(length, kNumberWidth);
    double back = 0;
    std::from_chars(text, text + length, back);
    char exact[64];
    auto r = std::to_chars(exact, exact + sizeof exact, value);
    // When the shortest exact text fits, it must read back to the same double. Otherwise the
    // tightest case is a negative number with a three-digit exponent, such as -1.2346e-300: five
    // significant digits, so a relative error of at most 5e-5, within the bound of 1e-4.
    if (r.ptr - exact <= kNumberWidth)
      EXPECT_EQ(back, value) << std::string(text, static_cast<size_t>(length));
    else
      EXPECT_NEAR(back, value, std::fabs(value) * 1e-4) << std::string(text, static_cast<size_t>(length));
  }
}

// Integers take a path of their own: their text must be to_chars' shortest,
// the plain digits or, with trailing zeros, the exponent form where shorter.
TEST(NumberFormat, IntegersAreTheShortestText) {
  // Values around the change of form: 100000 becomes 1e+05, five characters against six, while 10
  // stays as it is. 4503599627370497 is 2^52 + 1, whose sixteen digits are too long to be compared
  // below.
  std::vector<double> values = {1,    -1,   7,     10,    100000, -100000, 12345,         -12345,        99999999999,
                                -99999999999, 1e11, 1e11 + 1, -1e11 - 1, 123456789012, 4503599627370497, -0.0, 0};
  std::mt19937_64 random(11);
  for (int i = 0; i < 2000; ++i) {
    // Drawing the magnitude first, from 1 to 10^12, spreads the values over all digit counts up to
    // twelve instead of mostly the longest.
    const double magnitude = std::pow(10.0, static_cast<int>(random() % 13));
    values.push_back(std::trunc(static_cast<double>(random() % 1000000007) / 1000000007.0 * magnitude) * (i % 2 ? -1 : 1));
  }
  for (const double value : values) {
    char text[kNumberWidth];
    const int length = format_number(value, text);
    char exact[64];
    const auto r = std::to_chars(exact, exact + sizeof exact, value);
    // A text over the width has no exact form to compare with: -100000000001 needs thirteen
    // characters.
    if (r.ptr - exact <= kNumberWidth) {
      EXPECT_EQ(std::string(text, static_cast<size_t>(length)), std::string(exact, r.ptr)) << value;
    }
  }
}

TEST_F(Bindings, StoredNumbersAreDoublesWithTheHostsMissingValue) {
  KavDataSet *ds = load("f", "x\n.\n");
  std::string bytes = bound_text(ds, "x", KAV_BIND_DOUBLE, KAV_BIND_STORED);
  uint64_t bits;
  // The constant serves as the buffer's width too, so the value arrives as plain bytes and is
  // copied out; comparing bits checks the exact missing pattern.
  std::memcpy(&bits, bytes.data(), sizeof bits);
  EXPECT_EQ(bits, KAV_MISSING_BITS);
  ds = load("g", "x\n-0.125\n");
  bytes = bound_text(ds, "x", KAV_BIND_DOUBLE, KAV_BIND_STORED);
  double value;
  std::memcpy(&value, bytes.data(), sizeof value);
  EXPECT_EQ(value, -0.125);
}

TEST_F(Bindings, CharacterValuesAreStoredTextsInEitherMode) {
  KavDataSet *ds = load("f", "_TYPE_,_NAME_\nCOV,\"a \"\"quoted\"\" name, long\"\n");
  EXPECT_EQ(bound_text(ds, "_type_", 8, KAV_BIND_STORED), "COV     ");
  // A doubled quote in the file counts as one character and the comma inside the quotes does not
  // split the field. Formatted mode leaves the text at the left, unlike numbers.
  EXPECT_EQ(bound_text(ds, "_NAME_", KAV_BIND_TEXT256, KAV_BIND_FORMATTED), padded("a \"quoted\" name, long", 256));
  EXPECT_EQ(bound_text(ds, "_NAME_", 8, KAV_BIND_STORED), "a \"quote");  // cut to the width
}

TEST_F(Bindings, FetchCopiesOnlyARowOfTheCurrentGroup) {
  KavDataSet *ds = load("f", "x\n1\n");
  double value = 0;
  KavBinding *binding = nullptr;
  svc.bind_begin(ds, 1, &binding);
  svc.bind_var(binding, 1, 0, &value, KAV_BIND_DOUBLE, KAV_BIND_STORED, 0, 0);
  svc.bind_end(binding);
  // A group has to be entered and a row read before a fetch succeeds.
  EXPECT_NE(svc.bind_fetch(binding, 0), 0);  // no row read yet
  int32_t status = 0;
  ASSERT_EQ(svc.by_next(ds), 1);
  ASSERT_EQ(svc.read_next(ds, &status), 1);
  EXPECT_EQ(svc.bind_fetch(binding, 0), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(svc.read_next(ds, &status), 0);
  // A return of 0 with status 0 is the ordinary end of the group. After it there is no current
  // row, so the next fetch is refused again.
  EXPECT_EQ(status, 0);
  EXPECT_NE(svc.bind_fetch(binding, 0), 0);
}

// Variable numbers start at 1, so with one column both 0 and 2 are refused. Each call differs from
// a valid one in a single argument, which pins the refusal to that argument.
TEST_F(Bindings, RejectsBindingsThatCannotBeMade) {
  KavDataSet *ds = load("f", "x\n1\n");
  double value = 0;
  KavBinding *binding = nullptr;
  ASSERT_EQ(svc.bind_begin(ds, 1, &binding), 0);
  EXPECT_NE(svc.bind_var(binding, 2, 0, &value, KAV_BIND_DOUBLE, KAV_BIND_STORED, 0, 0), 0);  // no variable 2
  EXPECT_NE(svc.bind_var(binding, 0, 0, &value, KAV_BIND_DOUBLE, KAV_BIND_STORED, 0, 0), 0);
  EXPECT_NE(svc.bind_var(binding, 1, 0, &value, KAV_BIND_DOUBLE, 3, 0, 0), 0);  // no mode 3
  EXPECT_NE(svc.bind_var(binding, 1, 0, nullptr, KAV_BIND_DOUBLE, KAV_BIND_STORED, 0, 0), 0);
}

TEST_F(Bindings, VariableRecordsAndLookUp) {
  KavDataSet *ds = load("f", "Age,Name\n1,abc\n2,de\n");
  EXPECT_EQ(var_number(ds, "AGE"), 1);
  EXPECT_EQ(var_number(ds, "name"), 2);
  // Case is ignored but the whole name has to match: "nam" does not find Name.
  EXPECT_EQ(var_number(ds, "nam"), 0);
  int32_t number = -1;
  EXPECT_NE(svc.var_find(ds, "x", 1, &number, 0), 0);
  // Starting from -1 shows that a failed search writes 0 rather than leaving the number alone.
  EXPECT_EQ(number, 0);

  KavVarRecord record;
  ASSERT_EQ(svc.var_attr_fill(ds, 1, &record), 0);
  // The record keeps the spelling of the header line, although the search ignores case.
  EXPECT_EQ(std::string(record.name, static_cast<size_t>(record.name_length)), "Age");
  EXPECT_EQ(record.type, KAV_VAR_NUMERIC);
  // Eight is the size of the stored double, while the display length below is the twelve
  // characters of its formatted text.
  EXPECT_EQ(record.length, 8);
  EXPECT_EQ(record.number, 1);
  EXPECT_EQ(record.display_length, 12);
  // A variable without a format has 32 blanks as its name, zero width and no label.
  EXPECT_EQ(std::string(record.format_name, 32), std::string(32, ' '));
  EXPECT_EQ(record.format_width, 0);
  EXPECT_EQ(record.format_given, 0);
  EXPECT_EQ(record.label, nullptr);
  ASSERT_EQ(svc.var_info(ds, 2, &record), 0);
  EXPECT_EQ(record.type, KAV_VAR_CHARACTER);
  // The values abc and de give a length of 3, the longer of the two.
  EXPECT_EQ(record.length, 3);
  EXPECT_EQ(record.display_length, 3);
  EXPECT_NE(svc.var_info(ds, 3, &record), 0);
}

TEST_F(Bindings, InformationItems) {
  write("cov.csv", "_TYPE_,a\nCOV,1\n");
  DataSetName name;
  name.member = "cov";
  // The TYPE= option, not the _TYPE_ column, supplies the type reported below, upper-cased and
  // padded with blanks to eight bytes.
  name.options = {{"type", "cov"}};
  KavDataSet *typed = open_dataset(name);
  ASSERT_NE(typed, nullptr) << errors();
  char type[8];
  ASSERT_EQ(svc.ds_info(typed, KAV_DS_TYPE, type), 0);
  EXPECT_EQ(std::string(type, 8), "COV     ");
  int32_t value = 0;
  svc.ds_info(typed, KAV_DS_STATUS, &value);
  EXPECT_EQ(value & KAV_DS_STATUS_MASK, 1);
  svc.ds_info(typed, KAV_DS_VAR_COUNT, &value);
  EXPECT_EQ(value, 2);
  KavDataSetInfo info;
  ASSERT_EQ(svc.ds_info(typed, KAV_DS_INFO_AREA, &info), 0);
  EXPECT_EQ(std::string(info.name, static_cast<size_t>(info.name_length)), "cov");
  EXPECT_EQ(info.n_vars, 2);

  // The same file opened without the option reports a blank type, even though its _TYPE_ column is
  // still there.
  KavDataSet *plain = open("cov");
  svc.ds_info(plain, KAV_DS_TYPE, type);
  EXPECT_EQ(std::string(type, 8), std::string(8, ' '));
  EXPECT_NE(svc.ds_info(plain, 99, &value), 0);
}

TEST_F(Bindings, CompareFindsTheSameFileUnderAnotherName) {
  write("a.csv", "x\n1\n");
  write("b.csv", "x\n1\n");
  DataSetName quoted;
  quoted.quoted = true;
  // The extra "." makes the path's text differ from that of a.csv while naming the same file, so
  // comparing path strings would not be enough. b.csv has the same contents, so comparing contents
  // would be wrong as well.
  quoted.path = (dir / "." / "a.csv").string();
  KavDataSet *a = open("A");
  KavDataSet *again = open_dataset(quoted);
  KavDataSet *b = open("b");
  ASSERT_TRUE(a && again && b) << errors();
  EXPECT_EQ(svc.ds_compare(a, again), 1);
  EXPECT_EQ(svc.ds_compare(a, b), 0);
}

// A file changed after it was opened, found while its groups are read: the
// step ends with an ERROR naming the file and what happened, never with
// groups left out, and a file cut short under the mapping raises no SIGBUS.
struct ChangeCase {
  // Also becomes the suffix of the test's name, so it is limited to letters, digits and
  // underscores.
  const char *id;
  void (*change)(const std::filesystem::path &file);
  // Text expected after the common part of the message; when it is empty only the common part is
  // checked.
  const char *message;
};

// Shown by the test runner instead of the record's bytes.
void PrintTo(const ChangeCase &c, std::ostream *out) { *out << c.id; }

// Groups g = 0 .. 1999 of two rows each, about 30 KB: several pages.
std::string many_groups() {
  // The size appears in the expected messages: 4 bytes of header, 4000 rows of 5 bytes besides the
  // key, and 2 * (10 + 180 + 2700 + 4000) key digits make 33784. Changing this text means changing
  // those messages.
  std::string text = "g,x\n";
  for (int g = 0; g < 2000; ++g) text += std::to_string(g) + ",1.5\n" + std::to_string(g) + ",2.5\n";
  return text;
}

class ChangedWhileRead : public DataTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedWhileRead, EndsTheStepNamingTheFile) {
  write("f.csv", many_groups());
  KavDataSet *ds = open("f");
  ASSERT_NE(ds, nullptr) << errors();
  ASSERT_TRUE(set_by(ds, {{"g", false}}, false));
  // The first group is entered before the change, so the file is already open and being walked
  // when it is altered.
  ASSERT_EQ(svc.by_next(ds), 1);
  GetParam().change(dir / "f.csv");
  // Counts the group entered above; the ++groups in the loop condition is nonzero and so does not
  // affect when the loop ends.
  int groups = 1;
  int32_t ended = 0, status = 0;
  // The host ends a step by throwing StepEnded. If the walk reaches the end instead, ended stays 0
  // and the failure shows how many groups were accepted.
  try {
    do {
      while (svc.read_next(ds, &status) == 1) {
      }
    } while (svc.by_next(ds) == 1 && ++groups);
  } catch (const host::StepEnded &e) {
    ended = e.code;
  }
  EXPECT_EQ(ended, KAV_END_INVALID_INPUT) << groups << " groups read";
  EXPECT_THAT(errors(), HasSubstr("f.csv) changed while it was read: " + std::string(GetParam().message)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangedWhileRead,
    ::testing::Values(
        ChangeCase{"cut_short", [](const std::filesystem::path &f) { std::filesystem::resize_file(f, 100); },
                   "it was cut short from 33784 to 100 bytes"},
        ChangeCase{"grown", [](const std::filesystem::path &f) { std::ofstream(f, std::ios::app) << "3000,1\n"; },
                   "it grew from 33784 to 33791 bytes"},
        // Same size: the mapping still covers it, but a row lost its comma.
        ChangeCase{"rewritten", [](const std::filesystem::path &f) {
                     std::string text = many_groups();
                     // The last row is "1999,2.5" and a line end, so the fifth byte from the end
                     // is its comma. The row then has one field instead of two, which only parsing
                     // can reveal as the size is unchanged.
                     text[text.size() - 5] = ';';
                     std::ofstream(f, std::ios::binary) << text;
                   }, ""}),
    [](const auto &info) { return std::string(info.param.id); });

}  // namespace
}  // namespace kav::data::testing
