// Writing and reading the records of a worker process.  Every field of a
// Table goes through here: a field added to the table must be added to
// RecordWriter::table and RecordReader::table, or parallel runs lose it (the --jobs end-to-end
// test compares their output with a serial run's).
#include "host/jobs/records.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kav::jobs {

namespace {

// Serialises a worker's events into in-memory buffers and decodes them again from a file that may
// still be growing. On the writing side each record is appended field by field, with table texts
// gathered apart and written out ahead of the records that give their end offsets. On the reading
// side every field is pulled through one refillable buffer, which waits while the writer is still
// at work. The stream carries no field names or types, so each read method must take its fields in
// the order and width its writing counterpart used. After next() the caller must call the method
// matching the kind, or the following bytes are misread.
constexpr size_t kFlushAt = size_t{1} << 20;

}  // namespace

// Flushing here is automatic past the threshold, except inside a table, whose length field must
// still be in buffer_ to be filled in. A failed write is not reported here but kept in failed_, so
// the caller learns of it from flush(), which it must also call last to get the remainder out.
void RecordWriter::bytes(const void *data, size_t n) {
  buffer_.append(static_cast<const char *>(data), n);
  if (buffer_.size() >= kFlushAt && !holding_) flush();
}

// The length is a 32-bit count of bytes with no terminator after the text: "abc" takes 4 + 3 = 7
// bytes.
void RecordWriter::text(const std::string &s) {
  uint32_t n = static_cast<uint32_t>(s.size());
  bytes(&n, sizeof n);
  bytes(s.data(), s.size());
}

bool RecordWriter::write_out(std::string &buffer, std::FILE *to) {
  // Without a file, success means there was nothing to write.
  if (!to) return buffer.empty();
  bool written = buffer.empty() || std::fwrite(buffer.data(), 1, buffer.size(), to) == buffer.size();
  buffer.clear();
  // The fflush matters because the reader uses pread on the descriptor and cannot see bytes still
  // held in the stdio buffer.
  return std::fflush(to) == 0 && written;
}

bool RecordWriter::flush() {
  // The order is a guarantee to the reader: once a table record is visible, the texts its offsets
  // point to are already in their files. If a text fails to be written, the short circuit keeps
  // the records back too.
  if (!write_out(json_buffer_, json_) || !write_out(listing_buffer_, listing_) || !write_out(buffer_, out_))
    failed_ = true;
  return !failed_;
}

void RecordWriter::message(const kav::host::LoggedMessage &m) {
  byte(static_cast<uint8_t>(Record::Message));
  byte(m.set.has_value());
  // An absent set still writes a 0, so the record has the same layout either way; the flag before
  // it tells absent from a real 0.
  i32(m.set.value_or(0));
  i32(m.number);
  byte(static_cast<uint8_t>(m.severity));
  text(m.text);
}

void RecordWriter::range(Record kind, uint32_t range) {
  byte(static_cast<uint8_t>(kind));
  bytes(&range, sizeof range);
}

void RecordWriter::range_done(uint32_t range, const kav::output::ListingWriter::State &listing) {
  this->range(Record::RangeDone, range);
  byte(listing.titled);
  text(listing.by);
  text(listing.group);
}

void RecordWriter::group(double done) {
  byte(static_cast<uint8_t>(Record::Group));
  f64(done);
}

void RecordWriter::end(int32_t code, bool interruption_logged) {
  byte(static_cast<uint8_t>(Record::End));
  i32(code);
  byte(interruption_logged);
}

