// Numbers as text: the listing's display formats and the unrounded form
// that JSON and CSV carry.
#pragma once

#include <string>
#include <vector>

#include "host/output/table.hpp"
#include "host/output/templates.hpp"

namespace kav::output {

// The shortest decimal text that reads back as the same double.
std::string shortest(double value);

// The text std::to_chars gives a double with no format (the shortest that
// reads back, fixed or exponent form, whichever is shorter, fixed on a tie),
// written at first, which has room for kShortestChars (more than the text
// needs: it is written in blocks); returns its end.
// About twice as fast as std::to_chars (bench/numbers.cpp), which JSON
// output of many groups spends much of its time in.
inline constexpr size_t kShortestChars = 48;
char *shortest_chars(char *first, double value);

// A value as a person writes it, in at most 12 characters: plain decimal
// (100000, not 1e+05) as long as that keeps its digits, the shortest text
// that reads back when it fits, exponent form only for magnitudes that
// plain decimal cannot show in 12 characters.
std::string plain_number(double value);

// A coefficient or constant as written: at most 12 significant digits, no
// trailing zeros (0.1 + 0.2 shows as 0.3).
std::string constant_text(double value);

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
// The same into out, whose storage is kept.
void format_value_into(std::string &out, const ColumnFormat &format, double value, bool missing);

// The format of every column of a table (character columns get Text).
// Columns whose views share a key are fitted to all their values together,
// so that they show the same decimals.
std::vector<ColumnFormat> table_formats(const Template &t, const Table &table);
// The same with the views of the table's columns at hand (one per column).
std::vector<ColumnFormat> table_formats(const std::vector<ColumnView> &views, const Table &table);

}  // namespace kav::output
