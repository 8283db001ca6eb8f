// Display formats.
//
// Estimates and variances get six significant digits for the largest
// value of their column, so a column of values near 1 shows five decimals
// and a column of values near 1000 shows two; a column whose
// largest value is very small or very large goes to exponent form as a
// whole, so that its values still line up.  A single value too large for the
// column's fixed form is shown in exponent form alone.
#include "host/output/numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace kav::output {

namespace {

constexpr int kSignificant = 6;       // digits shown for a column's largest estimate
constexpr int kMaxDecimals = 8;
constexpr double kFixedLimit = 1e11;  // at or above it a value takes exponent form
constexpr double kSmallLimit = 1e-4;  // a column whose largest value is below it takes exponent form

// "-0.000" reads as a negative number that is not there.
std::string drop_negative_zero(std::string s) {
  if (!s.empty() && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

}  // namespace

std::string shortest(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

ColumnFormat fit_format(Format kind, const std::vector<double> &values) {
  ColumnFormat f;
  f.kind = kind;
  switch (kind) {
    case Format::DegreesOfFreedom:
    case Format::Statistic: f.decimals = 2; return f;
    case Format::PValue: f.decimals = 4; return f;
    case Format::Count:
    case Format::Value:
    case Format::Text: return f;
    case Format::Estimate: break;
  }
  double largest = 0.0;
  for (double v : values) largest = std::max(largest, std::fabs(v));
  if (largest == 0.0) {
    f.decimals = 4;
  } else if (largest < kSmallLimit || largest >= kFixedLimit) {
    f.exponent = true;
    f.decimals = kSignificant - 1;
  } else {
    const int magnitude = static_cast<int>(std::floor(std::log10(largest)));
    f.decimals = std::clamp(kSignificant - 1 - magnitude, 0, kMaxDecimals);
  }
  return f;
}

std::string format_value(const ColumnFormat &f, double value, bool missing) {
  if (missing || !std::isfinite(value)) return ".";
  switch (f.kind) {
    case Format::PValue:
      if (value < 0.0001) return "<.0001";
      return fmt::format("{:.4f}", value);
    case Format::Value: return shortest(value);
    default: break;
  }
  if (f.exponent || std::fabs(value) >= kFixedLimit) {
    return fmt::format("{:.{}E}", value, f.exponent ? f.decimals : kSignificant - 1);
  }
  return drop_negative_zero(fmt::format("{:.{}f}", value, f.decimals));
}

}  // namespace kav::output
