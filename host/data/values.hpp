// Numbers in data-set files: recognising them, reading them and writing
// them back as the short texts tables and BY lines show.
//
// A field is a number when, after the blanks around it, it is a decimal
// number with an optional sign, fraction and exponent ("-1.5", ".5", "2e-3")
// that fits a double.  An empty field, blanks only, a lone "." and the words
// NA and NaN (in any case) are missing values.  Everything else ("inf",
// "0x10", "1,5") is text.  Numbers are
// read with std::from_chars: no locale, no copies.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "kavpools/kavpools.h"

namespace kav::data {

enum class FieldKind { Missing, Number, Text };

// What a field holds; the test the column typing applies to every field.
FieldKind classify_field(std::string_view field);
// The same, faster, for a field inside a buffer that ends at buffer_end:
// bytes past the field, up to the end, may be read (never past it).
FieldKind classify_field_in(std::string_view field, const char *buffer_end);

// The field's value: the number, or the missing double when the field is
// missing or not a number.  The common case (a number as from_chars reads
// it, nothing around it) is inline at the caller; blanks around a number, a
// leading '+' and missing values go to field_number_general.
double field_number_general(std::string_view field);
inline double field_number(std::string_view field) {
  if (!field.empty() && ((field.front() >= '0' && field.front() <= '9') || field.front() == '-' || field.front() == '.')) {
    double value;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec == std::errc() && end == field.data() + field.size()) return value;
  }
  return field_number_general(field);
}

double missing_value();
bool is_missing(double value);  // exponent bits all ones, as the module tests

// Width of a numeric variable's formatted value.
constexpr int kNumberWidth = 12;

// Writes value as the shortest decimal text that reads back as the same
// double when that takes at most 12 characters; otherwise the closest text
// of 12 characters at most (exponent form for large and small magnitudes).
// A missing value is ".".  Returns the number of characters written to out.
int format_number(double value, char out[kNumberWidth]);

}  // namespace kav::data
