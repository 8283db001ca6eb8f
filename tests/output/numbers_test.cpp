// Column formats of the listing: the decimals chosen for a column of
// estimates, and how single values come out in a fitted format.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <limits>
#include <string>
#include <vector>

#include "host/output/numbers.hpp"
#include "host/output/templates.hpp"

namespace {

using kav::output::ColumnFormat;
using kav::output::fit_format;
using kav::output::Format;
using kav::output::format_value;
using kav::output::Table;

TEST(ColumnFormatTest, EstimateDecimalsGiveEveryValueFourDigitsAndTheLargestSix) {
  struct Case {
    const char *what;
    std::vector<double> values;
    int decimals;
    bool exponent;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"values near one: six digits", {1.5, -0.25}, 5, false},
      {"small value beside a large one keeps four digits", {19.39957, 0.00138}, 6, false},
      {"largest decides when all are alike", {1234.5678, 5240.84}, 2, false},
      {"large values need no decimals", {123456.7, 987654.3}, 0, false},
      {"twelve digits still fixed", {123456789012.0}, 0, false},
      {"thirteen digits go to exponent form", {1234567890123.0}, 5, true},
      {"smallest at the decimals cap", {5.0, 0.000012345}, 8, false},
      {"smallest beyond the cap", {5.0, 0.0000012345}, 5, true},
      {"tiny column as a whole", {3e-7, 1e-6}, 5, true},
      {"largest's six digits yield to the decimals cap", {0.0005, 0.0004}, 8, false},
      {"twelve digits of the largest give the smallest four", {12345678.9, 0.12}, 4, false},
      {"four digits of the smallest need more than twelve", {12345678.9, 0.012}, 5, true},
      {"zeros and non-finite values do not count", {0.0, 2.5, inf, -0.0}, 5, false},
      {"a column of zeros shows whole numbers", {0.0, -0.0}, 0, false},
      {"no values at all", {}, 0, false},
      {"a power of ten has its own magnitude", {0.001, 1.0}, 6, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const ColumnFormat f = fit_format(Format::Estimate, c.values);
    EXPECT_EQ(f.exponent, c.exponent);
    EXPECT_EQ(f.decimals, c.decimals);
  }
}

TEST(ColumnFormatTest, FixedKindsIgnoreTheirValues) {
  const std::vector<double> values{0.000123, 98765.4};
  EXPECT_EQ(fit_format(Format::DegreesOfFreedom, values).decimals, 2);
  EXPECT_EQ(fit_format(Format::Statistic, values).decimals, 2);
  EXPECT_EQ(fit_format(Format::PValue, values).decimals, 4);
  EXPECT_EQ(fit_format(Format::Count, values).decimals, 0);
  EXPECT_FALSE(fit_format(Format::DegreesOfFreedom, values).exponent);
}

TEST(ColumnFormatTest, ValuesInAFittedFormat) {
  struct Case {
    ColumnFormat format;
    double value;
    bool missing;
    const char *text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {{Format::Estimate, 6, false}, 0.00138, false, "0.001380"},
      {{Format::Estimate, 6, false}, 19.39957, false, "19.399570"},
      {{Format::Estimate, 3, false}, -0.0001, false, "0.000"},  // no negative zero
      {{Format::Estimate, 5, true}, -1.2345678e-7, false, "-1.23457E-07"},
      {{Format::Estimate, 0, false}, 0.0, false, "0"},
      {{Format::Estimate, 4, false}, 1.5, true, "."},
      {{Format::Estimate, 4, false}, nan, false, "."},
      {{Format::PValue, 4, false}, 0.00009, false, "<.0001"},
      {{Format::PValue, 4, false}, 0.0001, false, "0.0001"},
      {{Format::PValue, 4, false}, 1.0, false, "1.0000"},
      {{Format::DegreesOfFreedom, 2, false}, 48062789.394, false, "48062789.39"},
      {{Format::DegreesOfFreedom, 2, false}, 3.5e15, false, "3.50000E+15"},
      {{Format::Count, 0, false}, 10.0, false, "10"},
      {{Format::Value, 0, false}, 0.1, false, "0.1"},
      {{Format::Value, 0, false}, 1.5, true, ""},  // a CLASS column the row's effect lacks
      {{Format::Count, 0, false}, 3.0, false, "3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_value(c.format, c.value, c.missing), c.text);
  }
}

TEST(ColumnFormatTest, LevelsInPlainDecimalAndConstantsAsWritten) {
  struct Case {
    double value;
    const char *plain;     // CLASS levels and BY values
    const char *constant;  // TEST coefficients and constants
  };
  const Case cases[] = {
      {100000.0, "100000", "100000"},
      {0.1 + 0.2, "0.3", "0.3"},  // 0.30000000000000004 rounded to 12 characters / digits
      {-2.5, "-2.5", "-2.5"},
      {123456789012.0, "123456789012", "123456789012"},
      {1234567890123.0, "1.234568e+12", "1.23456789012e+12"},
      {0.000012345678901, "0.0000123457", "1.2345678901e-05"},
      {1.5e-17, "1.5e-17", "1.5e-17"},
      {-0.0, "0", "0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(kav::output::plain_number(c.value), c.plain);
    EXPECT_EQ(kav::output::constant_text(c.value), c.constant);
  }
}

TEST(ColumnFormatTest, SharedColumnsOfATableGetOneFormat) {
  // The estimate needs five decimals alone, its small standard error seven:
  // both show seven.  DF keeps its own format.
  Table t;
  t.template_path = "stat.poolstats.ParameterEstimates";
  t.columns = {{"Estimate", "", true, 0, ""}, {"StdErr", "", true, 0, ""}, {"DF", "", true, 0, ""}};
  t.rows = {{{false, 2.5, ""}, {false, 0.0001234, ""}, {false, 12.5, ""}}};
  const std::vector<ColumnFormat> f = kav::output::table_formats(kav::output::template_for(t.template_path), t);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].decimals, 7);
  EXPECT_EQ(f[1].decimals, 7);
  EXPECT_EQ(f[2].decimals, 2);
}

}  // namespace

