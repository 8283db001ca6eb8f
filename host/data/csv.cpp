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
// whole block are found at once, and pending holds those of the block not
// yet passed (all at or after p), so the fields of a record cost a bit each:
// the lowest is taken and cleared.  Near the end the last block overlaps the
// one before; bits before p are never pending.  The block and pending are
// the caller's locals, so that they stay in registers across a record.
inline const char *Scanner::next_delimiter(const char *p, Block &block, uint64_t &pending) const {
  static_assert(kBlock == 64, "one bit per byte of a 64-bit mask");
  for (const char *search = p;;) {  // no delimiter lies in [p, search)
    if (pending) {
      const char *found = block.at + std::countr_zero(pending);
      pending &= pending - 1;
      return found;
    }
    // None left in the block from search on: on from its end, or from
    // search when that is outside it.
    if (static_cast<size_t>(search - block.at) < kBlock) search = block.at + kBlock;
    if (search >= end_) return end_;
    if (end_ - begin_ < static_cast<ptrdiff_t>(kBlock)) {
      block.at = end_;  // the next search starts afresh
      return find_delimiter_bytewise(search, end_);
    }
    block.at = std::min(search, end_ - kBlock);
    block.delimiters = delimiter_mask(block.at);
    pending = delimiters_from(block, search);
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
  problem = CsvProblem{};
  while (p_ < end_ && (*p_ == '\n' || (*p_ == '\r' && p_ + 1 < end_ && p_[1] == '\n'))) {
    p_ += *p_ == '\r' ? 2 : 1;
    ++line_;
  }
  if (p_ == end_) {
    fields.clear();
    return false;
  }
  record_start_ = position();
  // The position and the block live in locals for the record: stores into
  // fields could otherwise alias them and force a reload per field.
  const char *p = p_;
  Block block = block_;
  uint64_t pending = delimiters_from(block, p);
  // Fields overwrite those of the record before, which are mostly as many:
  // a store per field, without the bookkeeping of appending.
  const size_t had = fields.size();
  size_t count = 0;
  auto put = [&](const char *start, size_t length) {
    if (count < had)
      fields[count] = Field(start, length, false);
    else
      fields.emplace_back(start, length, false);
    ++count;
  };
  for (;;) {
    if (p < end_ && *p == '"') {
      put(p, 0);
      p_ = p;
      bool closed = scan_quoted(fields[count - 1], problem);
      p = p_;
      if (!closed) {
        fields.resize(count);
        return false;
      }
      if (p < end_) pending = delimiters_from(block, p + 1);  // past the delimiter after the quote
    } else {
      const char *start = p;
      p = next_delimiter(p, block, pending);
      if (p != end_ && *p == ',') {
        put(start, static_cast<size_t>(p - start));
        ++p;
        continue;
      }
      // The record's last field: a CR before its line feed is not part of it.
      size_t length = static_cast<size_t>(p - start);
      if (length > 0 && start[length - 1] == '\r') --length;
      put(start, length);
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
  fields.resize(count);
  p_ = p;
  block_ = block;
  ++row_;
  return true;
}

}  // namespace kav::data
