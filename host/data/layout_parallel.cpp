// Typing the rows of a large data-set file with several threads.
//
// Without quoted fields every line feed ends a record, so the file can be
// cut at line starts into parts that threads type at once, each with a
// scanner of its own.  A quoted field anywhere in a part (a record that
// would cross a cut has one) leaves the file to the one-thread pass.  A part records, per column, where its first number
// and its first text are and its longest value, and its own checkpoints with
// lines counted from its start; joined in file order these give what the
// one-thread pass gives.  A part that meets a quote, a ragged row or a text
// that is not ASCII, and a column whose first text comes after a number
// (the notes about such cells name their lines), leave the file to the
// one-thread pass, which finds the same and says so.  Each thread gives back the pages behind it, so the
// resident size stays near one release step per thread.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "host/data/dataset.hpp"
#include "host/data/values.hpp"

namespace kav::data {

namespace {

int g_typing_threads = 1;

constexpr size_t kNone = SIZE_MAX;

bool ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct Part {
  size_t begin = 0, end = 0;          // record starts in [begin, end)
  std::vector<size_t> longest;        // per column
  std::vector<size_t> first_number;   // offset of the column's first number, kNone when none
  std::vector<size_t> first_text;     // offset of its first text, kNone when none
  std::vector<Position> checkpoints;  // lines counted from 1 and rows from 0 at begin
  int64_t rows = 0;
  int64_t lines = 0;                  // line feeds in [begin, end)
  bool declined = false;              // a quote or a ragged row: the one-thread pass decides
};

void type_part(const MappedFile &file, size_t columns, size_t checkpoint_step, Part &part) {
  part.longest.assign(columns, 0);
  part.first_number.assign(columns, kNone);
  part.first_text.assign(columns, kNone);
  Scanner scanner(file.begin(), file.end());
  scanner.seek(Position{part.begin, 1, 0});
  std::vector<Field> fields;
  CsvProblem problem;
  size_t next_checkpoint = part.begin + checkpoint_step, released = part.begin;
  while (scanner.position().offset < part.end && scanner.next(fields, problem)) {
    const size_t at = scanner.record_start().offset;
    if (at >= part.end) break;  // blank lines, then the next part's first record
    if (fields.size() != columns) {
      part.declined = true;
      return;
    }
    if (at >= next_checkpoint) {
      part.checkpoints.push_back(scanner.record_start());
      next_checkpoint = at + checkpoint_step;
    }
    ++part.rows;
    for (size_t c = 0; c < columns; ++c) {
      const Field &field = fields[c];
      if (field.begin[-1] == '"') {  // a quoted field (the data starts after the header's line feed)
        part.declined = true;
        return;
      }
      part.longest[c] = std::max(part.longest[c], field.length);
      const FieldKind kind = part.first_text[c] != kNone ? FieldKind::Text : classify_field_in(field.raw(), file.end());
      if (kind == FieldKind::Text && !ascii(field.raw())) {  // the one-thread pass notes bytes that are not UTF-8
        part.declined = true;
        return;
      }
      const size_t offset = static_cast<size_t>(field.begin - file.begin());
      if (kind == FieldKind::Number && part.first_number[c] == kNone) part.first_number[c] = offset;
      if (kind == FieldKind::Text && part.first_text[c] == kNone) part.first_text[c] = offset;
    }
    if (at - released >= MappedFile::kReleaseStep) {
      part.lines += std::count(file.begin() + released, file.begin() + at, '\n');
      file.release_range(released, at);
      released = at;
    }
  }
  if (problem.fault != CsvFault::None) part.declined = true;
  part.lines += std::count(file.begin() + released, file.begin() + part.end, '\n');
  file.release_range(released, part.end);
}

// Cuts the data into parts that start at line starts.
std::vector<Part> cut(const MappedFile &file, size_t data_start, size_t threads) {
  std::vector<Part> parts;
  const size_t size = file.size() - data_start;
  size_t begin = data_start;
  for (size_t k = 1; k <= threads; ++k) {
    size_t end = file.size();
    if (k < threads) {
      const size_t target = data_start + size / threads * k;
      if (target <= begin) continue;
      const void *lf = std::memchr(file.begin() + target - 1, '\n', file.size() - (target - 1));
      end = lf ? static_cast<size_t>(static_cast<const char *>(lf) - file.begin()) + 1 : file.size();
    }
    if (end <= begin) continue;
    Part part;
    part.begin = begin;
    part.end = end;
    parts.push_back(std::move(part));
    begin = end;
  }
  return parts;
}

}  // namespace

void set_typing_threads(int threads) { g_typing_threads = std::max(1, threads); }
int typing_threads() { return g_typing_threads; }

bool type_rows_in_parallel(MappedFile &file, Layout &layout, int threads) {
  const size_t columns = layout.variables.size();
  const size_t data_start = layout.data_start.offset;
  if (columns == 0 || data_start >= file.size()) return false;
  std::vector<Part> parts = cut(file, data_start, static_cast<size_t>(threads));
  const size_t checkpoint_step = std::max<size_t>(1, (file.size() - data_start) / Layout::kCheckpoints);
  try {
    std::vector<std::jthread> workers;
    for (Part &part : parts)
      workers.emplace_back([&file, columns, checkpoint_step, &part] {
        // Typed in the thread's own Part: the parts lie side by side, and a
        // count stored for every row would share cache lines with the
        // neighbouring thread's.
        Part own;
        own.begin = part.begin;
        own.end = part.end;
        type_part(file, columns, checkpoint_step, own);
        part = std::move(own);
      });
  } catch (const std::system_error &) {
    return false;  // no more threads to be had (the threads made are joined): one thread types the file
  }
  if (std::any_of(parts.begin(), parts.end(), [](const Part &p) { return p.declined; })) return false;

  std::vector<size_t> longest(columns, 0), first_number(columns, kNone), first_text(columns, kNone);
  for (const Part &part : parts)
    for (size_t c = 0; c < columns; ++c) {
      longest[c] = std::max(longest[c], part.longest[c]);
      first_number[c] = std::min(first_number[c], part.first_number[c]);
      first_text[c] = std::min(first_text[c], part.first_text[c]);
    }
  for (size_t c = 0; c < columns; ++c)
    if (first_text[c] != kNone && first_number[c] < first_text[c]) return false;  // its message needs the line

  Position base = layout.data_start;  // where the part begins, in the whole file's counts
  for (const Part &part : parts) {
    for (const Position &p : part.checkpoints)
      layout.checkpoints.push_back(Position{p.offset, base.line + p.line - 1, base.row + p.row});
    base.line += part.lines;
    base.row += part.rows;
  }
  for (size_t c = 0; c < columns; ++c) {
    Variable &v = layout.variables[c];
    v.numeric = first_text[c] == kNone;
    if (!v.numeric) v.length = static_cast<int32_t>(std::max<size_t>(1, std::min<size_t>(longest[c], INT32_MAX)));
  }
  return true;
}

}  // namespace kav::data
