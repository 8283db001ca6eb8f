// Display formats.
//
// An estimate column gets one count of decimals for all its values, chosen
// so that every nonzero value shows at least four significant digits and the
// largest shows six where that stays within eight decimals.  A column whose
// small values would need more than eight decimals, or whose largest value
// would then carry more than twelve significant digits, goes to exponent form
// as a whole, so that its values still line up.  A column of zeros shows
// whole numbers.  Degrees of freedom and t and F values show two decimals,
// p-values four; a single one of them too large for twelve digits is shown
// in exponent form alone.
#include "host/output/numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace kav::output {

namespace {

constexpr int kLeastSignificant = 4;   // digits every nonzero value of a column shows
constexpr int kLargestSignificant = 6; // digits the largest value shows when the caps allow
constexpr int kMaxDecimals = 8;
constexpr int kMaxSignificant = 12;    // digits the largest value may carry in fixed form
constexpr int kExponentDecimals = 5;   // mantissa digits after the point in exponent form
constexpr double kFixedLimit = 1e12;   // a count, DF or statistic this large is shown in exponent form alone

// The power of ten of a value's leading digit: 2 for 345.6, -3 for 0.00123.
int magnitude(double value) { return static_cast<int>(std::floor(std::log10(std::fabs(value)))); }

// Fixed form with the given decimals, correctly rounded (as printf rounds,
// without its locale and far faster; reports of many groups format millions).
std::string fixed(double value, int decimals) {
  char buffer[64];  // a value below kFixedLimit with kMaxDecimals takes at most 22
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return fmt::format("{:.{}f}", value, decimals);
  return std::string(buffer, result.ptr);
}

// "-0.000" reads as a negative number that is not there.
std::string drop_negative_zero(std::string s) {
  if (!s.empty() && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

ColumnFormat estimate_format(const std::vector<double> &values) {
  ColumnFormat f;
  double largest = 0.0, smallest = 0.0;  // of the nonzero finite magnitudes
  for (double v : values) {
    const double a = std::fabs(v);
    if (a == 0.0 || !std::isfinite(a)) continue;
    largest = std::max(largest, a);
    smallest = smallest == 0.0 ? a : std::min(smallest, a);
  }
  if (largest == 0.0) return f;
  const int top = magnitude(largest);
  const int needed = std::max(kLeastSignificant - 1 - magnitude(smallest), 0);
  const int cap = std::min(kMaxDecimals, kMaxSignificant - 1 - top);
  if (needed > cap) {
    f.exponent = true;
    f.decimals = kExponentDecimals;
    return f;
  }
  f.decimals = std::clamp(kLargestSignificant - 1 - top, needed, cap);
  return f;
}

}  // namespace

std::string shortest(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

ColumnFormat fit_format(Format kind, const std::vector<double> &values) {
  ColumnFormat f;
  switch (kind) {
    case Format::DegreesOfFreedom:
    case Format::Statistic: f.decimals = 2; break;
    case Format::PValue: f.decimals = 4; break;
    case Format::Count:
    case Format::Value:
    case Format::Text: break;
    case Format::Estimate: f = estimate_format(values); break;
  }
  f.kind = kind;
  return f;
}

std::string format_value(const ColumnFormat &f, double value, bool missing) {
  if (missing || !std::isfinite(value)) return ".";
  switch (f.kind) {
    case Format::PValue:
      if (value < 0.0001) return "<.0001";
      return fixed(value, 4);
    case Format::Value: return shortest(value);
    default: break;
  }
  if (f.exponent) return fmt::format("{:.{}E}", value, f.decimals);
  if (std::fabs(value) >= kFixedLimit) return fmt::format("{:.{}E}", value, kExponentDecimals);
  return drop_negative_zero(fixed(value, f.decimals));
}

}  // namespace kav::output
