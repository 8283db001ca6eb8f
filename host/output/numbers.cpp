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
// in exponent form alone.  Columns that share a key (an estimate with its
// standard error and limits; the columns of a matrix) are fitted together.
// CLASS levels show in plain decimal, coefficients and constants with at
// most twelve significant digits.
#include "host/output/numbers.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kav::output {

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint64_t kPowersOfTen[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
                                     100000000ull, 1000000000ull, 10000000000ull, 100000000000ull,
                                     1000000000000ull, 10000000000000ull, 100000000000000ull,
                                     1000000000000000ull, 10000000000000000ull, 100000000000000000ull};

// The digits are built in registers and stored in words, never read back
// from memory: bytes stored one by one and read as a block wait for the
// stores to finish.
static_assert(std::endian::native == std::endian::little, "the digits of a word are stored lowest byte first");

inline void store_word(char *at, uint64_t word) { std::memcpy(at, &word, sizeof word); }

// The eight digits of v < 10^8, leading zeros kept, as the characters of
// one word, the first digit in its lowest byte: v's halves, then their
// hundreds, then their tens side by side in lanes of the word, each split
// by a multiplication with a reciprocal exact for the lane's range.
inline uint64_t eight_digits(uint32_t v) {
  const uint64_t halves = (v / 10000) | (uint64_t{v % 10000} << 32);
  const uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Full;  // x / 100 for x < 10^4
  const uint64_t quarters = hundreds | ((halves - hundreds * 100) << 16);
  const uint64_t tens = ((quarters * 103) >> 10) & 0x000F000F000F000Full;  // x / 10 for x < 100
  return tens | ((quarters - tens * 10) << 8) | 0x3030303030303030ull;
}

// The eight bytes of a word from the k-th on (k <= 8), zeros after them.
inline uint64_t from_byte(uint64_t word, int k) { return word >> (4 * k) >> (4 * k); }

constexpr uint64_t kZeros = 0x3030303030303030ull;

constexpr int kLeastSignificant = 4;   // digits every nonzero value of a column shows
constexpr int kLargestSignificant = 6; // digits the largest value shows when the caps allow
constexpr int kMaxDecimals = 8;
constexpr int kMaxSignificant = 12;    // digits the largest value may carry in fixed form
constexpr int kExponentDecimals = 5;   // mantissa digits after the point in exponent form
constexpr double kFixedLimit = 1e12;   // a count, DF or statistic this large is shown in exponent form alone

// The power of ten of a value's leading digit: 2 for 345.6, -3 for 0.00123.
int magnitude(double value) { return static_cast<int>(std::floor(std::log10(std::fabs(value)))); }

// Fixed form with the given decimals, correctly rounded as printf rounds
// (without its locale, and far faster: reports of many groups format
// millions of values), written in buffer; empty when it does not fit
// there.  The common case scales the value by a power of ten
// (exact up to 10^8) in double: below 2^40 the product is off the exact one
// by at most 2^-14, so unless its fraction lies within 1/1000 of a half, it
// rounds as the exact value does.  Near-halves and large values take
// std::to_chars.
constexpr size_t kFixedRoom = 64;  // a value below kFixedLimit with kMaxDecimals takes at most 22
std::string_view fixed_in(char (&buffer)[kFixedRoom], double value, int decimals) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  const double scaled = decimals >= 0 && decimals <= 8 ? std::fabs(value) * kPowers[decimals] : -1.0;
  const double whole = std::floor(scaled);
  if (scaled >= 0.0 && scaled < 1099511627776.0 && std::fabs(scaled - whole - 0.5) > 1e-3) {
    unsigned long long units = static_cast<unsigned long long>(whole) + (scaled - whole > 0.5 ? 1 : 0);
    // From the last digit, two at a time: the decimals (zeros where units
    // runs out), the point, the whole part (at least its units digit), the
    // sign.
    char *const end = buffer + kFixedRoom;
    char *at = end;
    const auto put_pair = [&] {
      at -= 2;
      std::memcpy(at, kPairs + 2 * (units % 100), 2);
      units /= 100;
    };
    for (int k = decimals; k >= 2; k -= 2) put_pair();
    if (decimals % 2 != 0) {
      *--at = static_cast<char>('0' + units % 10);
      units /= 10;
    }
    if (decimals > 0) *--at = '.';
    while (units >= 100) put_pair();
    if (units >= 10) put_pair();
    else *--at = static_cast<char>('0' + units);
    if (std::signbit(value)) *--at = '-';
    return std::string_view(at, static_cast<size_t>(end - at));
  }
  const auto result = std::to_chars(buffer, buffer + kFixedRoom, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return {};
  return std::string_view(buffer, static_cast<size_t>(result.ptr - buffer));
}