namespace {

// Fixed decimals as the C library prints them, the reference for the
// listing's own formatting (which takes a faster road for most values).
std::string printf_fixed(double value, int decimals) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

TEST(ColumnFormatTest, FixedDecimalsRoundAsPrintfDoes) {
  std::mt19937_64 random(20261218);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> power(-9, 11);
  std::vector<double> values = {0.125, 0.375, 2.5, -2.5, 1e-9, 0.0049999999999999999, 0.005, 1.0000000005,
                                123456.7850000001, 999999.9999999, 4503599627.370497, 987654321098.765};
  for (int i = 0; i < 200000; ++i) values.push_back(mantissa(random) * std::pow(10.0, power(random)));
  // Values a hair from a rounding half, where the fast road must step aside.
  for (int i = 0; i < 20000; ++i) {
    const int d = i % 9;
    const double half = (std::floor(mantissa(random) * 1e6) + 0.5) / std::pow(10.0, d);
    values.insert(values.end(), {half, std::nextafter(half, 0.0), std::nextafter(half, 1e300)});
  }
  for (double v : values) {
    for (int d = 0; d <= 8; ++d) {
      const std::string expected = printf_fixed(v, d);
      if (expected.find_first_not_of("-0.") == std::string::npos) continue;  // a negative zero is shown unsigned
      const std::string shown = format_value(ColumnFormat{Format::Estimate, d, false}, v, false);
      ASSERT_EQ(shown, expected) << "value " << printf_fixed(v, 20) << ", " << d << " decimals";
    }
  }
}

}  // namespace

// The fast shortest form against std::to_chars, which it stands in for:
// random bit patterns over every exponent, short decimals at every power
// of ten (where fixed and exponent form trade places), every count of
// digits with the point before, among and after them, every whole number
// to 10^5 (written from its digits) and past it, integers about 2^53,
// every power of two (the double below it is nearer than the one above)
// and its neighbours, the smallest subnormals (of one to four digits) and
// the ends of the range.
TEST(ShortestTextTest, SameAsToChars) {
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.1, 1e5, 1e-5, 1e16, 1e22, 1e23, 123456789012345678e3,
                                std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::lowest(),
                                std::numeric_limits<double>::infinity(), std::nan("")};
  for (int e = -325; e <= 309; ++e)
    for (double k : {1.0, 2.5, 12.0, 123.25, 1.2345678901234567})
      values.push_back(k * std::pow(10.0, e));
  for (double base : {0x1p53, 0x1p54, 0x1p60}) {
    for (int d = -3; d <= 3; ++d) values.push_back(base + d * 2 * (base / 0x1p53));
  }
  for (const char *digits : {"7", "99999999999999999", "12345678901234567", "10000000000000001"}) {
    for (size_t count = 1; count <= std::strlen(digits); ++count) {
      for (int e = -24; e <= 24; ++e) {
        const double v = std::strtod((std::string(digits, count) + "e" + std::to_string(e)).c_str(), nullptr);
        values.push_back(v);
        values.push_back(-v);
      }
    }
  }
  for (int e : {-99, -100, 99, 100}) values.push_back(1.5 * std::pow(10.0, e));
  for (uint64_t power = uint64_t{1} << 52; power < uint64_t{0x7FF} << 52; power += uint64_t{1} << 52) {
    for (uint64_t bits : {power - 1, power, power + 1}) values.push_back(std::bit_cast<double>(bits));
  }
  for (uint64_t bits = 1; bits < 5000; ++bits) values.push_back(std::bit_cast<double>(bits));
  for (int whole = -100010; whole <= 100010; ++whole) values.push_back(whole);
  std::mt19937_64 random(15);
  for (int i = 0; i < 100000; ++i) values.push_back(std::bit_cast<double>(random() & 0x800FFFFFFFFFFFFFull));
  for (int i = 0; i < 2000000; ++i) values.push_back(std::bit_cast<double>(random()));
  std::normal_distribution<double> normal(0.0, 1.0);
  for (int i = 0; i < 200000; ++i) values.push_back(normal(random) * std::pow(10.0, i % 40 - 20));
  for (double v : values) {
    char expected[64], got[kav::output::kShortestChars];
    const std::string want(expected, std::to_chars(expected, expected + sizeof expected, v).ptr);
    const std::string have(got, kav::output::shortest_chars(got, v));
    if (have != want) {
      ADD_FAILURE() << "for " << want << " (bits " << std::hex << std::bit_cast<uint64_t>(v) << ") got " << have;
      break;
    }
  }
}
