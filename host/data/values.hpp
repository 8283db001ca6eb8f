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

#include <bit>
#include <cfloat>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kavpools/kavpools.h"

namespace kav::data {

enum class FieldKind { Missing, Number, Text };

// What a field holds; the test the column typing applies to every field.
FieldKind classify_field(std::string_view field);
// The same, faster, for a field inside a buffer that ends at buffer_end:
// bytes past the field, up to the end, may be read (never past it).
inline FieldKind classify_field_in(std::string_view field, const char *buffer_end);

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

// The value of a plain decimal ("-12.5", "3", ".25", "7.") of at most 16
// bytes, read without from_chars, and the double from_chars gives.  With a
// dot it has at most 15 digits: taken as one integer they are an exact
// double, as is the power of ten that scales them, so the one division
// rounds correctly.  Without one the integer's conversion is the only
// rounding.  Reads the 16 bytes from p, which must all lie in the buffer.
// False, with value untouched, for any other field.
inline bool short_decimal_value(const char *p, size_t n, double &value);

// field_number for a field inside a buffer that ends at buffer_end.
inline double field_number_in(std::string_view field, const char *buffer_end) {
  double value;
  if (field.size() <= 16 && buffer_end - field.data() >= 16 && short_decimal_value(field.data(), field.size(), value))
    return value;
  return field_number(field);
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

// ---- classify_field_in, inline: the typing pass runs it on every field.

namespace detail {

// Longest text without an exponent whose range from_chars cannot exceed.
inline constexpr size_t kShortPlainNumber = 20;

#if defined(__SSE2__)
// A plain decimal ("-12.5", "3", ".25") in the 32 bytes from p, of which the
// first n (at most 32) are the field: one pass without branches per byte.
// A byte that is not a digit may only be a '-' in front or a single '.'.
inline bool plain_decimal_32(const char *p, size_t n) {
  __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
  auto mask = [](__m128i bytes) { return static_cast<uint32_t>(_mm_movemask_epi8(bytes)); };
  auto digits = [](__m128i v) {  // signed compares: bytes from 0x80 up are negative, so not digits
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  };
  const __m128i dot = _mm_set1_epi8('.');
  uint32_t within = n >= 32 ? ~0u : (1u << n) - 1;
  uint32_t digit = (mask(digits(low)) | mask(digits(high)) << 16) & within;
  uint32_t dots = (mask(_mm_cmpeq_epi8(low, dot)) | mask(_mm_cmpeq_epi8(high, dot)) << 16) & within;
  uint32_t other = within & ~digit;
  if (n > 0 && p[0] == '-') other &= ~1u;
  bool at_most_one = (other & (other - 1)) == 0;
  return digit != 0 && at_most_one && (other & ~dots) == 0;
}

// The same for a field of at most 16 bytes, from the 16 bytes at p; dot is
// set to the bit of its '.' (0 for none).
inline bool plain_decimal_16(const char *p, size_t n, uint32_t &dot) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  const __m128i digit_bytes =  // signed compares: bytes from 0x80 up are negative, so not digits
      _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
  const uint32_t within = (1u << n) - 1;
  const uint32_t digits = static_cast<uint32_t>(_mm_movemask_epi8(digit_bytes)) & within;
  const uint32_t dots = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')))) & within;
  const uint32_t other = within & ~digits & ~static_cast<uint32_t>(n > 0 && p[0] == '-');
  dot = other;
  return digits != 0 && (other & (other - 1)) == 0 && (other & ~dots) == 0;
}
#endif

}  // namespace detail

inline FieldKind classify_field_in(std::string_view field, const char *buffer_end) {
#if defined(__SSE2__)
  uint32_t dot;
  if (field.size() <= 16 && buffer_end - field.data() >= 16) {
    if (detail::plain_decimal_16(field.data(), field.size(), dot)) return FieldKind::Number;
  } else if (field.size() <= detail::kShortPlainNumber && buffer_end - field.data() >= 32 &&
             detail::plain_decimal_32(field.data(), field.size())) {
    return FieldKind::Number;
  }
#else
  (void)buffer_end;
#endif
  return classify_field(field);
}

// ---- short_decimal_value, inline: it runs once per bound numeric field.

namespace detail {

// The number that 8 ASCII digits spell, the first in the lowest byte.
inline uint32_t eight_digits(uint64_t word) {
  word -= 0x3030303030303030ull;
  word = word * 10 + (word >> 8);  // pairs of digits in every other byte
  return static_cast<uint32_t>(
      (((word & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((word >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
      32);
}

// The 16 bytes low (first 8) and high as one number, first byte lowest.
// Drops the byte at bit `at` (below 128): the bytes above it move down one.
inline void close_dot(uint64_t &low, uint64_t &high, unsigned at) {
  const uint64_t low_moved = (low >> 8) | (high << 56), high_moved = high >> 8;
  const uint64_t keep_low = at >= 64 ? ~uint64_t{0} : (uint64_t{1} << at) - 1;
  const uint64_t keep_high = at >= 128 ? ~uint64_t{0} : at <= 64 ? 0 : (uint64_t{1} << (at - 64)) - 1;
  low = (low & keep_low) | (low_moved & ~keep_low);
  high = (high & keep_high) | (high_moved & ~keep_high);
}

// Shifts the 16 bytes up by bits (below 128).
inline void shift_up(uint64_t &low, uint64_t &high, unsigned bits) {
  if (bits >= 64) {
    high = low << (bits - 64);
    low = 0;
  } else if (bits > 0) {
    high = (high << bits) | (low >> (64 - bits));
    low <<= bits;
  }
}

// Makes the bytes below bit `at` (below 128) ASCII zeros.
inline void zeros_below(uint64_t &low, uint64_t &high, unsigned at) {
  constexpr uint64_t kZeros = 0x3030303030303030ull;
  const uint64_t kept_low = at >= 64 ? 0 : ~uint64_t{0} << at;
  const uint64_t kept_high = at >= 64 ? ~uint64_t{0} << (at - 64) : ~uint64_t{0};
  low = (low & kept_low) | (kZeros & ~kept_low);
  high = (high & kept_high) | (kZeros & ~kept_high);
}

inline constexpr double kExactPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

}  // namespace detail

inline bool short_decimal_value(const char *p, size_t n, double &value) {
#if defined(__SSE2__) && FLT_EVAL_METHOD == 0
  uint32_t other;
  if (n > 16 || !detail::plain_decimal_16(p, n, other)) return false;
  const bool negative = p[0] == '-';

  // The digits without the dot, moved to the top bytes of the 16 and the
  // bytes below them made '0': then each half is eight digits.
  uint64_t low, high;
  std::memcpy(&low, p, 8);
  std::memcpy(&high, p + 8, 8);
  const bool has_dot = other != 0;
  const unsigned dot = has_dot ? static_cast<unsigned>(std::countr_zero(other)) : 16;
  detail::close_dot(low, high, 8 * dot);
  const unsigned end = static_cast<unsigned>(n) - has_dot;  // one past the last digit
  const unsigned count = end - negative;                     // digits, at least one
  detail::shift_up(low, high, 8 * (16 - end));
  detail::zeros_below(low, high, 8 * (16 - count));
  const uint64_t integer = uint64_t{detail::eight_digits(low)} * 100000000u + detail::eight_digits(high);
  const unsigned fraction_digits = has_dot ? static_cast<unsigned>(n) - dot - 1 : 0;
  const double magnitude = static_cast<double>(integer) / detail::kExactPowersOfTen[fraction_digits];
  // The sign without a branch: signs in a column follow no pattern a branch predictor learns.
  value = std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude) | uint64_t{negative} << 63);
  return true;
#else
  (void)p, (void)n, (void)value;
  return false;
#endif
}

}  // namespace kav::data