std::string fixed(double value, int decimals) {
  char buffer[kFixedRoom];
  const std::string_view text = fixed_in(buffer, value, decimals);
  return text.empty() ? fmt::format("{:.{}f}", value, decimals) : std::string(text);
}

// "-0.000" reads as a negative number that is not there.
std::string_view without_negative_zero(std::string_view s) {
  if (!s.empty() && s[0] == '-' && std::all_of(s.begin() + 1, s.end(), [](char c) { return c == '0' || c == '.'; })) {
    s.remove_prefix(1);
  }
  return s;
}

std::string drop_negative_zero(std::string s) {
  if (without_negative_zero(s).size() < s.size()) s.erase(0, 1);
  return s;
}

// The largest and smallest of the nonzero finite magnitudes of a column's
// values, which are all its format depends on.
struct Extremes {
  double largest = 0.0, smallest = 0.0;
  void take(double v) {
    const double a = std::fabs(v);
    if (a == 0.0 || !std::isfinite(a)) return;
    largest = std::max(largest, a);
    smallest = smallest == 0.0 ? a : std::min(smallest, a);
  }
};

ColumnFormat estimate_format(const Extremes &e) {
  ColumnFormat f;
  const double largest = e.largest, smallest = e.smallest;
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

ColumnFormat format_for(Format kind, const Extremes &e) {
  ColumnFormat f;
  switch (kind) {
    case Format::DegreesOfFreedom:
    case Format::Statistic: f.decimals = 2; break;
    case Format::PValue: f.decimals = 4; break;
    case Format::Count:
    case Format::Value:
    case Format::Constant:
    case Format::Text: break;
    case Format::Estimate: f = estimate_format(e); break;
  }
  f.kind = kind;
  return f;
}

}  // namespace

namespace {

// The shortest decimal of a double, v = c * 2^q, is found in the
// interval of the reals that read back as v: scaled by 10^-k so that the
// interval is between one and ten units wide, it holds at most one
// multiple of ten (a digit fewer) and otherwise the integers below and
// above v * 10^-k, of which the nearer is taken (the even one on a tie).
// The scaled ends and v are computed from a 126-bit 10^-k rounded up,
// with the bits cut off kept as one sticky bit, which is exact enough to
// tell on which side of an integer each of them lies.

// 10^e = g * 2^(floor(log2(10^e)) - 125) with g from 2^125 to 2^126: the
// leading 126 bits of 10^e plus one, as their upper and lower 63.
struct Power {
  uint64_t high, low;
};
constexpr int kLeastPower = -292, kMostPower = 324;  // the e that doubles need
constexpr int kGBits = 126;
constexpr uint64_t kLow63 = (uint64_t{1} << 63) - 1;

constexpr int floor_log2_pow10(int e) { return static_cast<int>((e * 913124641741LL) >> 38); }
constexpr int floor_log10_pow2(int q) { return static_cast<int>((q * 661971961083LL) >> 41); }
// Of 3/4 * 2^q: the interval of a power of two is narrower below it.
constexpr int floor_log10_three_quarters_pow2(int q) {
  return static_cast<int>((q * 661971961083LL - 274743187321LL) >> 41);
}

// A natural number in limbs of 32 bits, the lowest first: enough for the
// table's widest, 2^1216.
struct Natural {
  static constexpr int kLimbs = 40;
  uint64_t limb[kLimbs]{};
  constexpr void times_ten() {
    uint64_t carry = 0;
    for (uint64_t &l : limb) {
      const uint64_t x = l * 10 + carry;
      l = x & 0xFFFFFFFFu;
      carry = x >> 32;
    }
  }
  constexpr void divide_by_ten() {
    uint64_t rest = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
      const uint64_t x = (rest << 32) | limb[i];
      limb[i] = x / 10;
      rest = x % 10;
    }
  }
  // Bits [from, from + count) as a number; bits below 0 are zeros.
  constexpr uint64_t bits(int from, int count) const {
    uint64_t word = 0;
    for (int i = 0; i < count; ++i) {
      const int at = from + i;
      if (at >= 0) word |= ((limb[at / 32] >> (at % 32)) & 1) << i;
    }
    return word;
  }
  // The 126 bits from the given one on, plus one.
  constexpr Power power_from(int from) const {
    Power g{bits(from + 63, 63), bits(from, 63) + 1};
    if (g.low > kLow63) g = {g.high + 1, 0};
    return g;
  }
};

