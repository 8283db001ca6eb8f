// Splitting data-set files into records and fields, as RFC 4180 writes them.
//
// A record is a line of comma-separated fields ending in LF or CRLF (the last
// may lack it).  A field wrapped in double quotes may hold commas, line ends
// and doubled quotes that stand for one quote.  Lines that are wholly empty
// are skipped.  A quote inside an unquoted field is an ordinary character.
// The scanner works in place on a mapped file: a Field points into the file,
// and only a field with doubled quotes needs its content copied (unescape).
// It counts lines as it goes so that every message can say where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kav::data {

struct Field {
  const char *begin = nullptr;  // first byte of the content (after an opening quote)
  size_t length = 0;            // bytes of content as in the file (doubled quotes count two)
  bool escaped = false;         // content holds doubled quotes; see unescape()

  Field() = default;
  Field(const char *begin, size_t length, bool escaped) : begin(begin), length(length), escaped(escaped) {}

  std::string_view raw() const { return {begin, length}; }
};

// Appends the field's value (doubled quotes made single) to out.
void unescape(const Field &field, std::string &out);
// The value's length in bytes.
size_t value_length(const Field &field);

// A place in the file between records.
struct Position {
  size_t offset = 0;   // byte offset of the next record (or of blank lines before it)
  int64_t line = 1;    // line number at offset, from 1
  int64_t row = 0;     // data rows before offset (the header is not a row)
};

enum class CsvFault {
  None,
  UnterminatedQuote,   // a quoted field runs to the end of the file
  TextAfterQuote,      // something other than a comma or line end after a closing quote
};

struct CsvProblem {
  CsvFault fault = CsvFault::None;
  int64_t line = 0;     // where it is, from 1
  int64_t column = 0;   // byte column on that line, from 1
};

class Scanner {
 public:
  Scanner() = default;
  Scanner(const char *begin, const char *end) : begin_(begin), end_(end), p_(begin), block_{end, 0, 0, 0} {}

  // Reads the next record into fields (cleared first).  Returns false at the
  // end of the data, and also on a fault, which is then described in problem.
  bool next(std::vector<Field> &fields, CsvProblem &problem);

  // The place after the last record read, and the start of that record.
  Position position() const { return {static_cast<size_t>(p_ - begin_), line_, row_}; }
  Position record_start() const { return record_start_; }
  void seek(const Position &position);
  // As after reading the record at start again, which ends at after: for a
  // reader that kept the fields (nothing is read).
  void pass_record(const Position &start, const Position &after) {
    seek(after);
    record_start_ = start;
  }

  // Line and column of a byte of the last record read (for messages).
  void locate(const char *p, int64_t &line, int64_t &column) const;

 private:
  static constexpr size_t kBlock = 64;  // bytes of the data whose delimiters one mask holds
  struct Block {
    const char *at;       // the block's first byte (end_ before the first search)
    uint64_t delimiters;  // bit i set: at[i] is a comma or a line feed
    uint64_t line_feeds;  // bit i set: at[i] is a line feed
    uint64_t specials;    // bit i set: at[i] is a quote or a carriage return
  };

  bool scan_quoted(Field &field, CsvProblem &problem);
  const char *find_delimiter(const char *p, Block &block) const;
  static Block block_at(const char *p);
  bool next_field(Field &field, CsvProblem &problem, bool &last);
  static constexpr size_t kFirstRoom = 16;  // fields made room for before the first record

  const char *begin_ = nullptr;  // the data
  const char *end_ = nullptr;    // one past its last byte
  const char *p_ = nullptr;      // next byte to read
  int64_t line_ = 1;           // line number of p_
  int64_t row_ = 0;            // records read before p_
  Position record_start_;      // start of the last record read
  Block block_{nullptr, 0, 0, 0};    // the block last searched for delimiters
};

}  // namespace kav::data
