// Numbers as text: the listing's display formats and the unrounded form
// that JSON and CSV carry.
#pragma once

#include <string>
#include <vector>

#include "host/output/templates.hpp"

namespace kav::output {

// The shortest decimal text that reads back as the same double.
std::string shortest(double value);

// A display format fitted to one column: every value of the column gets the
// same count of decimals, unless the column is shown in exponent form.
struct ColumnFormat {
  Format kind = Format::Estimate;
  int decimals = 0;          // digits after the point
  bool exponent = false;     // the whole column in exponent form
};

// Chooses decimals for the values of a column (missing values excluded).
ColumnFormat fit_format(Format kind, const std::vector<double> &values);

// One value in the column's format; a missing value is ".".
std::string format_value(const ColumnFormat &format, double value, bool missing);

}  // namespace kav::output
