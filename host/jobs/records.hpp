// The record stream a worker process of a parallel step writes and the
// coordinating process reads back: what the worker logged, the tables it
// made and how its runs of groups and its step ended, in the order they
// happened.  The tables' JSON texts go to a second file, each after
// kJsonTableSeparator, so that the coordinator copies them to the JSON
// destination a run at a time without reading them; a table's record says
// where its text ends there.
//
// Both ends are the same program on the same machine, so values go in their
// native byte order.  A record is a kind byte and its fields; a text is its
// length and its bytes.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/core/step.hpp"
#include "host/output/json_writer.hpp"
#include "host/output/listing.hpp"
#include "host/output/table.hpp"

namespace kav::jobs {

enum class Record : uint8_t {
  Message = 'M',     // a logged message
  Group = 'G',       // a BY group began (for the progress line)
  Table = 'T',       // a finished table: where its JSON text ends and/or the table
  RangeBegin = 'B',  // the worker begins a run of groups (its number follows)
  RangeDone = 'R',   // the run's groups are done (its number follows)
  End = 'E',         // the step ended with a return code
};

class RecordWriter {
 public:
  // listing: null when the worker lays out no listing (its texts are empty).
  RecordWriter(std::FILE *out, std::FILE *json, std::FILE *listing) : out_(out), json_(json), listing_(listing) {}
  void message(const kav::host::LoggedMessage &m);
  void range(Record kind, uint32_t range);  // RangeBegin
  // RangeDone, with where the worker's listing stands after the run.
  void range_done(uint32_t range, const kav::output::ListingWriter::State &listing);
  void group(double done);
  // A table, its JSON text (empty when none) and the text the worker laid
  // out for the listing (empty when none).
  void table(const std::string &json, const std::string &listing, const kav::output::Table *table);
  void end(int32_t code, bool interruption_logged);
  // Writes out what is gathered, the JSON texts before the records that
  // point into them; false when either file could not be written.
  bool flush();
  uint64_t json_end() const { return json_written_; }  // of the JSON texts so far
  uint64_t listing_end() const { return listing_written_; }  // of the listing texts so far

 private:
  void byte(uint8_t b) { bytes(&b, 1); }
  void i32(int32_t v) { bytes(&v, sizeof v); }
  void u64(uint64_t v) { bytes(&v, sizeof v); }
  void f64(double v) { bytes(&v, sizeof v); }
  void text(const std::string &s);
  void bytes(const void *data, size_t n);
  bool write_out(std::string &buffer, std::FILE *to);

  std::FILE *out_;
  std::FILE *json_;
  std::FILE *listing_;
  std::string buffer_;
  std::string json_buffer_;
  std::string listing_buffer_;
  uint64_t json_written_ = 0;  // bytes of JSON text in the file
  uint64_t listing_written_ = 0;
  bool holding_ = false;  // a table is being written: its length goes before it
  bool failed_ = false;
};

// Reads the records while the worker may still be writing them: at the end
// of what is there it asks writer_done() and, while the writer goes on,
// waits for more.  It reads with pread at an offset of its own, since the
// worker writes through the same open file.
class RecordReader {
 public:
  RecordReader(int fd, std::function<bool()> writer_done) : fd_(fd), writer_done_(std::move(writer_done)) {}
  // The next record's kind; false at the end of the stream or at a record
  // cut short.  The fields are then read with the matching call.
  bool next(Record &kind);
  bool message(kav::host::LoggedMessage &m);
  // The table record: where its JSON text and its listing text end in the
  // worker's files (0 when it has none) and the length of the table that
  // follows (0 when none); then the table, read or skipped.
  bool table_head(uint64_t &json_end, uint64_t &listing_end, uint64_t &table_length);
  bool table(kav::output::Table &table);
  bool skip(uint64_t n);
  bool range_done(uint32_t &range, kav::output::ListingWriter::State &listing);
  bool end(int32_t &code, bool &interruption_logged);
  bool group(double &done) { return f64(done); }
  bool range(uint32_t &range) { return bytes(&range, sizeof range); }

 private:
  bool byte(uint8_t &b) { return bytes(&b, 1); }
  bool i32(int32_t &v) { return bytes(&v, sizeof v); }
  bool u64(uint64_t &v) { return bytes(&v, sizeof v); }
  bool f64(double &v) { return bytes(&v, sizeof v); }
  bool text(std::string &s);
  bool bytes(void *data, size_t n);
  bool fill();  // more bytes into the buffer; false at the end of the stream

  int fd_;
  std::function<bool()> writer_done_;
  bool done_ = false;                 // the writer is gone: what the file holds is all
  off_t offset_ = 0;                  // of the next byte to read from the file
  std::vector<char> buffer_ = std::vector<char>(size_t{1} << 16);
  size_t begin_ = 0, end_ = 0;        // the unread bytes of buffer_
};

}  // namespace kav::jobs
