// Recognising, reading and formatting the numbers of data-set files.
#include "host/data/values.hpp"

#include <bit>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <tmmintrin.h>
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

// Longest text without an exponent whose value is always in a double's
// range: below 10^300 and, unless zero, at least 10^-300, so from_chars
// need not be asked.
constexpr size_t kPlainInRange = 300;

// A text that passed decimal_syntax whose value is surely in a double's
// range without from_chars: zero, or its first significant digit stands for
// 10^e with |e| <= 300 (an exponent of more than six digits: not sure).
bool surely_in_range(std::string_view s) {
  size_t i = 0, n = s.size();
  if (s[i] == '+' || s[i] == '-') ++i;
  int64_t digits_before_dot = 0, first = INT64_MIN;  // first: power of ten of the first nonzero digit
  for (; i < n && is_digit(s[i]); ++i, ++digits_before_dot)
    if (first == INT64_MIN && s[i] != '0') first = -digits_before_dot;  // made relative below
  if (first != INT64_MIN) first += digits_before_dot - 1;
  if (i < n && s[i] == '.')
    for (int64_t place = -1; ++i < n && is_digit(s[i]); --place)
      if (first == INT64_MIN && s[i] != '0') first = place;
  int64_t exponent = 0;
  if (i < n) {  // e or E, then the exponent
    bool negative = s[++i] == '-';
    if (s[i] == '+' || s[i] == '-') ++i;
    while (i < n && s[i] == '0') ++i;
    if (n - i > 6) return false;
    for (; i < n; ++i) exponent = exponent * 10 + (s[i] - '0');
    if (negative) exponent = -exponent;
  }
  if (first == INT64_MIN) return true;  // zero, whatever the exponent
  return first + exponent >= -300 && first + exponent <= 300;
}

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
  if (field.size() <= kPlainInRange && plain_decimal(field)) return FieldKind::Number;
  std::string_view s = trim_blanks(field);
  if (s.empty() || s == "." || missing_word(s)) return FieldKind::Missing;
  bool has_exponent = false;
  if (!decimal_syntax(s, has_exponent)) return FieldKind::Text;
  if ((has_exponent || s.size() > kPlainInRange) && !surely_in_range(s)) {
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

// ---- Short plain decimals without from_chars

namespace {

using detail::kExactDivision;
using detail::kExactPowersOfTen;

#if defined(__SSE2__)
// The number that 8 ASCII digits spell, the first in the lowest byte.
uint32_t eight_digits(uint64_t word) {
  word -= 0x3030303030303030ull;
  word = word * 10 + (word >> 8);  // pairs of digits in every other byte
  return static_cast<uint32_t>(
      (((word & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((word >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
      32);
}

// The 16 bytes low (first 8) and high as one number, first byte lowest.
// Drops the byte at bit `at` (below 128): the bytes above it move down one.
void close_dot(uint64_t &low, uint64_t &high, unsigned at) {
  const uint64_t low_moved = (low >> 8) | (high << 56), high_moved = high >> 8;
  const uint64_t keep_low = at >= 64 ? ~uint64_t{0} : (uint64_t{1} << at) - 1;
  const uint64_t keep_high = at >= 128 ? ~uint64_t{0} : at <= 64 ? 0 : (uint64_t{1} << (at - 64)) - 1;
  low = (low & keep_low) | (low_moved & ~keep_low);
  high = (high & keep_high) | (high_moved & ~keep_high);
}

// Shifts the 16 bytes up by bits (below 128).
void shift_up(uint64_t &low, uint64_t &high, unsigned bits) {
  if (bits >= 64) {
    high = low << (bits - 64);
    low = 0;
  } else if (bits > 0) {
    high = (high << bits) | (low >> (64 - bits));
    low <<= bits;
  }
}

// Makes the bytes below bit `at` (below 128) ASCII zeros.
void zeros_below(uint64_t &low, uint64_t &high, unsigned at) {
  constexpr uint64_t kZeros = 0x3030303030303030ull;
  const uint64_t kept_low = at >= 64 ? 0 : ~uint64_t{0} << at;
  const uint64_t kept_high = at >= 64 ? ~uint64_t{0} << (at - 64) : ~uint64_t{0};
  low = (low & kept_low) | (kZeros & ~kept_low);
  high = (high & kept_high) | (kZeros & ~kept_high);
}
#endif

}  // namespace

bool short_decimal_by_shifts(const char *p, size_t n, double &value) {
#if defined(__SSE2__)
  uint32_t other;
  if (!kExactDivision || n > 16 || !detail::plain_decimal_16(p, n, other)) return false;
  const bool negative = p[0] == '-';

  // The digits without the dot, moved to the top bytes of the 16 and the
  // bytes below them made '0': then each half is eight digits.
  uint64_t low, high;
  std::memcpy(&low, p, 8);
  std::memcpy(&high, p + 8, 8);
  const bool has_dot = other != 0;
  const unsigned dot = has_dot ? static_cast<unsigned>(std::countr_zero(other)) : 16;
  close_dot(low, high, 8 * dot);
  const unsigned end = static_cast<unsigned>(n) - has_dot;  // one past the last digit
  const unsigned count = end - negative;                     // digits, at least one
  shift_up(low, high, 8 * (16 - end));
  zeros_below(low, high, 8 * (16 - count));
  const uint64_t integer = uint64_t{eight_digits(low)} * 100000000u + eight_digits(high);
  const unsigned fraction_digits = has_dot ? static_cast<unsigned>(n) - dot - 1 : 0;
  const double magnitude = static_cast<double>(integer) / kExactPowersOfTen[fraction_digits];
  // The sign without a branch: signs in a column follow no pattern a branch predictor learns.
  value = std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude) | uint64_t{negative} << 63);
  return true;
#else
  (void)p, (void)n, (void)value;
  return false;
#endif
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("ssse3")]] bool short_decimal_by_shuffle(const char *p, size_t n, double &value) {
  return detail::short_decimal_shuffled(p, n, value);
}
#else
bool short_decimal_by_shuffle(const char *p, size_t n, double &value) { return short_decimal_by_shifts(p, n, value); }
#endif

namespace {

ShortDecimalReader reader_for_this_processor() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();  // static initializers may run before the library's own
  if (__builtin_cpu_supports("ssse3")) return short_decimal_by_shuffle;
#endif
  return short_decimal_by_shifts;
}

}  // namespace

const ShortDecimalReader short_decimal_value = reader_for_this_processor();

namespace {

// An integer below 1e11 whose last digit is not 0 is shortest in its plain
// digits (every digit is needed to round-trip, and the exponent form is
// longer), so to_chars of its 64-bit integer writes the same text.
bool plain_integer(double value, long long &integer) {
  if (!(std::fabs(value) < 1e11)) return false;
  integer = static_cast<long long>(value);
  return static_cast<double>(integer) == value && integer % 10 != 0;
}

}  // namespace

int format_number(double value, char out[kNumberWidth]) {
  if (is_missing(value)) {
    out[0] = '.';
    return 1;
  }
  if (long long integer; plain_integer(value, integer)) {
    return static_cast<int>(std::to_chars(out, out + kNumberWidth, integer).ptr - out);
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
