// Recognising, reading and formatting the numbers of data-set files.
#include "host/data/values.hpp"

#include <bit>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kav::data {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal-number grammar, checked byte by byte; from_chars would also
// take "inf", "nan" and a bare "1e" prefix, which are not numbers here.
bool decimal_syntax(std::string_view s, bool &has_exponent) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && is_digit(s[i])) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  has_exponent = false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    has_exponent = true;
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < n && is_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == n;
}

// from_chars on a text that passed decimal_syntax (it rejects a leading '+').
bool parse_double(std::string_view s, double &value) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

using detail::kShortPlainNumber;

// Past the digits at p: eight at a time while a whole word is digits.
[[gnu::always_inline]] inline const char *skip_digits(const char *p, const char *end) {
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // Every byte 0x30..0x39: high nibble 3, and adding 6 keeps it 3.
    if (((word & 0xF0F0F0F0F0F0F0F0ull) | (((word + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) !=
        0x3333333333333333ull)
      break;
    p += 8;
  }
  while (p < end && is_digit(*p)) ++p;
  return p;
}

// "-12.5", "3", ".25": the form nearly every number in a file takes, checked
// without the general grammar.
bool plain_decimal(std::string_view s) {
  const char *p = s.data(), *end = p + s.size();
  if (p < end && *p == '-') ++p;
  const char *start = p;
  p = skip_digits(p, end);
  bool digits = p > start;
  if (p < end && *p == '.') {
    start = ++p;
    p = skip_digits(p, end);
    digits |= p > start;
  }
  return digits && p == end;
}


}  // namespace

double missing_value() { return std::bit_cast<double>(KAV_MISSING_BITS); }

bool is_missing(double value) {
  return (std::bit_cast<uint64_t>(value) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

namespace {

// R's write.csv writes a missing number as NA, and NaN is how other tools
// write one; in a numeric column both are missing, as "." and empty are.
bool missing_word(std::string_view s) {
  auto folded = [&](std::string_view word) {
    if (s.size() != word.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
      if ((s[i] | 0x20) != word[i]) return false;
    return true;
  };
  return folded("na") || folded("nan");
}

}  // namespace

FieldKind classify_field(std::string_view field) {
  if (field.size() <= kShortPlainNumber && plain_decimal(field)) return FieldKind::Number;
  std::string_view s = trim_blanks(field);
  if (s.empty() || s == "." || missing_word(s)) return FieldKind::Missing;
  bool has_exponent = false;
  if (!decimal_syntax(s, has_exponent)) return FieldKind::Text;
  if (has_exponent || s.size() > kShortPlainNumber) {
    double value;
    if (!parse_double(s, value)) return FieldKind::Text;  // beyond the range of a double
  }
  return FieldKind::Number;
}

double field_number_general(std::string_view field) {
  std::string_view s = trim_blanks(field);
  bool has_exponent = false;
  double value;
  if (s.empty() || !decimal_syntax(s, has_exponent) || !parse_double(s, value)) return missing_value();
  return value;
}

int format_number(double value, char out[kNumberWidth]) {
  if (is_missing(value)) {
    out[0] = '.';
    return 1;
  }
  char text[64];
  auto shortest = std::to_chars(text, text + sizeof text, value);
  int length = static_cast<int>(shortest.ptr - text);
  // Too long to be exact in 12 characters: the most significant digits that fit.
  for (int precision = kNumberWidth; length > kNumberWidth && precision > 0; --precision) {
    auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
    length = static_cast<int>(r.ptr - text);
  }
  std::memcpy(out, text, static_cast<size_t>(length));
  return length;
}

}  // namespace kav::data