constexpr auto kPowers = [] {
  std::array<Power, kMostPower - kLeastPower + 1> table{};
  Natural n;  // 10^e
  n.limb[0] = 1;
  for (int e = 0; e <= kMostPower; ++e, n.times_ten()) {
    table[e - kLeastPower] = n.power_from(floor_log2_pow10(e) + 1 - kGBits);
  }
  constexpr int kScale = 1216;  // 2^kScale / 10^e: exact as far as the bits taken
  Natural x;
  x.limb[kScale / 32] = uint64_t{1} << (kScale % 32);
  for (int e = -1; e >= kLeastPower; --e) {
    x.divide_by_ten();
    table[e - kLeastPower] = x.power_from(kScale + floor_log2_pow10(e) + 1 - kGBits);
  }
  return table;
}();

// g * cp / 2^127, rounded down, its last bit set when bits were cut off.
inline uint64_t scaled_to_odd(const Power &g, uint64_t cp) {
  const unsigned __int128 upper = static_cast<unsigned __int128>(g.high) * cp;
  const uint64_t lower = static_cast<uint64_t>((static_cast<unsigned __int128>(g.low) * cp) >> 64);
  const uint64_t middle = (static_cast<uint64_t>(upper) >> 1) + lower;
  const uint64_t whole = static_cast<uint64_t>(upper >> 64) + (middle >> 63);
  return whole | (((middle & kLow63) + kLow63) >> 63);
}

// value = significand * 10^exponent, the fewest digits that read back,
// nearest to value among them; trailing zeros may remain.
struct Decimal {
  uint64_t significand;
  int exponent;
};

Decimal shortest_decimal(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t c = biased != 0 ? fraction | (uint64_t{1} << 52) : fraction;
  const int q = (biased != 0 ? biased : 1) - 1075;
  // Ends of the interval and v, times 4; a power of two has the next
  // double below it at half the distance.
  const bool even_spacing = fraction != 0 || biased <= 1;
  const uint64_t cb = c << 2, cbr = cb + 2, cbl = even_spacing ? cb - 2 : cb - 1;
  const int k = even_spacing ? floor_log10_pow2(q) : floor_log10_three_quarters_pow2(q);
  const int h = q + floor_log2_pow10(-k) + 2;
  const Power &g = kPowers[-k - kLeastPower];
  const uint64_t vb = scaled_to_odd(g, cb << h), vbl = scaled_to_odd(g, cbl << h), vbr = scaled_to_odd(g, cbr << h);
  const uint64_t ends_read_back = c & 1;  // an even c: the ends round to it
  const uint64_t s = vb >> 2;
  const uint64_t sp10 = s / 10 * 10, tp10 = sp10 + 10;
  const bool sp10_in = vbl + ends_read_back <= sp10 << 2, tp10_in = (tp10 << 2) + ends_read_back <= vbr;
  if (sp10_in != tp10_in) return {sp10_in ? sp10 : tp10, k};
  const uint64_t t = s + 1;
  const bool s_in = vbl + ends_read_back <= s << 2, t_in = (t << 2) + ends_read_back <= vbr;
  if (s_in != t_in) return {s_in ? s : t, k};
  const auto above_middle = static_cast<int64_t>(vb - ((s + t) << 1));
  return {above_middle < 0 || (above_middle == 0 && (s & 1) == 0) ? s : t, k};
}

