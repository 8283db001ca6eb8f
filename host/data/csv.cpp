// The record scanner of data-set files.
#include "host/data/csv.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kav::data {

void unescape(const Field &field, std::string &out) {
  if (!field.escaped) {
    out.append(field.begin, field.length);
    return;
  }
  for (size_t i = 0; i < field.length; ++i) {
    out.push_back(field.begin[i]);
    if (field.begin[i] == '"') ++i;  // the second of a doubled pair
  }
}

size_t value_length(const Field &field) {
  if (!field.escaped) return field.length;
  return field.length - static_cast<size_t>(std::count(field.begin, field.begin + field.length, '"')) / 2;
}

namespace {

// The first comma or line feed in [p, end), or end; for data too short for a block.
const char *find_delimiter_bytewise(const char *p, const char *end) {
  while (p < end && *p != ',' && *p != '\n') ++p;
  return p;
}

// Bit i of the result is set when p[i] is a comma or a line feed, for the
// 64 bytes from p.
uint64_t delimiter_mask(const char *p) {
#if defined(__SSE2__)
  const __m128i commas = _mm_set1_epi8(','), line_feeds = _mm_set1_epi8('\n');
  uint64_t mask = 0;
  for (int part = 0; part < 4; ++part) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * part));
    __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, commas), _mm_cmpeq_epi8(bytes, line_feeds));
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hits))) << (16 * part);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= static_cast<uint64_t>(p[i] == ',' || p[i] == '\n') << i;
  return mask;
#endif
}

}  // namespace

// The first comma or line feed at or after p, or end_.  The delimiters of a
// whole block are found at once and kept, so the fields of a record mostly
// cost a bit search each.  Near the end the last block overlaps the one
// before; the bits before p are ignored either way.  The block is the
// caller's local copy, so that it stays in registers across a record.
inline const char *Scanner::find_delimiter(const char *p, Block &block) const {
  static_assert(kBlock == 64, "one bit per byte of a 64-bit mask");
  for (;;) {
    size_t offset = static_cast<size_t>(p - block.at);  // huge when p is before the block
    if (offset < kBlock) {
      uint64_t found = block.delimiters & (~uint64_t{0} << offset);
      if (found) return block.at + std::countr_zero(found);
      p = block.at + kBlock;
    }
    if (p >= end_) return end_;
    if (end_ - begin_ < static_cast<ptrdiff_t>(kBlock)) return find_delimiter_bytewise(p, end_);
    block.at = std::min(p, end_ - kBlock);
    block.delimiters = delimiter_mask(block.at);
  }
}

void Scanner::seek(const Position &position) {
  p_ = begin_ + std::min(position.offset, static_cast<size_t>(end_ - begin_));
  line_ = position.line;
  row_ = position.row;
}

void Scanner::locate(const char *p, int64_t &line, int64_t &column) const {
  const char *start = begin_ + record_start_.offset;
  line = record_start_.line + std::count(start, p, '\n');
  const char *line_start = p;
  while (line_start > begin_ && line_start[-1] != '\n') --line_start;
  column = (p - line_start) + 1;
}

// A quoted field starting at p_ (on the quote).  Leaves p_ after the closing quote.
bool Scanner::scan_quoted(Field &field, CsvProblem &problem) {
  const char *open = p_;
  const char *q = p_ + 1;
  field.begin = q;
  field.escaped = false;
  for (;;) {
    const char *quote = static_cast<const char *>(std::memchr(q, '"', static_cast<size_t>(end_ - q)));
    if (!quote) {
      problem.fault = CsvFault::UnterminatedQuote;
      locate(open, problem.line, problem.column);
      return false;
    }
    if (quote + 1 < end_ && quote[1] == '"') {
      field.escaped = true;
      q = quote + 2;
      continue;
    }
    field.length = static_cast<size_t>(quote - field.begin);
    line_ += std::count(field.begin, quote, '\n');
    p_ = quote + 1;
    break;
  }
  bool at_delimiter = p_ == end_ || *p_ == ',' || *p_ == '\n' || (*p_ == '\r' && (p_ + 1 == end_ || p_[1] == '\n'));
  if (!at_delimiter) {
    problem.fault = CsvFault::TextAfterQuote;
    locate(p_, problem.line, problem.column);
    return false;
  }
  return true;
}

bool Scanner::next(std::vector<Field> &fields, CsvProblem &problem) {
  fields.clear();
  problem = CsvProblem{};
  while (p_ < end_ && (*p_ == '\n' || (*p_ == '\r' && p_ + 1 < end_ && p_[1] == '\n'))) {
    p_ += *p_ == '\r' ? 2 : 1;
    ++line_;
  }
  if (p_ == end_) return false;
  record_start_ = position();
  // The position and the block live in locals for the record: stores into
  // fields could otherwise alias them and force a reload per field.
  const char *p = p_;
  Block block = block_;
  for (;;) {
    // Fields are built in place: a copy from the stack costs a stalled load per field.
    if (p < end_ && *p == '"') {
      p_ = p;
      bool closed = scan_quoted(fields.emplace_back(), problem);
      p = p_;
      if (!closed) return false;
    } else {
      const char *start = p;
      p = find_delimiter(p, block);
      size_t length = static_cast<size_t>(p - start);
      if (length > 0 && start[length - 1] == '\r' && (p == end_ || *p == '\n')) --length;
      fields.emplace_back(start, length, false);
    }
    if (p == end_) break;
    if (*p == ',') {
      ++p;
      continue;
    }
    if (*p == '\r') ++p;
    if (p < end_) ++p;  // the line feed
    ++line_;
    break;
  }
  p_ = p;
  block_ = block;
  ++row_;
  return true;
}

}  // namespace kav::data
