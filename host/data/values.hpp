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
#if defined(__x86_64__)
#include <tmmintrin.h>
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

// What the test of a field of at most 16 bytes finds in the 16 bytes at p;
// the short-decimal reader goes on from the same masks.
struct DecimalMasks {
  __m128i bytes;        // the 16 bytes at p
  __m128i digit_bytes;  // 0xFF where a byte is a digit
  uint32_t negative;    // 1 when the field starts with '-'
  uint32_t other;       // bits of the field's bytes that are neither a digit nor a leading '-'
  bool plain;           // digits, at most one other byte, and that one a '.'
};
inline DecimalMasks decimal_masks_16(const char *p, size_t n) {
  DecimalMasks m;
  m.bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  m.digit_bytes =  // signed compares: bytes from 0x80 up are negative, so not digits
      _mm_and_si128(_mm_cmpgt_epi8(m.bytes, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(m.bytes, _mm_set1_epi8('9' + 1)));
  const uint32_t within = (1u << n) - 1;
  const uint32_t digits = static_cast<uint32_t>(_mm_movemask_epi8(m.digit_bytes)) & within;
  const uint32_t dots = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(m.bytes, _mm_set1_epi8('.')))) & within;
  m.negative = n > 0 && p[0] == '-';
  m.other = within & ~digits & ~m.negative;
  m.plain = digits != 0 && (m.other & (m.other - 1)) == 0 && (m.other & ~dots) == 0;
  return m;
}

// The same test for a field of at most 16 bytes, from the 16 bytes at p; dot
// is set to the bit of its '.' (0 for none).
inline bool plain_decimal_16(const char *p, size_t n, uint32_t &dot) {
  const DecimalMasks m = decimal_masks_16(p, n);
  dot = m.other;
  return m.plain;
}
#endif

// For the short-decimal readers (values.cpp, and inline where a loop reads many).
constexpr bool kExactDivision = FLT_EVAL_METHOD == 0;  // no wider intermediate to round twice
inline constexpr double kExactPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Shuffle controls, as sums of two rows.  from_end[d]: lane j takes byte
// j - 16 + d, so the last of d bytes lands in the top lane and the lanes
// before the first take zero (a negative control).  past_dot[m]: one more
// from lane m on, which steps over the dot.
struct ShuffleRows {
  alignas(16) int8_t from_end[17][16];
  alignas(16) int8_t past_dot[17][16];
};
constexpr ShuffleRows make_shuffle_rows() {
  ShuffleRows rows{};
  for (int d = 0; d <= 16; ++d)
    for (int j = 0; j < 16; ++j) rows.from_end[d][j] = static_cast<int8_t>(j - 16 + d);
  for (int m = 0; m <= 16; ++m)
    for (int j = 0; j < 16; ++j) rows.past_dot[m][j] = static_cast<int8_t>(j >= m);
  return rows;
}
inline constexpr ShuffleRows kShuffleRows = make_shuffle_rows();

// short_decimal_by_shuffle, inline for a caller that has SSSE3 too.  The
// digits gathered by one byte shuffle to the top lanes of 16, then summed in
// pairs, fours and eights by multiply-adds.  The sign and the dot are made
// zeros first, as is every byte that is no digit.
[[gnu::target("ssse3")]] inline bool short_decimal_shuffled(const char *p, size_t n, double &value) {
  if (!kExactDivision || n > 16) return false;
  const DecimalMasks m = decimal_masks_16(p, n);
  if (!m.plain) return false;
  const __m128i bytes = m.bytes, digit_bytes = m.digit_bytes;
  const uint32_t other = m.other;  // at most the dot
  const unsigned negative = m.negative;
  const unsigned has_dot = other != 0;
  const unsigned dot = has_dot ? static_cast<unsigned>(std::countr_zero(other)) : static_cast<unsigned>(n);
  // The n - has_dot bytes before the dot is stepped over end in the top
  // lane; the lanes from where the dot's byte would land take one more.
  const __m128i control =
      _mm_add_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(kShuffleRows.from_end[n - has_dot])),
                   _mm_load_si128(reinterpret_cast<const __m128i *>(kShuffleRows.past_dot[dot + 16 + has_dot - n])));
  const __m128i values = _mm_and_si128(_mm_sub_epi8(bytes, _mm_set1_epi8('0')), digit_bytes);
  __m128i sums = _mm_shuffle_epi8(values, control);
  sums = _mm_maddubs_epi16(sums, _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1));
  sums = _mm_madd_epi16(sums, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
  sums = _mm_packs_epi32(sums, sums);  // fours of digits fit 16 bits
  sums = _mm_madd_epi16(sums, _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1));
  const uint64_t eights = static_cast<uint64_t>(_mm_cvtsi128_si64(sums));  // the first eight digits low
  const uint64_t integer = (eights & 0xFFFFFFFFu) * 100000000u + (eights >> 32);
  const unsigned fraction_digits = static_cast<unsigned>(n) - dot - has_dot;
  const double magnitude = static_cast<double>(static_cast<int64_t>(integer)) / kExactPowersOfTen[fraction_digits];
  // The sign without a branch: signs in a column follow no pattern a branch predictor learns.
  value = std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude) | uint64_t{negative} << 63);
  return true;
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