// A decimal's digits with zeros after them to seventeen: the first
// sixteen in two words, the last alone; count leaves the zeros out.
struct Digits {
  int count;
  int exponent;  // of the last digit counted
  uint64_t first, second;
  char last;
  explicit Digits(Decimal decimal) {
    uint64_t all = decimal.significand;
    int exponent17 = decimal.exponent;  // of the seventeenth digit
    if (all >= kPowersOfTen[17]) {  // 10^17: the significand rounded up past 17 digits
      all /= 10;
      ++exponent17;
    }
    while (all < kPowersOfTen[15]) {  // subnormals
      all *= 10;
      --exponent17;
    }
    const bool sixteen = all < kPowersOfTen[16];
    all *= sixteen ? 10 : 1;
    exponent17 -= sixteen ? 1 : 0;
    const uint64_t nine = all % 1000000000;  // the last nine digits
    first = eight_digits(static_cast<uint32_t>(all / 1000000000));
    second = eight_digits(static_cast<uint32_t>(nine / 10));
    last = static_cast<char>('0' + nine % 10);
    // Trailing zero digits are the highest zero bytes of the words.
    const int zeros_second = std::countl_zero(second ^ kZeros) / 8;
    const int zeros_first = std::countl_zero(first ^ kZeros) / 8;
    const int zeros = last != '0' ? 0 : 1 + zeros_second + (zeros_second == 8 ? zeros_first : 0);
    count = 17 - zeros;
    exponent = exponent17 + zeros;
  }
  // The digits from the k-th on (1 <= k <= 16) at p.
  void put_from(char *p, int k) const {
    if (k <= 8) {
      store_word(p, from_byte(first, k));
      store_word(p + 8 - k, second);
    } else {
      store_word(p, from_byte(second, k - 8));
    }
    p[16 - k] = last;
  }
  void put(char *p) const {
    store_word(p, first);
    put_from(p + 8, 8);
  }
};

// A nonzero whole number below 10^5 in magnitude (a count, a BY value),
// whose shortest text is its digits: fixed form is no longer than exponent
// form for up to four trailing zeros.
char *whole_chars(char *p, int32_t whole) {
  *p = '-';
  p += whole < 0 ? 1 : 0;
  auto units = static_cast<uint32_t>(whole < 0 ? -whole : whole);
  char *const end = p + (units < 10 ? 1 : units < 100 ? 2 : units < 1000 ? 3 : units < 10000 ? 4 : 5);
  char *at = end;
  for (; units >= 10; units /= 100) {
    at -= 2;
    std::memcpy(at, kPairs + 2 * (units % 100), 2);
  }
  if (at > p) *--at = static_cast<char>('0' + units);
  return end;
}

}  // namespace

