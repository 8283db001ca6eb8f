// The record scanner of data-set files.
#include "host/data/csv.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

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

// Doubles the room for fields, which are written up to out.
void grow(std::vector<Field> &fields, Field *&first, Field *&out, Field *&room_end) {
  const size_t count = static_cast<size_t>(out - first);
  fields.resize(2 * count);
  first = fields.data(), out = first + count, room_end = std::to_address(fields.end());
}

}  // namespace

// The masks of the 64 bytes from p.  Quotes and carriage returns are rare:
// their mask is made only for a block that holds one.
[[gnu::always_inline]] inline Scanner::Block Scanner::block_at(const char *p) {
#if defined(__SSE2__)
  const __m128i commas = _mm_set1_epi8(','), line_feeds = _mm_set1_epi8('\n');
  const __m128i quotes = _mm_set1_epi8('"'), returns = _mm_set1_epi8('\r');
  auto bits = [](__m128i hits, int part) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(hits))) << (16 * part);
  };
  auto special = [&](__m128i bytes) { return _mm_or_si128(_mm_cmpeq_epi8(bytes, quotes), _mm_cmpeq_epi8(bytes, returns)); };
  Block masks{p, 0, 0, 0};
  __m128i bytes[4], any_special = _mm_setzero_si128();
  for (int part = 0; part < 4; ++part) {
    bytes[part] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * part));
    __m128i lf = _mm_cmpeq_epi8(bytes[part], line_feeds);
    masks.line_feeds |= bits(lf, part);
    masks.delimiters |= bits(_mm_or_si128(_mm_cmpeq_epi8(bytes[part], commas), lf), part);
    any_special = _mm_or_si128(any_special, special(bytes[part]));
  }
  if (_mm_movemask_epi8(any_special) != 0)
    for (int part = 0; part < 4; ++part) masks.specials |= bits(special(bytes[part]), part);
  return masks;
#else
  Block masks{p, 0, 0, 0};
  for (int i = 0; i < 64; ++i) {
    masks.line_feeds |= static_cast<uint64_t>(p[i] == '\n') << i;
    masks.delimiters |= static_cast<uint64_t>(p[i] == ',' || p[i] == '\n') << i;
    masks.specials |= static_cast<uint64_t>(p[i] == '"' || p[i] == '\r') << i;
  }
  return masks;
#endif
}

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
    block = block_at(std::min(p, end_ - kBlock));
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

// The field at p_ into field, in full: a quoted one, one with a carriage
// return, one near the end of the data.  Leaves p_ after its delimiter,
// block_ as last searched; last is set when the field ends the record.
// False on a fault.
bool Scanner::next_field(Field &field, CsvProblem &problem, bool &last) {
  const char *p = p_;
  if (p < end_ && *p == '"') {
    field = Field();
    if (!scan_quoted(field, problem)) return false;
    p = p_;
  } else {
    const char *start = p;
    p = find_delimiter(p, block_);
    size_t length = static_cast<size_t>(p - start);
    if (length > 0 && start[length - 1] == '\r' && (p == end_ || *p == '\n')) --length;
    field = Field(start, length, false);
  }
  last = true;
  if (p == end_) {
    p_ = p;
    return true;
  }
  if (*p == ',') {
    p_ = p + 1;
    last = false;
    return true;
  }
  if (*p == '\r') ++p;
  if (p < end_) ++p;  // the line feed
  ++line_;
  p_ = p;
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
  // Fields are written through a pointer into room the vector already has
  // (most rows as many fields as the row before), and the field's start,
  // the search position and the block live in locals for the record: the
  // stores of fields could otherwise alias the vector's end or the block
  // and force a reload per field.  Most fields lie in whole blocks with no
  // quote or carriage return up to their delimiter: the masks alone say
  // where they end.  Any other field is read by next_field.
  if (fields.empty()) fields.resize(kFirstRoom);
  Field *first = fields.data(), *out = first, *room_end = std::to_address(fields.end());
  const char *const end = end_;
  const char *start = p_, *p = p_;
  Block block = block_;
  for (;;) {
    const size_t offset = static_cast<size_t>(p - block.at);  // huge when p is before the block
    bool special = false;  // a quote or carriage return up to the delimiter
    if (offset < kBlock) {
      const uint64_t ahead = ~uint64_t{0} << offset;
      uint64_t found = block.delimiters & ahead;
      if (block.specials == 0) {
        // A block without quotes and carriage returns: every delimiter in it ends a field.
        for (; found; found &= found - 1) {
          if (out == room_end) grow(fields, first, out, room_end);
          const size_t at = static_cast<size_t>(std::countr_zero(found));
          *out++ = Field(start, static_cast<size_t>(block.at + at - start), false);
          start = block.at + at + 1;
          if (block.line_feeds >> at & 1) {
            p = start;
            ++line_;
            goto record_read;
          }
        }
        p = block.at + kBlock;  // the field goes on past the block
      } else {
        const uint64_t upto = found ? found ^ (found - 1) : ~uint64_t{0};  // up to the delimiter
        special = (block.specials & ahead & upto) != 0;
        if (!special && found) {
          if (out == room_end) grow(fields, first, out, room_end);
          const size_t at = static_cast<size_t>(std::countr_zero(found));
          *out++ = Field(start, static_cast<size_t>(block.at + at - start), false);
          p = start = block.at + at + 1;
          if ((block.line_feeds >> at & 1) == 0) continue;
          ++line_;
          break;
        }
        if (!special) p = block.at + kBlock;
      }
    }
    if (!special && end - p >= static_cast<ptrdiff_t>(kBlock)) {
      block = block_at(p);
      continue;
    }
    p_ = start;
    block_ = block;
    bool last = false;
    if (out == room_end) grow(fields, first, out, room_end);
    const bool read = next_field(*out++, problem, last);
    start = p = p_;
    block = block_;
    if (!read) {
      fields.resize(static_cast<size_t>(out - first));
      return false;
    }
    if (last) break;
  }
record_read:
  if (out != room_end) fields.resize(static_cast<size_t>(out - first));  // most rows fill the room the last one left
  p_ = p;
  block_ = block;
  ++row_;
  return true;
}

}  // namespace kav::data