void RecordWriter::table(const std::string &json, const std::string &listing, const kav::output::Table *t) {
  byte(static_cast<uint8_t>(Record::Table));
  if (!json.empty()) {
    json_buffer_ += kav::output::kJsonTableSeparator;
    json_buffer_ += json;
    json_written_ += kav::output::kJsonTableSeparator.size() + json.size();
  }
  if (!listing.empty()) {
    listing_buffer_ += listing;
    listing_written_ += listing.size();
  }
  if (json_buffer_.size() >= kFlushAt || listing_buffer_.size() >= kFlushAt) flush();
  // Offsets are running totals, not lengths: listing texts of 100 and then 50 bytes give ends 100
  // and 150. A table without a text gets 0 rather than the current total.
  u64(json.empty() ? 0 : json_written_);
  u64(listing.empty() ? 0 : listing_written_);
  byte(t != nullptr);
  if (!t) return;
  // The table's length first, so that a reader that wants no table skips it.
  holding_ = true;
  // holding_ is set before this position is taken, because a flush from here on would empty
  // buffer_ and leave length_at pointing at the wrong bytes.
  const size_t length_at = buffer_.size();
  u64(0);
  text(t->name);
  text(t->label);
  text(t->template_path);
  text(t->procedure_title);
  byte(t->in_group);
  text(t->group_label);
  text(t->group_title);
  text(t->group_variable);
  i32(t->group_ordinal);
  byte(t->opens_group);
  i32(t->step);
  i32(static_cast<int32_t>(t->by.size()));
  for (const auto &b : t->by) {
    text(b.name);
    text(b.text);
    byte(b.numeric);
    f64(b.number);
  }
  i32(static_cast<int32_t>(t->dynamic.size()));
  for (const auto &[name, value] : t->dynamic) {
    text(name);
    text(value);
  }
  i32(static_cast<int32_t>(t->dynamic_numbers.size()));
  for (const auto &[name, value] : t->dynamic_numbers) {
    text(name);
    f64(value);
  }
  i32(static_cast<int32_t>(t->columns.size()));
  for (const auto &c : t->columns) {
    text(c.name);
    text(c.label);
    byte(c.numeric);
    i32(c.width);
    text(c.group);
  }
  i32(static_cast<int32_t>(t->rows.size()));
  for (const auto &row : t->rows) {
    i32(static_cast<int32_t>(row.size()));
    for (const auto &cell : row) {
      byte(cell.missing);
      f64(cell.number);
      text(cell.text);
    }
  }
  // The length excludes its own 8 bytes: with length_at 18 and a final size of 226, the table
  // takes 226 - 18 - 8 = 200 bytes.
  const uint64_t length = buffer_.size() - length_at - sizeof length;
  std::memcpy(buffer_.data() + length_at, &length, sizeof length);
  holding_ = false;
  // Catches up on the flush that bytes() put off while the table was being held.
  if (buffer_.size() >= kFlushAt) flush();
}

bool RecordReader::fill() {
  constexpr useconds_t kWaitForWriter = 50;  // microseconds between looks at a file still being written
  // Moving unread bytes to the front frees room behind them; a pread with no room would return 0
  // and look like the end of the file.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  for (;;) {
    ssize_t n = ::pread(fd_, buffer_.data() + end_, buffer_.size() - end_, offset_);
    if (n > 0) {
      offset_ += n;
      end_ += static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || done_) return false;
    // The writer may have added bytes between the empty read and this call, so its being done does
    // not end the stream yet; only a further empty read with done_ set does.
    done_ = writer_done_();  // then one more read takes what it wrote last
    if (!done_) ::usleep(kWaitForWriter);
  }
}

bool RecordReader::bytes(void *data, size_t n) {
  char *out = static_cast<char *>(data);
  // A field may straddle refills, so it is copied in parts, each limited to what the buffer holds.
  // On false, part of the destination may already be overwritten.
  while (n > 0) {
    if (begin_ == end_ && !fill()) return false;
    size_t part = std::min(n, end_ - begin_);
    std::memcpy(out, buffer_.data() + begin_, part);
    begin_ += part;
    out += part;
    n -= part;
  }
  return true;
}

bool RecordReader::text(std::string &s) {
  uint32_t n = 0;
  if (!bytes(&n, sizeof n)) return false;
  s.resize(n);
  return n == 0 || bytes(s.data(), n);
}

bool RecordReader::next(Record &kind) {
  uint8_t b = 0;
  if (!byte(b)) return false;
  kind = static_cast<Record>(b);
  return true;
}