// The digits are written in words that may run past the text's end (the
// buffer has room for that).
char *shortest_chars(char *first, double value) {
  if (!std::isfinite(value)) return std::to_chars(first, first + kShortestChars, value).ptr;
  if (value == 0) {  // a Theta0 of every row: "0", or "-0"
    *first = '-';
    first += std::signbit(value) ? 1 : 0;
    *first = '0';
    return first + 1;
  }
  if (std::fabs(value) < 1e5 && static_cast<int32_t>(value) == value) return whole_chars(first, static_cast<int32_t>(value));
  const Digits d(shortest_decimal(value));
  const int exponent = d.exponent;
  const int point = d.count + exponent;  // digits before the decimal point; <= 0 when |value| < 1
  const int several = d.count > 1 ? 1 : 0;  // exponent form has a point
  char *p = first;
  *p = '-';
  p += value < 0 ? 1 : 0;
  // Fixed form where it is no longer than exponent form (which has at
  // least four characters more than the digits and the point).
  if (exponent < 0 && point > 0) {  // 12.345, point <= 16
    d.put(p);
    p[point] = '.';
    d.put_from(p + point + 1, point);
    return p + d.count + 1;
  }
  if (exponent < 0 && point >= -2 - several) {  // 0.00123
    store_word(p, 0x303030303030'2e30ull);  // "0.000000"
    d.put(p + 2 - point);
    return p + d.count + 2 - point;
  }
  if (exponent >= 0 && exponent <= 4 + several + (point > 100 ? 1 : 0)) {  // 1200
    // An integer from 2^53 on need not be its digits followed by zeros;
    // std::to_chars writes it exactly.
    if (exponent > 0 && std::fabs(value) >= 0x1p53) return std::to_chars(first, first + kShortestChars, value).ptr;
    d.put(p);  // the significand's digits, zeros after them
    return p + point;
  }
  p[0] = static_cast<char>(d.first);  // 1.2345e-07
  p[1] = '.';
  d.put_from(p + 2, 1);
  p += several != 0 ? d.count + 1 : 1;
  *p++ = 'e';
  *p++ = point <= 0 ? '-' : '+';
  const int magnitude = std::abs(point - 1);
  if (magnitude >= 100) *p++ = static_cast<char>('0' + magnitude / 100);
  std::memcpy(p, kPairs + 2 * (magnitude % 100), 2);
  return p + 2;
}

std::string shortest(double value) {
  char buffer[kShortestChars];
  return std::string(buffer, shortest_chars(buffer, value));
}

namespace {

constexpr size_t kPlainWidth = 12;

std::string chars(double value, std::chars_format format, int precision = -1) {
  char buffer[400];
  const auto r = precision < 0 ? std::to_chars(buffer, buffer + sizeof buffer, value, format)
                               : std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
  return std::string(buffer, r.ptr);
}

// Digits from the first nonzero one, the point left out: "0.00123" has 3.
size_t significant_digits(const std::string &s) {
  const size_t first = s.find_first_of("123456789");
  if (first == std::string::npos) return 0;
  size_t n = 0;
  for (size_t i = first; i < s.size() && s[i] != 'e'; ++i) n += std::isdigit(static_cast<unsigned char>(s[i])) ? 1 : 0;
  return n;
}

std::string without_trailing_zeros(std::string s) {
  if (s.find('.') == std::string::npos) return s;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

std::string plain_number(double value) {
  if (!std::isfinite(value)) return ".";
  if (value == 0.0) return "0";
  const std::string fixed = chars(value, std::chars_format::fixed);
  if (fixed.size() <= kPlainWidth) return fixed;
  // Rounded to the decimals that fit, when that keeps as many digits as
  // exponent form would (six).
  const size_t point = fixed.find('.');
  const size_t whole = point == std::string::npos ? fixed.size() : point;
  if (whole + 1 < kPlainWidth) {
    const std::string rounded =
        without_trailing_zeros(chars(value, std::chars_format::fixed, static_cast<int>(kPlainWidth - whole - 1)));
    if (significant_digits(rounded) >= std::min<size_t>(6, significant_digits(fixed))) return rounded;
  }
  const std::string exact = shortest(value);
  if (exact.size() <= kPlainWidth) return exact;
  for (int precision = static_cast<int>(kPlainWidth); precision > 0; --precision) {
    const std::string s = chars(value, std::chars_format::general, precision);
    if (s.size() <= kPlainWidth) return s;
  }
  return exact;
}

std::string constant_text(double value) {
  if (!std::isfinite(value)) return ".";
  // Whole numbers of up to twelve digits, the common case, print as %.12g does.
  if (std::fabs(value) < 1e12 && value == std::trunc(value)) {
    char buffer[16];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value)).ptr);
  }
  return drop_negative_zero(fmt::format("{:.12g}", value));
}

