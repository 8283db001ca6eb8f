// The record scanner of data-set files.
#include "host/data/csv.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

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

// The first comma or line feed at or after p, or end.  Eight bytes at a time
// while they fit: a byte of x is zero exactly where the word matched.
const char *find_delimiter(const char *p, const char *end) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  constexpr uint64_t kCommas = kOnes * ',', kLineFeeds = kOnes * '\n';
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    uint64_t commas = word ^ kCommas, line_feeds = word ^ kLineFeeds;
    uint64_t found = ((commas - kOnes) & ~commas & kHighs) | ((line_feeds - kOnes) & ~line_feeds & kHighs);
    if (found) return p + (std::countr_zero(found) >> 3);
    p += 8;
  }
  while (p < end && *p != ',' && *p != '\n') ++p;
  return p;
}

}  // namespace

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
  for (;;) {
    // Fields are built in place: a copy from the stack costs a stalled load per field.
    if (p_ < end_ && *p_ == '"') {
      if (!scan_quoted(fields.emplace_back(), problem)) return false;
    } else {
      const char *start = p_;
      p_ = find_delimiter(p_, end_);
      size_t length = static_cast<size_t>(p_ - start);
      if (length > 0 && start[length - 1] == '\r' && (p_ == end_ || *p_ == '\n')) --length;
      fields.emplace_back(start, length, false);
    }
    if (p_ == end_) break;
    if (*p_ == ',') {
      ++p_;
      continue;
    }
    if (*p_ == '\r') ++p_;
    if (p_ < end_) ++p_;  // the line feed
    ++line_;
    break;
  }
  ++row_;
  return true;
}

}  // namespace kav::data