bool RecordReader::message(kav::host::LoggedMessage &m) {
  uint8_t has_set = 0, severity = 0;
  int32_t set = 0;
  if (!byte(has_set) || !i32(set) || !i32(m.number) || !byte(severity) || !text(m.text)) return false;
  m.set = has_set ? std::optional<int32_t>(set) : std::nullopt;
  m.severity = static_cast<kav::host::Severity>(severity);
  return true;
}

bool RecordReader::end(int32_t &code, bool &interruption_logged) {
  uint8_t logged = 0;
  if (!i32(code) || !byte(logged)) return false;
  interruption_logged = logged != 0;
  return true;
}

bool RecordReader::range_done(uint32_t &range, kav::output::ListingWriter::State &listing) {
  uint8_t titled = 0;
  if (!bytes(&range, sizeof range) || !byte(titled) || !text(listing.by) || !text(listing.group)) return false;
  listing.titled = titled != 0;
  return true;
}

bool RecordReader::table_head(uint64_t &json_end, uint64_t &listing_end, uint64_t &table_length) {
  uint8_t flag = 0;
  if (!u64(json_end) || !u64(listing_end) || !byte(flag)) return false;
  table_length = 0;
  // A zero length means no table follows; otherwise the caller must next call table(), or skip()
  // with this length, to reach the next record.
  return flag == 0 || u64(table_length);
}

bool RecordReader::skip(uint64_t n) {
  // With 300 unread bytes and n = 1000, 300 are dropped from the buffer and offset_ moves on by
  // 700. If that passes the file's present end, the next fill() waits there as usual.
  const uint64_t here = std::min<uint64_t>(n, end_ - begin_);
  begin_ += here;
  offset_ += static_cast<off_t>(n - here);  // what is not read yet is never read
  return true;
}

bool RecordReader::table(kav::output::Table &t) {
  uint8_t flag = 0;
  t = kav::output::Table{};
  int32_t n = 0;
  if (!text(t.name) || !text(t.label) || !text(t.template_path) || !text(t.procedure_title) || !byte(flag)) return false;
  // flag and n are reused for successive fields, so each value must be stored before the next read
  // into the same variable.
  t.in_group = flag != 0;
  if (!text(t.group_label) || !text(t.group_title) || !text(t.group_variable) || !i32(t.group_ordinal) ||
      !byte(flag) || !i32(t.step) || !i32(n))
    return false;
  t.opens_group = flag != 0;
  t.by.resize(static_cast<size_t>(n));
  for (auto &b : t.by) {
    if (!text(b.name) || !text(b.text) || !byte(flag) || !f64(b.number)) return false;
    b.numeric = flag != 0;
  }
  if (!i32(n)) return false;
  for (int32_t i = 0; i < n; ++i) {
    std::string name, value;
    if (!text(name) || !text(value)) return false;
    t.dynamic.emplace(std::move(name), std::move(value));
  }
  if (!i32(n)) return false;
  for (int32_t i = 0; i < n; ++i) {
    std::string name;
    double value = 0;
    if (!text(name) || !f64(value)) return false;
    t.dynamic_numbers.emplace(std::move(name), value);
  }
  if (!i32(n)) return false;
  t.columns.resize(static_cast<size_t>(n));
  for (auto &c : t.columns) {
    if (!text(c.name) || !text(c.label) || !byte(flag) || !i32(c.width) || !text(c.group)) return false;
    c.numeric = flag != 0;
  }
  if (!i32(n)) return false;
  t.rows.resize(static_cast<size_t>(n));
  for (auto &row : t.rows) {
    // n now holds this row's cell count; the row count is no longer needed, since t.rows already
    // has its size.
    if (!i32(n)) return false;
    row.resize(static_cast<size_t>(n));
    for (auto &cell : row) {
      if (!byte(flag) || !f64(cell.number) || !text(cell.text)) return false;
      cell.missing = flag != 0;
    }
  }
  return true;
}

}  // namespace kav::jobs
