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
// False, with value untouched, for any other field.  There are two ways of
// gathering the digits, by shifts (any x86-64 processor) and by one byte
// shuffle (those with SSSE3); short_decimal_value is the one this
// processor has.
using ShortDecimalReader = bool (*)(const char *p, size_t n, double &value);
bool short_decimal_by_shifts(const char *p, size_t n, double &value);
bool short_decimal_by_shuffle(const char *p, size_t n, double &value);  // only where SSSE3 is
extern const ShortDecimalReader short_decimal_value;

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
  } else if (field.size() <= 32 && buffer_end - field.data() >= 32 &&
             detail::plain_decimal_32(field.data(), field.size())) {
    return FieldKind::Number;
  }
#else
  (void)buffer_end;
#endif
  return classify_field(field);
}

}  // namespace kav::data