ColumnFormat fit_format(Format kind, const std::vector<double> &values) {
  Extremes e;
  for (double v : values) e.take(v);
  return format_for(kind, e);
}

void format_value_into(std::string &out, const ColumnFormat &f, double value, bool missing) {
  // A CLASS column of a row whose effect does not have that variable.
  if (f.kind == Format::Value && (missing || !std::isfinite(value))) {
    out.clear();
    return;
  }
  if (missing || !std::isfinite(value)) {
    out = ".";
    return;
  }
  char buffer[kFixedRoom];
  switch (f.kind) {
    case Format::PValue:
      if (value < 0.0001) {
        out = "<.0001";
      } else {
        const std::string_view text = fixed_in(buffer, value, 4);
        out = text.empty() ? fixed(value, 4) : std::string(text);
      }
      return;
    case Format::Value: out = plain_number(value); return;
    case Format::Constant: out = constant_text(value); return;
    default: break;
  }
  if (f.exponent) {
    out = fmt::format("{:.{}E}", value, f.decimals);
  } else if (std::fabs(value) >= kFixedLimit) {
    out = fmt::format("{:.{}E}", value, kExponentDecimals);
  } else if (const std::string_view text = fixed_in(buffer, value, f.decimals); !text.empty()) {
    out.assign(without_negative_zero(text));
  } else {
    out = drop_negative_zero(fixed(value, f.decimals));
  }
}

std::string format_value(const ColumnFormat &f, double value, bool missing) {
  std::string text;
  format_value_into(text, f, value, missing);
  return text;
}

std::vector<ColumnFormat> table_formats(const Template &t, const Table &table) {
  std::vector<ColumnView> views;
  views.reserve(table.columns.size());
  for (const TableColumn &c : table.columns) views.push_back(view_of(t, c));
  return table_formats(views, table);
}

std::vector<ColumnFormat> table_formats(const std::vector<ColumnView> &views, const Table &table) {
  const size_t n = table.columns.size();
  // The extremes of each column's values, then of each share key's
  // columns together (a table has few keys).
  std::vector<Extremes> extremes(n);
  for (const auto &row : table.rows) {
    for (size_t i = 0; i < n; ++i) {
      if (table.columns[i].numeric && !row[i].missing) extremes[i].take(row[i].number);
    }
  }
  // Of each share key: the extremes of its columns, and the format last
  // fitted to them, for a format kind (the columns of a key take the same).
  struct Shared {
    std::string_view key;
    Extremes extremes;
    std::optional<ColumnFormat> fitted;
  };
  std::vector<Shared> shared;
  const auto shared_of = [&shared](std::string_view key) -> Shared & {
    auto it = std::find_if(shared.begin(), shared.end(), [&](const Shared &s) { return s.key == key; });
    return it != shared.end() ? *it : shared.emplace_back(Shared{key, {}, {}});
  };
  for (size_t i = 0; i < n; ++i) {
    if (!table.columns[i].numeric || views[i].share.empty()) continue;
    Shared &s = shared_of(views[i].share);
    s.extremes.take(extremes[i].largest);
    s.extremes.take(extremes[i].smallest);
  }
  std::vector<ColumnFormat> formats;
  formats.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (!table.columns[i].numeric) {
      formats.push_back(format_for(Format::Text, {}));
    } else if (!views[i].share.empty()) {
      Shared &s = shared_of(views[i].share);
      if (!s.fitted || s.fitted->kind != views[i].format) s.fitted = format_for(views[i].format, s.extremes);
      formats.push_back(*s.fitted);
    } else {
      formats.push_back(format_for(views[i].format, extremes[i]));
    }
  }
  return formats;
}

}  // namespace kav::output
